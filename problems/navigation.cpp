// Navigation: the registry editor opened at a problem's key, through the editor launcher
// HVEDIT.EXE installed beside the host program. The launcher is started first and waits for
// the navigation value to change; the value is written next, and the editor's window, when
// one is open already, is told to look at it last.
#include <string>

#include <hvplatform/text.h>

#include "core/diagnostics_log.h"
#include "core/owned_handles.h"
#include "problems/fix_actions.h"
#include "problems/registry_problem.h"
#include "problems/solution.h"

namespace hivora {

namespace {

constexpr DWORD kModulePathChars = 2048;
constexpr int kClassNameChars = 1280;
constexpr UINT kEditorLookMessage = 0x0405;
constexpr wchar_t kSettingsKey[] = L"Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit";
constexpr wchar_t kEditorWindowClass[] = L"RegEdit_RegEdit";

void StartLauncher() {
  wchar_t module[kModulePathChars] = {};
  DWORD length = GetModuleFileNameW(nullptr, module, kModulePathChars);
  if (length == 0 || length >= kModulePathChars) return;
  std::wstring program(module, length);
  size_t slash = program.find_last_of(L"\\/");
  program.erase(slash == std::wstring::npos ? 0 : slash + 1);
  program += L"HVEDIT.EXE";
  // The program is named on its own and quoted in the command line: a directory with a blank
  // ("C:\Program Files\...") must not let another program start.
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &process)) {
    LogNotice(L"NavigateToKey(%d) : The editor launcher could not be started (%d)", __LINE__,
              static_cast<int>(GetLastError()));
    return;
  }
  OwnedHandle thread(process.hThread);
  OwnedHandle launcher(process.hProcess);
  WaitForInputIdle(launcher.Get(), INFINITE);
}

void WriteNavigationValue(const RegistryProblem& problem) {
  wchar_t rootName[64] = {};
  if (!GetRootKeyName(&problem, rootName, 64)) rootName[0] = L'\0';
  std::wstring fullName = std::wstring(rootName) + L"\\" + problem.keyPath.GetOrEmpty();
  OwnedKey settings;
  if (OpenKey(settings, HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE) != ERROR_SUCCESS) return;  // never created here
  RegSetValueExW(settings.Get(), L"NavigateTo", 0, REG_SZ, reinterpret_cast<const BYTE*>(fullName.c_str()),
                 static_cast<DWORD>((fullName.size() + 1) * sizeof(wchar_t)));
}

BOOL CALLBACK FindEditorWindow(HWND window, LPARAM found) {
  wchar_t className[kClassNameChars] = {};
  if (GetClassNameW(window, className, kClassNameChars) > 0 && hv::EqualsNoCaseAZ(className, kEditorWindowClass)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool NavigateToKey(const CoVexRSSolution& solution) {
  StartLauncher();
  if (solution.Problem()) WriteNavigationValue(*solution.Problem());
  HWND editor = nullptr;
  EnumWindows(FindEditorWindow, reinterpret_cast<LPARAM>(&editor));
  if (editor) SendMessageW(editor, kEditorLookMessage, 0, 0);
  return true;
}

}  // namespace hivora
