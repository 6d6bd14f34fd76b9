// Driving the engine as a host does: roots, sinks, scans, the search request, then the
// problems of every root and their solutions, gathered into plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <hivora/hivora.h>

#include "com_holders.h"
#include "progress_display.h"

namespace hivora::host {

struct RootRecord {
  uint32_t category = 0;
  std::wstring name;
  std::wstring description;
  bool scanned = false;
};

struct SolutionRecord {
  std::wstring name;
  std::wstring description;
  bool deletes = false;  // its "Call Delete Solution" property is 1
};

struct ProblemRecord {
  uint32_t category = 0;  // of the root that handed it out
  std::wstring key;
  std::wstring value;
  std::optional<std::wstring> file;
  std::wstring name;
  std::wstring description;
  std::wstring detail;
  std::vector<SolutionRecord> solutions;
};

struct ScanResult {
  std::vector<RootRecord> roots;
  std::vector<ProblemRecord> problems;
};

// The ScanCategory of each root, by its place in EnumRoots' order: ten roots on the NT family
// (categories 4 and 11 exist only on the 9x family), twelve there. Empty for any other count.
std::vector<uint32_t> CategoriesForRootCount(size_t count);

class ScanSession {
 public:
  explicit ScanSession(ComRef<IVexRS> engine) : engine_(std::move(engine)) {}
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // EnumRoots and the texts of every root. False with a message when the engine fails.
  bool LoadRoots(std::string& error);
  const std::vector<RootRecord>& Roots() const { return result_.roots; }

  // An input error when a chosen category is carried by no root.
  bool CheckCategories(const std::vector<uint32_t>& categories, std::string& error) const;

  // Connects one sink to every root, scans the roots of `categories` (all when empty) one
  // after another, sends the search request to every root and collects the problems.
  bool Run(const std::vector<uint32_t>& categories, DWORD scanOptions, ProgressDisplay* display,
           std::string& error);

  ScanResult TakeResult() { return std::move(result_); }
  // The problem objects of the last Run, in the order of the result's problems; they stay
  // usable while the session lives.
  const std::vector<ComRef<IUnknown>>& ProblemObjects() const { return problemObjects_; }

 private:
  struct Root {
    ComRef<IVexRSRoot> root;
    ComRef<IConnectionPoint> connection;
    DWORD cookie = 0;
  };

  std::vector<ComRef<IUnknown>> problemObjects_;

  bool Connect(IVexRSEvents* sink, std::string& error);
  void Disconnect();
  void CollectProblems(size_t rootIndex);
  ProblemRecord ReadProblem(IUnknown* problem, uint32_t category);

  ComRef<IVexRS> engine_;
  std::vector<Root> roots_;
  ScanResult result_;
};

}  // namespace hivora::host
