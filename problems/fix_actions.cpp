#include "problems/fix_actions.h"

#ifdef _WIN32
#include <sddl.h>
#endif

#include <cwchar>
#include <string>
#include <vector>

#include <hivora/hivora.h>
#include <hvplatform/text.h>

#include "core/diagnostics_log.h"
#include "core/owned_handles.h"
#include "core/path_text.h"
#include "core/shell_impersonator.h"
#include "problems/protection_check.h"
#include "problems/registry_problem.h"
#include "problems/repair_primitives.h"
#include "problems/solution.h"
#include "problems/undo_journal.h"

namespace hivora {

namespace {

// KEY_READ with KEY_SET_VALUE and KEY_CREATE_SUB_KEY: what every action opens its key with.
constexpr REGSAM kFixAccess = 0x2001F;
constexpr size_t kTextChars = kPathChars;

// What one Apply works with.
struct Fix {
  CoVexRSSolution& solution;
  RegistryProblem& problem;
  FixJournal journal;
  HKEY root;

  const wchar_t* KeyPath() const { return problem.keyPath.GetOrEmpty(); }
  const wchar_t* ValueName() const { return problem.valueName.GetOrEmpty(); }
  void Report(DWORD operation) { SendFixReport(solution, problem, operation); }
};

DWORD TextBytes(const wchar_t* text) { return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)); }

bool EndsWithNoCase(const wchar_t* text, const wchar_t* tail) {
  size_t length = std::wcslen(text);
  size_t tailLength = std::wcslen(tail);
  return length >= tailLength && hv::EqualsNoCaseAZ(text + length - tailLength, tail);
}

void RemoveTrailingBackslash(wchar_t* text) {
  size_t length = std::wcslen(text);
  if (length > 0 && text[length - 1] == L'\\') text[length - 1] = L'\0';
}

// Writes `text` as REG_SZ into the value `name` of the open key, journaled first.
bool WriteTextValue(Fix& fix, HKEY key, const wchar_t* name, const wchar_t* text) {
  if (!fix.journal.BeforeValueChange(fix.root, fix.KeyPath(), {name}, false)) return false;
  LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), TextBytes(text));
  if (status != ERROR_SUCCESS) {
    LogError(L"FixActions::WriteTextValue(%d) : RegSetValueExW failed for '%s' (%d)", __LINE__, name,
             static_cast<int>(status));
    return false;
  }
  return true;
}

// Opens the problem's key and writes `text` into its value; reports the repair.
bool RepairValue(Fix& fix, const wchar_t* text) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  OwnedKey key;
  if (OpenKey(key, fix.root, fix.KeyPath(), kFixAccess) != ERROR_SUCCESS) return false;
  if (!WriteTextValue(fix, key.Get(), fix.ValueName(), text)) return false;
  fix.Report(kOperationRepair);
  return true;
}

// Whether the value of a class-server problem holds a command line (a local server).
bool IsLocalServerKey(const wchar_t* keyPath) {
  return EndsWithNoCase(keyPath, L"\\LocalServer32") || EndsWithNoCase(keyPath, L"\\LocalServer");
}

bool RepairShellCommand(Fix& fix, const wchar_t* text) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  OwnedKey key;
  if (OpenKey(key, fix.root, fix.KeyPath(), kFixAccess) != ERROR_SUCCESS) return false;
  const wchar_t* subkey = fix.ValueName();
  bool recorded;
  if (!*subkey) {
    recorded = fix.journal.BeforeValueChange(fix.root, fix.KeyPath(), {L""}, false);
  } else {
    // RegSetValueW creates the subkey when it does not exist yet.
    std::wstring subkeyPath = std::wstring(fix.KeyPath()) + L"\\" + subkey;
    OwnedKey existing;
    recorded = OpenKey(existing, fix.root, subkeyPath.c_str(), KEY_READ) == ERROR_SUCCESS
                   ? fix.journal.BeforeValueChange(fix.root, subkeyPath.c_str(), {L""}, false)
                   : fix.journal.BeforeTreeChange(fix.root, subkeyPath.c_str());
  }
  if (!recorded) return false;
  LSTATUS status = RegSetValueW(key.Get(), subkey, REG_SZ, text, TextBytes(text));
  if (status != ERROR_SUCCESS) {
    LogError(L"FixActions::RepairShellCommand(%d) : RegSetValueW failed (%d)", __LINE__, static_cast<int>(status));
    return false;
  }
  fix.Report(kOperationRepair);
  return true;
}

