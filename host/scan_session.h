// Driving the engine as a host does: roots, sinks, scans, the search request, then the
// problems of every root and their solutions. Problems stay the component's objects: the
// host reads a problem's texts when it writes them out, so a report of any size costs the
// host a few bytes per problem.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <hivora/com_holders.h>
#include <hivora/hivora.h>

#include "progress_display.h"

namespace hivora::host {

struct RootRecord {
  uint32_t category = 0;
  std::wstring name;
  std::wstring description;
  // Scanners the component runs for this category; -1 when the component does not say.
  int scanners = -1;
  bool selected = true;     // chosen by --category (every root without it)
  bool prerequisite = false;  // scanned, unselected, because a selected root needs its results; not listed
  bool scanned = false;     // its scan ran to its end
  bool stopped = false;     // its scan was stopped by an interrupt
  bool HasScanner() const { return scanners != 0; }
};

struct SolutionRecord {
  std::wstring name;
  std::wstring description;
  bool deletes = false;  // its "Call Delete Solution" property is 1
  // For a repair: the path of the file found and its file version, as the component's own
  // extension (IHivoraSolutionPath) answers them; absent for the other kinds.
  std::optional<std::wstring> path;
  std::optional<std::wstring> version;
};

struct ProblemRecord {
  uint32_t id = 0;        // 1-based place in the engine's order over all roots
  uint32_t category = 0;  // of the root that handed it out
  std::wstring key;
  std::wstring value;
  std::optional<std::wstring> file;
  std::wstring name;
  std::wstring description;
  std::wstring detail;
  std::vector<SolutionRecord> solutions;
};

// A problem as the report for people keeps it until it prints it: the object, the id it has
// in the JSON, and a hash of its key for grouping.
struct ProblemRef {
  ComRef<IUnknown> object;
  uint64_t keyHash = 0;
  uint32_t id = 0;
  uint32_t groupOrder = 0;  // place of its key's first problem in registry order
};

// Orders refs given in registry order so that the problems of one key follow each other, the
// keys in the order of their first problem (sets groupOrder).
void GroupByKey(std::vector<ProblemRef>& refs);

// Where the reports read the problems from: the scan session, or a test's records.
class ProblemSource {
 public:
  virtual ~ProblemSource() = default;
  virtual const std::vector<RootRecord>& Roots() const = 0;
  // Every problem in the engine's order (roots in EnumRoots order, each root's problems as
  // EnumProblems hands them out), read one at a time; ids counted from 1.
  virtual void VisitProblems(const std::function<void(size_t rootIndex, ProblemRecord&)>& visit) = 0;
  // One root's problems in registry order, grouped by key (GroupByKey); the root's first
  // problem in the engine's order gets `firstId`.
  virtual std::vector<ProblemRef> GroupedProblems(size_t rootIndex, uint32_t firstId) = 0;
  virtual ProblemRecord Read(const ProblemRef& ref, size_t rootIndex) = 0;
};

// The ScanCategory of each root, by its place in EnumRoots' order: ten roots on the NT family
// (categories 4 and 11 exist only on the 9x family), twelve there. Empty for any other count.
std::vector<uint32_t> CategoriesForRootCount(size_t count);

uint64_t KeyHash(std::wstring_view key);

class ScanSession final : public ProblemSource {
 public:
  explicit ScanSession(ComRef<IVexRS> engine) : engine_(std::move(engine)) {}
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // EnumRoots and the texts of every root. False with a message when the engine fails.
  bool LoadRoots(std::string& error);
  const std::vector<RootRecord>& Roots() const override { return roots_; }
  // The component's version as "1.0", or empty when it does not say.
  std::string ComponentVersion() const;

  // Marks the roots of `categories` (all when empty) as selected; an input error when a
  // chosen category is carried by no root.
  bool SelectCategories(const std::vector<uint32_t>& categories, std::string& error);

  // Whether the search request searches the fixed disks for the missing files (off unless set).
  void SearchDisks(bool on) { searchDisks_ = on; }

  // Connects one sink to every root, scans the selected roots one after another and sends the
  // search request. Stops early after Interrupt(). `classScanFlags` go to the Scan of category 0.
  // Category 1 judges class references by what a category-0 scan of the same roots found valid:
  // when it is selected without category 0, category 0 is scanned first, and not listed.
  bool Run(DWORD scanOptions, ProgressDisplay* display, std::string& error, DWORD classScanFlags = 0);

  // From any thread (a signal watcher): stops the root being scanned and skips the others.
  void Interrupt();
  bool Interrupted() const { return interrupted_.load(); }

  void VisitProblems(const std::function<void(size_t rootIndex, ProblemRecord&)>& visit) override;
  // The same, with each problem's object (valid for the call; AddRef to keep it).
  void VisitProblemObjects(const std::function<void(size_t rootIndex, ProblemRecord&, IUnknown*)>& visit);
  std::vector<ProblemRef> GroupedProblems(size_t rootIndex, uint32_t firstId) override;
  ProblemRecord Read(const ProblemRef& ref, size_t rootIndex) override {
    return ReadProblem(ref.object.Get(), roots_[rootIndex].category, ref.id);
  }
  ProblemRecord ReadProblem(IUnknown* problem, uint32_t category, uint32_t id) const;

 private:
  struct Root {
    ComRef<IVexRSRoot> root;
    ComRef<IConnectionPoint> connection;
    DWORD cookie = 0;
  };

  bool Connect(IVexRSEvents* sink, std::string& error);
  void Disconnect();
  void SendSearchRequest(ProgressDisplay* display);
  std::vector<ComRef<IUnknown>> RootProblems(size_t rootIndex);
  // The roots to scan, in order: the selected ones, preceded by category 0 when category 1 is
  // selected without it.
  // Marks such a category-0 root as a prerequisite.
  std::vector<size_t> ScanOrder();

  ComRef<IVexRS> engine_;
  std::vector<Root> handles_;
  std::vector<RootRecord> roots_;
  std::atomic<bool> interrupted_{false};
  std::atomic<int> scanning_{-1};  // the root whose Scan or search request runs, -1 for none
  bool searchDisks_ = false;
};

}  // namespace hivora::host
