/*
 * Locates a DLL, loads it, takes its functions by ordinal and forwards the component's calls to
 * them. The Client wrappers get the function table from Bound(), which tries to bind on first use
 * and gives null when there is no library; they then fall back to a negative or empty result.
 * g_bindMutex serialises binding and unbinding, while the wrappers read the published pointer
 * g_bound without it. For that reason UnbindClientLibrary must not run while another thread is
 * still inside a wrapper.
 */
#include "core/client_library.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "core/module_function.h"
#include "core/owned_handles.h"

namespace hivora {
namespace {

const char kClientBaseName[] = "Kbase70U";

struct ClientFunctions {
  HMODULE module = nullptr;
  KbaseLogCreateFn logCreate = nullptr;
  KbaseLogDestroyFn logDestroy = nullptr;
  KbaseLogLineFn logNotice = nullptr;
  KbaseLogLineFn logError = nullptr;
  KbaseModuleDirectoryFn moduleDirectory = nullptr;
  KbaseResourceModulePathFn resourceModulePath = nullptr;
  KbaseSessionCreateFn sessionCreate = nullptr;
  KbaseSessionActForConsoleUserFn sessionActForConsoleUser = nullptr;
  KbaseAskOptionFn askOption = nullptr;
  KbaseSessionEndFn sessionEnd = nullptr;
  KbaseSetLineHookFn setLineHook = nullptr;  // optional: a test hook
};

// kFailed is kept apart from kNotTried so that a missing library costs one search, not one for
// every call.
enum BindState { kNotTried, kBound, kFailed };

std::mutex g_bindMutex;
std::atomic<int> g_state{kNotTried};
std::atomic<const ClientFunctions*> g_bound{nullptr};
// Written only under g_bindMutex and before g_bound points to it; readers reach it through that
// pointer.
ClientFunctions g_functions;
KbaseLog g_log{nullptr};  // the component's log object, source name "Hivora"

// Folds only the ASCII letters, so the result does not depend on the locale. Both strings must
// have at least count characters.
bool EqualsNoCaseAZ(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The requested file's base name: without directory and without extension.
std::string BaseName(const char* dllName) {
  const char* start = dllName;
  for (const char* p = dllName; *p; ++p) {
    // The colon counts as a separator too, so a drive-relative name such as C:Kbase70U.dll also
    // gives Kbase70U.dll.
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  std::string base(start);
  // Only the last extension goes: Kbase70U.dll becomes Kbase70U, but Kbase70U.1.dll becomes
  // Kbase70U.1 and is then not taken for the client library.
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return base;
}

bool IsClientLibraryName(const std::string& base) {
  return base.size() == sizeof(kClientBaseName) - 1 &&
         EqualsNoCaseAZ(base.c_str(), kClientBaseName, base.size());
}

// A string value of at most MAX_PATH bytes (REG_SZ or REG_EXPAND_SZ, the latter expanded).
bool ReadFolderValue(const char* keyPath, const char* valueName, std::wstring& folder) {
  LSTATUS status;
  char data[MAX_PATH + 1] = {};
  DWORD type = 0;
  // One byte less than the array, which leaves room for the terminator set below. A longer value
  // makes the query fail instead of being cut.
  DWORD size = MAX_PATH;
  {
    OwnedKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    status = RegQueryValueExA(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  }
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Registry strings may be stored without a terminator, so one is written after the bytes
  // received.
  data[size < MAX_PATH ? size : MAX_PATH] = 0;
  if (data[0] == 0) return false;

  wchar_t wide[MAX_PATH + 1];
  int length = MultiByteToWideChar(CP_ACP, 0, data, -1, wide, MAX_PATH + 1);
  if (length <= 0) return false;
  folder = wide;
  if (type == REG_EXPAND_SZ) {
    wchar_t expanded[MAX_PATH + 1];
    DWORD needed = ExpandEnvironmentStringsW(wide, expanded, MAX_PATH + 1);
    // The returned count includes the terminator, and a count above the buffer size means that the
    // expanded text did not fit.
    if (needed == 0 || needed > MAX_PATH + 1) return false;
    folder = expanded;
  }
  return true;
}

std::wstring SharedFolderBelow(std::wstring folder) {
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder + L"\\Corvane Shared";
}

// The first source that yields a folder wins. Whether the library is really there is not checked,
// so a stale first value makes the load fail without trying the later sources.
bool ClientLibraryFolder(std::wstring& folder) {
  if (ReadFolderValue("Software\\Corvane\\InstalledApps", "Kbase Runtime", folder)) return true;
  wchar_t common[MAX_PATH + 1] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common) == S_OK && common[0]) {
    folder = SharedFolderBelow(common);
    return true;
  }
  if (ReadFolderValue("Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", folder)) {
    folder = SharedFolderBelow(folder);
    return true;
  }
  return false;
}

template <typename Function>
Function Ordinal(HMODULE module, int ordinal) {
  // MAKEINTRESOURCEA puts the number where a name pointer is expected, the form in which
  // GetProcAddress accepts an ordinal.
  return FindModuleFunction<Function>(module, MAKEINTRESOURCEA(ordinal));
}

// Fills f even when it returns false, so the caller must then discard it. The line hook is left
// out of the check because a library without it is still usable.
bool ResolveFunctions(HMODULE module, ClientFunctions& f) {
  f.module = module;
  f.logCreate = Ordinal<KbaseLogCreateFn>(module, KBASE_ORDINAL_LOG_CREATE);
  f.logDestroy = Ordinal<KbaseLogDestroyFn>(module, KBASE_ORDINAL_LOG_DESTROY);
  f.logNotice = Ordinal<KbaseLogLineFn>(module, KBASE_ORDINAL_LOG_NOTICE);
  f.logError = Ordinal<KbaseLogLineFn>(module, KBASE_ORDINAL_LOG_ERROR);
  f.moduleDirectory = Ordinal<KbaseModuleDirectoryFn>(module, KBASE_ORDINAL_MODULE_DIRECTORY);
  f.resourceModulePath = Ordinal<KbaseResourceModulePathFn>(module, KBASE_ORDINAL_RESOURCE_MODULE_PATH);
  f.sessionCreate = Ordinal<KbaseSessionCreateFn>(module, KBASE_ORDINAL_SESSION_CREATE);
  f.sessionActForConsoleUser =
      Ordinal<KbaseSessionActForConsoleUserFn>(module, KBASE_ORDINAL_SESSION_ACT_FOR_CONSOLE_USER);
  f.askOption = Ordinal<KbaseAskOptionFn>(module, KBASE_ORDINAL_ASK_OPTION);
  f.sessionEnd = Ordinal<KbaseSessionEndFn>(module, KBASE_ORDINAL_SESSION_END);
  f.setLineHook = Ordinal<KbaseSetLineHookFn>(module, KBASE_ORDINAL_SET_LINE_HOOK);
  return f.logCreate && f.logDestroy && f.logNotice && f.logError && f.moduleDirectory &&
         f.resourceModulePath && f.sessionCreate && f.sessionActForConsoleUser && f.askOption &&
         f.sessionEnd;
}

const ClientFunctions* Bound() {
  const ClientFunctions* f = g_bound.load(std::memory_order_acquire);
  if (f || g_state.load(std::memory_order_acquire) != kNotTried) return f;
  // Several threads may get here together; the mutex lets one of them do the work, and the others
  // wait and then see its outcome.
  BindClientLibrary();
  return g_bound.load(std::memory_order_acquire);
}

// Lives from load to unload: the library is released with the component.
struct ClientLibraryLifetime {
  // Defined after the mutex, the function table and the log object, so it is destroyed before them
  // and unbinding can still use them.
  ~ClientLibraryLifetime() { UnbindClientLibrary(); }
} g_lifetime;

}  // namespace

bool ClientLibraryPath(const char* dllName, wchar_t* path, DWORD chars) {
  if (!dllName || !path || chars == 0) return false;
  path[0] = 0;
  std::string base = BaseName(dllName);
  if (!IsClientLibraryName(base)) return false;
  std::wstring folder;
  if (!ClientLibraryFolder(folder)) return false;
  // The base name has already matched an ASCII name, so widening it character by character is
  // exact. The requested directory and extension are dropped: D:\x\kbase70u.ocx leads to
  // kbase70u.dll in the installed folder.
  std::wstring file = folder + L"\\" + std::wstring(base.begin(), base.end()) + L".dll";
  // The added one is the terminator: with MAX_PATH at 260, a path of 259 characters passes and one
  // of 260 is refused.
  if (file.size() + 1 > MAX_PATH || file.size() + 1 > chars) return false;  // never a cut path
  std::memcpy(path, file.c_str(), (file.size() + 1) * sizeof(wchar_t));
  return true;
}

HMODULE FindClientLibrary(const char* dllName) {
  wchar_t path[MAX_PATH];
  if (!ClientLibraryPath(dllName, path, MAX_PATH)) return nullptr;
  // With a full path this flag makes the loader look for the library's own dependencies in the
  // library's folder instead of the application's.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool BindClientLibrary() {
  std::lock_guard<std::mutex> lock(g_bindMutex);
  int state = g_state.load(std::memory_order_acquire);
  if (state != kNotTried) return state == kBound;
  // The client library is never taken from the default search (application folder, current
  // folder, PATH): only from the folder it is installed in.
  OwnedModule module(FindClientLibrary("Kbase70U.dll"));
  // Resolved into a local first, so a failed try leaves g_functions untouched.
  ClientFunctions functions;
  if (!module || !ResolveFunctions(module.Get(), functions)) {
    g_state.store(kFailed, std::memory_order_release);
    return false;
  }
  module.Release();  // held by the bound functions until UnbindClientLibrary
  g_functions = functions;
  // The log object is made before g_bound is published, so a thread that sees the table can log at
  // once.
  g_functions.logCreate(&g_log, L"Hivora");
  g_bound.store(&g_functions, std::memory_order_release);
  g_state.store(kBound, std::memory_order_release);
  return true;
}

void UnbindClientLibrary() {
  std::lock_guard<std::mutex> lock(g_bindMutex);
  // The pointer is withdrawn first so that later calls no longer pick up the table. The log object
  // must go before FreeLibrary, because logDestroy is code inside the library.
  const ClientFunctions* f = g_bound.exchange(nullptr, std::memory_order_acq_rel);
  if (f) {
    f->logDestroy(&g_log);
    FreeLibrary(f->module);
  }
  // Reset after a failed try as well, which is what permits another attempt.
  g_state.store(kNotTried, std::memory_order_release);
}

HMODULE ClientLibraryModule() {
  const ClientFunctions* f = Bound();
  return f ? f->module : nullptr;
}

bool ClientModuleDirectory(HMODULE module, wchar_t* directory, DWORD chars) {
  const ClientFunctions* f = Bound();
  return f && f->moduleDirectory(module, directory, chars) != FALSE;
}

DWORD ClientResourceModulePath(const wchar_t* directory, const wchar_t* fileName, wchar_t* path,
                               DWORD chars) {
  const ClientFunctions* f = Bound();
  if (!f) return KBASE_PATH_NOT_FOUND;
  DWORD result = KBASE_PATH_NOT_FOUND;
  f->resourceModulePath(directory, fileName, path, chars, &result);
  return result;
}

// The text is passed as an argument of a fixed format, so a percent sign in it is written as it
// stands.
void ClientLogLine(int level, const wchar_t* text) {
  const ClientFunctions* f = Bound();
  if (!f) return;
  (level == KBASE_LOG_ERROR ? f->logError : f->logNotice)(&g_log, L"%s", text);
}

bool ClientSetLineHook(KbaseLineHook hook, void* context) {
  const ClientFunctions* f = Bound();
  if (!f || !f->setLineHook) return false;
  f->setLineHook(hook, context);
  return true;
}

void ClientSessionCreate(KbaseSessionContext* context) {
  if (!context) return;
  const ClientFunctions* f = Bound();
  if (f) {
    f->sessionCreate(context);
  } else {
    // A zeroed context has size 0, which KbaseSessionActForConsoleUser rejects, so it keeps
    // answering no even if the library is bound later.
    std::memset(context, 0, sizeof(*context));
  }
}

bool ClientSessionActForConsoleUser(KbaseSessionContext* context) {
  const ClientFunctions* f = Bound();
  return f && context && f->sessionActForConsoleUser(context) != FALSE;
}

bool ClientAskOption(DWORD number) {
  const ClientFunctions* f = Bound();
  return f && f->askOption(number) != FALSE;
}

void ClientSessionEnd(KbaseSessionContext* context) {
  const ClientFunctions* f = Bound();
  if (f && context) f->sessionEnd(context);
}

}  // namespace hivora