bool RepairApplication(Fix& fix, const wchar_t* text) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  OwnedKey key;
  if (OpenKey(key, fix.root, fix.KeyPath(), kFixAccess) != ERROR_SUCCESS) return false;
  wchar_t value[kTextChars];
  hv::FormatW(value, kTextChars, L"%s", text);
  RemoveTrailingBackslash(value);
  if (!WriteTextValue(fix, key.Get(), fix.ValueName(), value)) return false;
  fix.Report(kOperationRepair);

  // The application's own "Path" list follows its directory; a failed update of it does not
  // undo the repair.
  wchar_t list[kTextChars] = {};
  DWORD size = sizeof(list) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key.Get(), L"Path", nullptr, &type, reinterpret_cast<BYTE*>(list), &size) != ERROR_SUCCESS ||
      type != REG_SZ || list[0] == L'\0') {
    return true;
  }
  wchar_t newDirectory[kTextChars];
  wchar_t oldDirectory[kTextChars];
  GetDirectoryPart(text, newDirectory);
  GetDirectoryPart(fix.problem.data.GetOrEmpty(), oldDirectory);
  RemoveTrailingBackslash(newDirectory);
  RemoveTrailingBackslash(oldDirectory);
  std::wstring updated;
  if (ReplaceListEntries(list, oldDirectory, newDirectory, &updated) && updated.size() < kTextChars) {
    WriteTextValue(fix, key.Get(), L"Path", updated.c_str());
  }
  return true;
}

bool IsAbsolutePath(const wchar_t* path) {
  return (path[0] == L'\\' && path[1] == L'\\') || (path[0] && path[1] == L':' && path[2] == L'\\');
}

// The found file is copied into the fonts folder (never over a file there); an entry with a
// full path is then rewritten to name the copy. Nothing is changed when the copy cannot be
// made, and the copy goes again when the entry cannot be rewritten.
bool RepairFont(Fix& fix, const wchar_t* text) {
  wchar_t fonts[MAX_PATH + 2];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, 0, fonts))) return false;
  const wchar_t* data = fix.problem.data.GetOrEmpty();
  const bool rewritesEntry = IsAbsolutePath(data);
  std::wstring target = std::wstring(fonts) + L'\\' + (rewritesEntry ? fix.problem.fileName.GetOrEmpty() : data);
  OwnedKey key;
  if (rewritesEntry) {
    if (!IsUsableKeyPath(fix.KeyPath())) return false;
    if (OpenKey(key, fix.root, fix.KeyPath(), kFixAccess) != ERROR_SUCCESS) return false;
  }
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return false;  // never overwritten
  if (!fix.journal.BeforeFileCreated(target.c_str())) return false;
  if (!CopyFileW(text, target.c_str(), TRUE)) {
    LogError(L"FixActions::RepairFont(%d) : CopyFileW to '%s' failed (%d)", __LINE__, target.c_str(),
             static_cast<int>(GetLastError()));
    return false;
  }
  if (rewritesEntry && !WriteTextValue(fix, key.Get(), fix.ValueName(), fix.problem.fileName.GetOrEmpty())) {
    DeleteFileW(target.c_str());
    return false;
  }
  fix.Report(kOperationRepair);
  return true;
}

