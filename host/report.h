// What the host prints: one JSON object for programs, or a report for people.
#pragma once

#include <string>

#include "scan_session.h"

namespace hivora::host {

// {"activation":"dll","roots":[...]} and, for a scan, "problems":[...].
std::string RootsJson(const std::vector<RootRecord>& roots, const char* activation);
std::string ScanJson(const ScanResult& result, const char* activation);

std::string RootsText(const std::vector<RootRecord>& roots);
// Problems grouped by root, then the count of every scanned category. Descriptions are broken
// into lines that fit in `columns` (a terminal's width; 0 for no breaking).
std::string ScanText(const ScanResult& result, size_t columns = 0);

}  // namespace hivora::host
