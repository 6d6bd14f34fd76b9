// The file-system search for missing files: after the scans, every directory of every fixed
// drive is walked and each file whose name a problem of the main list misses becomes a
// candidate of that problem (AddCandidate). Status lines carry the path of every entry once
// the search has run 200 milliseconds; the progress is measured against the drives' used
// space, so no counting pass over the disk is needed.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <hvplatform/win32.h>

#include "core/owned_handles.h"
#include "core/scan_context.h"
#include "core/string_list.h"

namespace hivora {

class ProblemList;
class RegistryProblem;

// The used space of one drive, read from its volume figures.
class VolumeInfo {
 public:
  // Which Windows family gave the figures.
  static constexpr int kNoFigures = -1;
  static constexpr int kWindows9xEarly = 0;  // Windows 9x with a build number of 1000 or less
  static constexpr int kWindows9xLater = 1;
  static constexpr int kWindowsNt = 2;

  // Reads the figures of the drive whose root path ("C:\") is given.
  explicit VolumeInfo(const wchar_t* rootPath);

  const wchar_t* RootPath() const { return rootPath_; }
  int WindowsKind() const { return kind_; }
  ULONGLONG TotalBytes() const { return totalBytes_; }
  ULONGLONG TotalFreeBytes() const { return totalFreeBytes_; }
  // Total minus free bytes; 0 when no figures could be had.
  ULONGLONG UsedBytes() const { return totalBytes_ > totalFreeBytes_ ? totalBytes_ - totalFreeBytes_ : 0; }

 private:
  void Read();
  bool ReadFreeSpace();

  wchar_t rootPath_[8] = {};
  int kind_ = kNoFigures;
  ULONGLONG totalBytes_ = 0;
  ULONGLONG totalFreeBytes_ = 0;
};

// Every problem of a list (not its dependents) by its file name, letters A to Z folded, so that
// matching a found file costs one lookup whatever the number of problems. A file found gets
// the same problems, in the same list order, as AddCandidate over the list would give it.
class CandidateMatcher {
 public:
  explicit CandidateMatcher(ProblemList& problems);
  // Puts `fullPath` in front of the candidates of every problem whose file name is `name`,
  // under the lock of the candidate fields.
  void Match(const wchar_t* name, const wchar_t* fullPath);
  bool Empty() const { return byName_.empty(); }

 private:
  std::unordered_map<std::wstring, std::vector<RegistryProblem*>> byName_;
  std::wstring key_;  // reused for the lookups
};

class FileSearcher {
 public:
  // Paths travel in buffers of this many characters; a path that does not fit is passed over.
  static constexpr size_t kPathChars = 640;
  // Before this many milliseconds have passed nothing is reported.
  static constexpr DWORD kReportAfterMs = 200;

  // A searcher reporting through `root` and obeying its abort flag, over the problems of
  // `problems`. Opens its own handle to the PauseEvent; without one the search never pauses.
  FileSearcher(ScanContext& root, ProblemList& problems);
  ~FileSearcher();
  FileSearcher(const FileSearcher&) = delete;
  FileSearcher& operator=(const FileSearcher&) = delete;

  // Walks the fixed drives, last letter first and depth first, matching every file; ends
  // with the status line "Finished Scanning File System", also when aborted.
  void Run();

  ULONGLONG TotalUsedBytes() const { return totalUsedBytes_; }
  ULONGLONG BytesSeen() const { return bytesSeen_; }
  bool HasPauseHandle() const { return static_cast<bool>(pauseHandle_); }

 private:
  void AddFixedDrives();
  void WaitAndPump() const;
  void WalkDirectory(const wchar_t* entry);
  void ReportEntry(const wchar_t* fullPath, const WIN32_FIND_DATAW& found);
  bool ReportingStarted() const;

  ScanContext& root_;
  ProblemList& problems_;
  OwnedHandle pauseHandle_;
  StringList workList_;  // directories still to walk, without a trailing backslash
  std::unique_ptr<CandidateMatcher> matcher_;
  ULONGLONG totalUsedBytes_ = 0;
  ULONGLONG bytesSeen_ = 0;
  DWORD startTime_ = 0;
  mutable bool reporting_ = false;  // once 200 ms have passed it stays so
};

// The text of the last status line of a search.
inline constexpr const wchar_t* kSearchFinishedText = L"Finished Scanning File System";

// The search request's search: a searcher for the requesting root over the main list, run
// once and destroyed.
void RunFileSearch(ScanContext& root, ProblemList& problems);

}  // namespace hivora