// The driver scan reads its value narrowed with the ANSI code page and then as OEM text: the
// value is written so that this reading gives the short path back.
bool RepairDriver(Fix& fix, const wchar_t* candidate) {
  wchar_t shortPath[1280];
  DWORD length = GetShortPathNameW(candidate, shortPath, 1280);
  if (length == 0 || length >= 1280) hv::FormatW(shortPath, 1280, L"%s", candidate);
  wchar_t full[kTextChars];
  if (hv::FormatW(full, kTextChars, L"%s%s", shortPath, fix.problem.arguments.GetOrEmpty()) >=
      static_cast<int>(kTextChars)) {
    return false;
  }
  char oem[kTextChars * 2 + 1] = {};
  if (!CharToOemW(full, oem)) return false;
  wchar_t stored[kTextChars] = {};
  if (MultiByteToWideChar(CP_ACP, 0, oem, -1, stored, static_cast<int>(kTextChars)) == 0) return false;
  return RepairValue(fix, stored);
}

bool RepairDirectory(Fix& fix, const wchar_t* candidate) {
  wchar_t directory[kTextChars];
  GetDirectoryPart(candidate, directory);
  RemoveTrailingBackslash(directory);
  return RepairValue(fix, directory);
}

// The value's name is the library path and its data the count of its users: the count moves
// to a value named after the found path. The new value is written before the old one goes,
// and the old one goes only when it is another value.
bool RepairSharedLibrary(Fix& fix, const wchar_t* text) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  OwnedKey key;
  if (OpenKey(key, fix.root, fix.KeyPath(), kFixAccess) != ERROR_SUCCESS) return false;
  const wchar_t* oldName = fix.ValueName();
  DWORD count = 0;
  DWORD size = sizeof(count);
  if (RegQueryValueExW(key.Get(), oldName, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size) !=
      ERROR_SUCCESS) {
    return false;  // an unreadable count would be lost
  }
  bool sameValue = hv::EqualsNoCaseAZ(oldName, text);
  if (!fix.journal.BeforeValueChange(fix.root, fix.KeyPath(), {text, oldName}, !sameValue)) return false;
  if (RegSetValueExW(key.Get(), text, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count)) !=
      ERROR_SUCCESS) {
    return false;
  }
  if (!sameValue) {
    RegDeleteValueW(key.Get(), oldName);
    // Names the registry holds for one value (a case difference beyond A to Z): the delete
    // took the new value; it is written again.
    DWORD check = 0;
    DWORD checkSize = sizeof(check);
    if (RegQueryValueExW(key.Get(), text, nullptr, nullptr, reinterpret_cast<BYTE*>(&check), &checkSize) !=
        ERROR_SUCCESS) {
      RegSetValueExW(key.Get(), text, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
    }
  }
  fix.Report(kOperationRepair);
  return true;
}

bool RunRepair(Fix& fix) {
  RegistryProblem& problem = fix.problem;
  const wchar_t* candidate = fix.solution.CandidatePath();
  if (!problem.candidatesFound || !*candidate) return false;
  bool commandLine = false;
  switch (problem.category) {
    case kCategoryClassServers:
      commandLine = problem.subKind == kSubKindShellCommand ||
                    (problem.subKind == kSubKindClassServer && IsLocalServerKey(problem.keyPath.GetOrEmpty()));
      break;
    case kCategoryStartup:
    case kCategoryUninstall:
      commandLine = true;
      break;
    default:
      break;
  }
  wchar_t text[kTextChars];
  if (!BuildRepairText(problem, candidate, commandLine, text, kTextChars)) return false;

  switch (problem.category) {
    case kCategoryClassServers:
      if (problem.subKind == kSubKindShellCommand) return RepairShellCommand(fix, text);
      return RepairValue(fix, text);
    case kCategoryClassSubkeys:
    case kCategoryStartup:
    case kCategorySoundEvents:
    case kCategoryUninstall:
    case kCategoryReserved9x:
      return RepairValue(fix, text);
    case kCategoryAppPaths:
      return RepairApplication(fix, text);
    case kCategoryFonts:
      return RepairFont(fix, text);
    case kCategoryStaticDrivers:
      return RepairDriver(fix, candidate);
    case kCategoryHelpFiles:
    case kCategorySharedUsage:
      return RepairDirectory(fix, candidate);
    case kCategorySharedLibraries:
      return RepairSharedLibrary(fix, text);
    default:
      return false;
  }
}

