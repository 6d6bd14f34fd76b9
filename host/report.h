// What the host prints: one JSON object for programs, or a report for people. Both are
// written piece by piece to a sink as the problems are read, so that neither the document nor
// the problems' texts are ever held whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scan_session.h"

namespace hivora::host {

using TextSink = std::function<void(std::string_view)>;

// The version of the JSON document ("schema"); raised when a field changes meaning.
inline constexpr int kJsonSchemaVersion = 2;

struct ScanSummary {
  bool complete = true;  // false after an interrupt
};

// {"schema":2,"activation":"dll","roots":[...]}.
std::string RootsJson(const std::vector<RootRecord>& roots, const char* activation);
// {"schema":..,"activation":..,"roots":[...],"problems":[...],"counts":{..},"scanned":[..],
//  "unavailable":[..],"complete":..}. Returns the number of problems written.
size_t WriteScanJson(ProblemSource& source, const char* activation, const ScanSummary& summary, const TextSink& sink);

struct TextStyle {
  size_t columns = 0;  // a terminal's width for breaking descriptions; 0 for no breaking
  bool colour = false;
};

std::string RootsText(const std::vector<RootRecord>& roots);
// Problems grouped by root and, within a root, by key in registry order; then the count of
// every scanned category. Returns the number of problems written.
size_t WriteScanText(ProblemSource& source, const TextStyle& style, const ScanSummary& summary, const TextSink& sink);

// The categories that were chosen but that this build has no scanner for.
std::vector<uint32_t> UncheckedCategories(const std::vector<RootRecord>& roots);

}  // namespace hivora::host
