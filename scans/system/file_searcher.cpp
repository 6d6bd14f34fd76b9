#include "scans/system/file_searcher.h"

#include <cwchar>
#include <mutex>

#include <hivora/hivora.h>
#include <hvplatform/text.h>

#include "core/event_source.h"
#include "core/module_function.h"
#include "core/owned_handles.h"
#include "core/scan_progress.h"
#include "problems/problem_list.h"
#include "problems/registry_problem.h"

namespace hivora {
namespace {

constexpr DWORD kEventAllAccess = 0x1F0003;
constexpr DWORD kLaterWindows9xBuild = 1000;
constexpr size_t kFileSystemNameChars = 17;
constexpr size_t kVolumeNameChars = 17;

// KERNEL32.DLL, loaded for one lookup and released after it.
class KernelLibrary {
 public:
  KernelLibrary() : module_(LoadLibraryW(L"KERNEL32.DLL")) {}
  // The function `name` as the type `Fn`; null when the library or the function is missing.
  template <typename Fn>
  Fn Find(const char* name) const {
    return FindModuleFunction<Fn>(module_.Get(), name);
  }

 private:
  OwnedModule module_;
};

using DiskFreeSpaceExFn = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

bool HasFiguredFileSystem(const wchar_t* fileSystem) {
  return std::wcsncmp(fileSystem, L"FAT", 3) == 0 || std::wcscmp(fileSystem, L"NTFS") == 0;
}

// Names that are never entered: the directory itself, its parent, and the recycle folder of
// the FAT drives (other recycle folders are walked).
bool IsSkippedDirectoryName(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0 || hv::EqualsNoCaseAZ(name, L"RECYCLED");
}

// `directory` followed by `name` into a buffer of FileSearcher::kPathChars; false (nothing
// written) when it does not fit: a cut path would name some other file.
bool JoinPath(const wchar_t* directory, size_t directoryLength, const wchar_t* name, wchar_t* out) {
  size_t nameLength = std::wcslen(name);
  if (directoryLength + nameLength >= FileSearcher::kPathChars) return false;
  std::wmemcpy(out, directory, directoryLength);
  std::wmemcpy(out + directoryLength, name, nameLength + 1);
  return true;
}

void FoldKey(const wchar_t* name, std::wstring& key) {
  key.clear();
  for (const wchar_t* c = name; *c; ++c) key.push_back(hv::FoldAZ(*c));
}

}  // namespace

// ---- VolumeInfo ----

VolumeInfo::VolumeInfo(const wchar_t* rootPath) {
  const size_t capacity = sizeof(rootPath_) / sizeof(rootPath_[0]);
  const size_t length = rootPath ? std::wcslen(rootPath) : 0;
  const size_t kept = length < capacity ? length : capacity - 1;
  for (size_t i = 0; i < kept; ++i) {
    rootPath_[i] = (rootPath[i] >= L'a' && rootPath[i] <= L'z') ? static_cast<wchar_t>(rootPath[i] - 32) : rootPath[i];
  }
  rootPath_[kept] = L'\0';
  Read();
}

void VolumeInfo::Read() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return;
  int kind = kNoFigures;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    kind = kWindowsNt;
  } else if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    // The 9x family keeps the version in the high word of the build number.
    kind = (version.dwBuildNumber & 0xFFFF) > kLaterWindows9xBuild ? kWindows9xLater : kWindows9xEarly;
  } else {
    return;
  }

  wchar_t volumeName[kVolumeNameChars] = {};
  wchar_t fileSystem[kFileSystemNameChars] = {};
  DWORD serial = 0, maxComponent = 0, flags = 0;
  BOOL volumeRead;
  {
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    volumeRead = GetVolumeInformationW(rootPath_, volumeName, kVolumeNameChars, &serial, &maxComponent, &flags,
                                       fileSystem, kFileSystemNameChars);
  }
  if (!volumeRead || !HasFiguredFileSystem(fileSystem)) return;
  kind_ = kind;
  if (!ReadFreeSpace()) {
    kind_ = kNoFigures;
    totalBytes_ = totalFreeBytes_ = 0;
  }
}