// ---- deletions ----

bool DeleteTreeReported(Fix& fix) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  if (DeleteKeyTree(fix.root, fix.KeyPath(), &fix.journal) != 1) return false;
  fix.Report(kOperationDeletion);
  return true;
}

// Opens the key and deletes the problem's value. `openStatus` receives the open's result.
bool DeleteValueReported(Fix& fix, LSTATUS* openStatus = nullptr) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  OwnedKey key;
  LSTATUS status = OpenKey(key, fix.root, fix.KeyPath(), kFixAccess);
  if (openStatus) *openStatus = status;
  if (status != ERROR_SUCCESS) return false;
  if (!fix.journal.BeforeValueChange(fix.root, fix.KeyPath(), {fix.ValueName()}, true)) return false;
  if (RegDeleteValueW(key.Get(), fix.ValueName()) != ERROR_SUCCESS) return false;
  fix.Report(kOperationDeletion);
  return true;
}

bool ClassKeyExists(const wchar_t* keyPath) {
  wchar_t braced[kPathChars];
  MakeBracedGuid(keyPath, braced);
  std::wstring classPath = std::wstring(L"CLSID\\") + braced;
  OwnedKey key;
  return OpenKey(key, HKEY_CLASSES_ROOT, classPath.c_str(), KEY_READ) == ERROR_SUCCESS;
}

bool DeleteClassEntry(Fix& fix) {
  bool deleted = DeleteTreeReported(fix);
  RemoveEmptyClassKey(fix.KeyPath(), &fix.journal);
  // What follows from the entry goes only with it: the ProgIDs and extensions of a class that
  // is still registered keep their keys.
  bool ownerGone = deleted && (fix.problem.subKind != kSubKindClassServer || !ClassKeyExists(fix.KeyPath()));
  if (ownerGone) DeleteDependents(fix.problem, &fix.journal);
  return deleted;
}

// The command of a verb goes with its verb key; the problem then names the verb key, and a
// second deletion acts on that same key.
bool DeleteShellCommand(Fix& fix) {
  std::wstring path = fix.KeyPath();
  if (EndsWithNoCase(path.c_str(), L"\\command")) {
    path.erase(path.size() - std::wcslen(L"\\command"));
    if (!IsUsableKeyPath(path.c_str()) || !fix.problem.keyPath.Set(path.c_str())) return false;
  }
  if (!DeleteTreeReported(fix)) return false;
  RemoveEmptyShellKey(fix.problem, &fix.journal);
  return true;
}

bool DeleteClassSubkeyEntry(Fix& fix) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  {
    OwnedKey key;
    LSTATUS status = OpenKey(key, fix.root, fix.KeyPath(), kFixAccess);
    if (status == ERROR_FILE_NOT_FOUND) return true;  // already gone
    if (status != ERROR_SUCCESS) return false;       // there, but out of reach
  }
  bool deleted = fix.problem.valueFlag == 0 ? DeleteTreeReported(fix) : DeleteValueReported(fix);
  RemoveEmptyClassKey(fix.KeyPath(), &fix.journal);
  return deleted;
}

// The name the journal gives the console user's loaded branch: HKEY_USERS\<SID> on Windows,
// where a loaded profile sits under its SID; HKEY_USERS\<user> on Linux, as the machine
// keeps its users. Empty when it cannot be told.
std::wstring UserBranchName(const wchar_t* userName) {
  if (!userName || !*userName) return std::wstring();
#ifdef _WIN32
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(sid);
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, userName, sid, &sidSize, domain, &domainSize, &use)) return std::wstring();
  OwnedLocalText text;
  if (!ConvertSidToStringSidW(sid, text.Put())) return std::wstring();
  return std::wstring(L"HKEY_USERS\\") + text.Get();
