#include "scans/system/sound_events_scan.h"

#include <cwchar>

#include "core/event_source.h"
#include "core/owned_handles.h"
#include "core/resource_module.h"
#include "core/scan_progress.h"
#include "core/shell_impersonator.h"
#include "core/string_list.h"
#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

constexpr DWORD kSubkeyNameChars = 1280;
constexpr DWORD kPauseAfterOpen = 1000;

// The root stays HKEY_CURRENT_USER when the walk used the console user's branch: the fix finds
// that branch again.
constexpr ProblemKind kMissingSoundFile{.rootKey = kRootCurrentUser,
                                        .valueFlag = kProblemIsValue,
                                        .type = kFixAll,
                                        .category = kCategorySoundEvents,
                                        .subKind = kSubKindOther,
                                        .categoryItem = 14,
                                        .descriptionId = 730};

// The media directory as the registry holds it (not expanded); empty when it cannot be read.
void ReadMediaDirectory(bool unexpanded, wchar_t* directory) {
  directory[0] = 0;
  OwnedKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMediaPathKeyPath, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD size = kPathChars * sizeof(wchar_t);
  LONG status = RegQueryValueExW(key.Get(), unexpanded ? L"MediaPathUnexpanded" : L"MediaPath", nullptr, &type,
                                 reinterpret_cast<BYTE*>(directory), &size);
  if (status != ERROR_SUCCESS) {
    directory[0] = 0;
    return;
  }
  size_t chars = size / sizeof(wchar_t);
  if (chars >= kPathChars) chars = kPathChars - 1;
  directory[chars] = 0;
}

bool NamesWaveFile(const wchar_t* data) {
  for (const wchar_t* at = data; *at != 0; ++at) {
    if (hv::EqualsNoCaseAZ(at, L".WAV", 4)) return true;
  }
  return false;
}

// A status line: the text of 2062 (loaded once) followed directly by the key path.
class KeyStatusLine {
 public:
  explicit KeyStatusLine(EventSource& events) : events_(events) {
    length_ = static_cast<size_t>(LoadResourceText(2062, text_, kPathChars));
  }
  void Send(const wchar_t* keyPath) { SendStatusLine(events_, text_, length_, keyPath); }

 private:
  EventSource& events_;
  wchar_t text_[kPathChars] = {};
  size_t length_ = 0;
};

class SoundEventsWalk {
 public:
  SoundEventsWalk(ScanContext& context, HKEY userRoot, bool mediaPathUnexpanded)
      : context_(context), userRoot_(userRoot != nullptr ? userRoot : HKEY_CURRENT_USER) {
    ReadMediaDirectory(mediaPathUnexpanded, mediaDirectory_);
  }

  // Neither the PauseEvent nor the abort flag is looked at: once started, the walk runs to its end.
  void Run() {
    OwnedKey tree;
    if (RegOpenKeyExW(userRoot_, kSoundAppsKeyPath, 0, KEY_READ, tree.Put()) != ERROR_SUCCESS) return;
    SendStatusText(context_.events, 2012);
    Sleep(kPauseAfterOpen);
    DWORD applications = AddApplications(tree.Get());

    KeyStatusLine status(context_.events);
    DWORD taken = 0;
    DWORD accumulator = 0;
    StringListNode* node = nullptr;
    while (work_.PopFront(node)) {
      const wchar_t* keyPath = node->Text() != nullptr ? node->Text() : L"";
      VisitKey(keyPath);
      status.Send(keyPath);
      // Progress is driven by the first level: the first keys taken, one per application.
      if (applications != 0 && taken < applications) context_.events.FireProgress(accumulator / applications);
      ++taken;
      accumulator += 100;
    }
    delete node;
    if (applications != 0) context_.events.FireProgress(100);
  }

 private:
  // Every application's key goes on the work list; the count drives the progress.
  DWORD AddApplications(HKEY tree) {
    wchar_t name[kPathChars];
    wchar_t keyPath[kPathChars];
    DWORD count = 0;
    for (DWORD index = 0;; ++index) {
      DWORD size = kPathChars;
      FILETIME lastWrite;
      if (RegEnumKeyExW(tree, index, name, &size, nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) break;
      // A path that would not fit its buffer is left out rather than cut.
      if (!JoinWithBackslash(kSoundAppsKeyPath, name, keyPath) || !work_.Add(keyPath)) continue;
      ++count;
    }
    return count;
  }

  // Checks the key's default value and puts its subkeys in front of the work list, so that the
  // walk goes depth first. A key that cannot be opened has nothing below it walked.
  void VisitKey(const wchar_t* keyPath) {
    OwnedKey key;
    if (RegOpenKeyExW(userRoot_, keyPath, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
    CheckDefaultValue(key.Get(), keyPath);
    wchar_t name[kSubkeyNameChars];
    wchar_t subkeyPath[kPathChars];
    for (DWORD index = 0;; ++index) {
      DWORD size = kSubkeyNameChars;
      FILETIME lastWrite;
      if (RegEnumKeyExW(key.Get(), index, name, &size, nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) break;
      if (JoinWithBackslash(keyPath, name, subkeyPath)) work_.Add(subkeyPath);
    }
  }

  void CheckDefaultValue(HKEY key, const wchar_t* keyPath) {
    wchar_t data[kPathChars];
    if (!ReadCheckedValue(key, L"", data) || !NamesWaveFile(data)) return;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    if (!IsReportable(CheckPathText(data, filePart, arguments))) return;
    if (IsInMediaDirectory(data) || IsDirectory(data)) return;
    wchar_t fileName[kPathChars];
    GetProgramName(data, fileName);
    GetArguments(data, arguments);
    ReportProblem(kMissingSoundFile, {fileName, arguments, keyPath, L"", data, data}, {keyPath, data});
  }

  // A bare file name of the Windows sounds lies in the media folder.
  bool IsInMediaDirectory(const wchar_t* data) const {
    if (mediaDirectory_[0] == 0) return false;
    wchar_t path[kPathChars];
    return JoinWithBackslash(mediaDirectory_, data, path) && IsAbsoluteFilePresent(path);
  }

  ScanContext& context_;
  HKEY userRoot_;
  wchar_t mediaDirectory_[kPathChars];
  StringList work_;
};

}  // namespace

void WalkSoundEvents(ScanContext& context, HKEY userRoot, bool mediaPathUnexpanded) {
  SoundEventsWalk(context, userRoot, mediaPathUnexpanded).Run();
}

// The console user's branch is held for the walk and released after it.
void RunSoundEventsScan(ScanContext& context) {
  ConsoleUserBranch branch;
  WalkSoundEvents(context, branch.Root(), branch.MediaPathUnexpanded());
}

}  // namespace hivora