bool VolumeInfo::ReadFreeSpace() {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  {
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    if (!GetDiskFreeSpaceW(rootPath_, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
      return false;
    }
  }
  if (kind_ == kWindows9xEarly) {
    // The early 9x builds have only these figures, multiplied in 32 bits as they report them.
    totalBytes_ = static_cast<DWORD>(sectorsPerCluster * bytesPerSector * totalClusters);
    totalFreeBytes_ = static_cast<DWORD>(sectorsPerCluster * bytesPerSector * freeClusters);
    return true;
  }
  KernelLibrary kernel;
  auto diskFreeSpaceEx = kernel.Find<DiskFreeSpaceExFn>("GetDiskFreeSpaceExW");
  if (!diskFreeSpaceEx) return false;
  ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
  if (!diskFreeSpaceEx(rootPath_, &freeToCaller, &total, &totalFree)) return false;
  totalBytes_ = total.QuadPart;
  totalFreeBytes_ = totalFree.QuadPart;
  return true;
}

// ---- CandidateMatcher ----

CandidateMatcher::CandidateMatcher(ProblemList& problems) {
  DWORD walked = 0;
  std::wstring key;
  for (RegistryProblem* problem = problems.Head(); problem && walked < problems.Count();
       problem = problem->next, ++walked) {
    const wchar_t* name = problem->fileName.Get();
    if (!name || !*name) continue;
    FoldKey(name, key);
    byName_[key].push_back(problem);
  }
}

void CandidateMatcher::Match(const wchar_t* name, const wchar_t* fullPath) {
  FoldKey(name, key_);
  auto found = byName_.find(key_);
  if (found == byName_.end()) return;
  // The host may read the candidates (EnumSolutions) on another thread meanwhile.
  std::lock_guard<std::recursive_mutex> guard(CandidateLock());
  for (RegistryProblem* problem : found->second) {
    // Memory running out loses this candidate only.
    if (!problem->candidates.Add(fullPath)) continue;
    ++problem->candidateCount;
    problem->candidatesFound = 1;
  }
}

// ---- FileSearcher ----

FileSearcher::FileSearcher(ScanContext& root, ProblemList& problems)
    : root_(root), problems_(problems), pauseHandle_(OpenEventW(kEventAllAccess, TRUE, kPauseEventName)) {}

FileSearcher::~FileSearcher() { workList_.Clear(); }

void FileSearcher::Run() {
  startTime_ = GetTickCount();
  reporting_ = false;
  matcher_ = std::make_unique<CandidateMatcher>(problems_);
  AddFixedDrives();
  StringListNode* entry = nullptr;
  while (!root_.Aborted()) {
    if (workList_.IsEmpty()) break;
    WaitAndPump();
    if (!workList_.PopFront(entry)) break;
    if (entry->Text()) WalkDirectory(entry->Text());
  }
  delete entry;
  SendStatusLine(root_.events, kSearchFinishedText, std::wcslen(kSearchFinishedText));
}

void FileSearcher::AddFixedDrives() {
  DWORD mask = GetLogicalDrives();
  for (int bit = 0; bit < 26 && !root_.Aborted() && (mask >> bit) != 0; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const wchar_t designator[3] = {static_cast<wchar_t>(L'A' + bit), L':', L'\0'};
    const wchar_t rootPath[4] = {designator[0], L':', L'\\', L'\0'};
    if (GetDriveTypeW(rootPath) != DRIVE_FIXED) continue;
    workList_.Add(designator);
    totalUsedBytes_ += VolumeInfo(rootPath).UsedBytes();
  }
}

void FileSearcher::WaitAndPump() const {
  if (pauseHandle_) WaitForSingleObject(pauseHandle_.Get(), INFINITE);
  // The search may run on a thread that owns windows: keep its messages flowing.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(1);
      break;
    }
    DispatchMessageW(&message);
  }
}

bool FileSearcher::ReportingStarted() const {
  // Tick counts subtracted as unsigned 32-bit numbers; the start time is never renewed, so
  // once reached the threshold holds for the rest of the search.
  if (!reporting_) reporting_ = static_cast<DWORD>(GetTickCount() - startTime_) >= kReportAfterMs;
  return reporting_;
}

void FileSearcher::ReportEntry(const wchar_t* fullPath, const WIN32_FIND_DATAW& found) {
  SendStatusLine(root_.events, fullPath, std::wcslen(fullPath));
  bytesSeen_ += (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) + found.nFileSizeLow;
  if (totalUsedBytes_ != 0) {
    root_.events.FireProgress(static_cast<WORD>(bytesSeen_ * 100 / totalUsedBytes_));
  }
}

void FileSearcher::WalkDirectory(const wchar_t* entry) {
  wchar_t directory[kPathChars];
  wchar_t pattern[kPathChars];
  wchar_t fullPath[kPathChars];
  const size_t entryLength = std::wcslen(entry);
  // The directory with its backslash, and the pattern after it, must both fit.
  if (entryLength + 1 >= kPathChars || !JoinPath(entry, entryLength, L"\\*.*", pattern)) return;
  std::wmemcpy(directory, entry, entryLength);
  directory[entryLength] = L'\\';
  directory[entryLength + 1] = L'\0';
  const size_t directoryLength = entryLength + 1;

  WIN32_FIND_DATAW found;
  OwnedFindHandle listing(FindFirstFileW(pattern, &found));
  if (!listing) return;
  while (!root_.Aborted()) {
    WaitAndPump();
    // An entry whose full path does not fit is passed over whole: neither reported, matched
    // nor entered.
    if (JoinPath(directory, directoryLength, found.cFileName, fullPath)) {
      if (ReportingStarted()) ReportEntry(fullPath, found);
      const bool isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!isDirectory) {
        matcher_->Match(found.cFileName, fullPath);
      } else if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                 !IsSkippedDirectoryName(found.cFileName)) {
        workList_.Add(fullPath);
      }
    }
    // Any failure ends the directory: ERROR_NO_MORE_FILES at its end, and any other error too,
    // so that the walk never stays on one entry.
    if (!FindNextFileW(listing.Get(), &found)) break;
  }
}

void RunFileSearch(ScanContext& root, ProblemList& problems) {
  FileSearcher searcher(root, problems);
  searcher.Run();
}

}  // namespace hivora