#else
  return std::wstring(L"HKEY_USERS\\") + userName;
#endif
}

// The sound event's value is emptied rather than deleted, so that the event stays listed; in
// the registry branch of the user at the console when the component acts for them.
bool EmptySoundEvent(Fix& fix) {
  if (!IsUsableKeyPath(fix.KeyPath())) return false;
  ConsoleUserBranch branch;
  HKEY root = branch.Root();
  std::wstring rootName = root == HKEY_CURRENT_USER ? std::wstring(L"HKEY_CURRENT_USER") : UserBranchName(branch.UserName());
  if (rootName.empty()) return false;  // a change the journal could not name is not made
  OwnedKey key;
  if (OpenKey(key, root, fix.KeyPath(), kFixAccess) != ERROR_SUCCESS) return false;
  const wchar_t* empty = L"";
  if (!fix.journal.BeforeValueChange(root, fix.KeyPath(), {fix.ValueName()}, false, rootName.c_str())) return false;
  if (RegSetValueExW(key.Get(), fix.ValueName(), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), TextBytes(empty)) !=
      ERROR_SUCCESS) {
    return false;
  }
  fix.Report(kOperationDeletion);
  return true;
}

bool RunDeletion(Fix& fix) {
  RegistryProblem& problem = fix.problem;
  switch (problem.category) {
    case kCategoryClassServers:
      return problem.subKind == kSubKindShellCommand ? DeleteShellCommand(fix) : DeleteClassEntry(fix);
    case kCategoryClassSubkeys:
      return DeleteClassSubkeyEntry(fix);
    case kCategoryAppPaths:
    case kCategoryStaticDrivers:
    case kCategoryReserved9x:
      return DeleteTreeReported(fix);
    case kCategoryFonts:
    case kCategoryHelpFiles:
    case kCategoryStartup:
    case kCategorySharedLibraries:
      return DeleteValueReported(fix);
    case kCategorySoundEvents:
      return EmptySoundEvent(fix);
    case kCategorySharedUsage:
      return problem.valueFlag == 1 ? false : DeleteTreeReported(fix);
    case kCategoryUninstall:
      return problem.valueFlag == 1 ? DeleteValueReported(fix) : DeleteTreeReported(fix);
    default:
      return false;
  }
}

}  // namespace

bool BuildRepairText(const RegistryProblem& problem, const wchar_t* candidate, bool commandLine, wchar_t* out,
                     size_t count) {
  const wchar_t* arguments = problem.arguments.GetOrEmpty();
  bool quote = commandLine && candidate[0] != L'"' && std::wcschr(candidate, L' ') != nullptr;
  int length = quote ? hv::FormatW(out, count, L"\"%s\"%s", candidate, arguments)
                     : hv::FormatW(out, count, L"%s%s", candidate, arguments);
  return length >= 0 && static_cast<size_t>(length) < count;
}

HRESULT ApplySolution(CoVexRSSolution& solution, RegistryProblem& problem, DWORD flags) {
  if (!(flags & kApplyIgnoreProtection) && IsProtectedKey(problem.rootKey, problem.keyPath.GetOrEmpty())) {
    SendFixReport(solution, problem, kOperationProtected);
    return S_FALSE;
  }
  Fix fix{solution, problem, FixJournal(solution.Events()), RootKeyHandle(problem.rootKey)};
  switch (solution.Kind()) {
    case kSolutionNavigation:
      NavigateToKey(solution);
      return S_FALSE;
    case kSolutionRepair:
      return RunRepair(fix) ? S_OK : E_UNEXPECTED;
    case kSolutionDeletion:
      return RunDeletion(fix) ? S_OK : E_UNEXPECTED;
    default:
      return E_UNEXPECTED;
  }
}

}  // namespace hivora
