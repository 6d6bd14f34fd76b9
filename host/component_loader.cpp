/*
 * Obtains the scan engine and keeps a directly loaded library mapped for the life of the loader.
 * CreateEngine chooses the way: on Linux the library itself, on Windows COM activation, the
 * library, or the first and then the second. Direct loading ends in CreateFromClassObject, which
 * goes from the exported DllGetClassObject through a class factory to the engine. Only direct
 * loading sets library_, so after plain COM activation the destructor has nothing to unload. On
 * Windows an ApartmentScope must exist before COM activation and outlast the engine.
 */
#include "component_loader.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include "json_writer.h"

namespace hivora::host {

// The cast to unsigned makes a negative failure code print as its 32-bit pattern: E_POINTER gives
// "0x80004003", ten characters that fit the buffer with their terminator.
std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

namespace {

bool CreateFromClassObject(DllGetClassObjectFn getClassObject, ComRef<IVexRS>& engine, std::string& error) {
  ComRef<IClassFactory> factory;
  HRESULT hr = getClassObject(CLSID_CoVexRS, IID_IClassFactory, factory.PutVoid());
  // A success code with a null pointer counts as a failure too, so the factory call below has an
  // object to work on.
  if (FAILED(hr) || !factory) {
    // The component refuses to run in safe mode; say so rather than leave a bare code.
    int safeMode = GetSystemMetrics(SM_CLEANBOOT);
    // SM_CLEANBOOT is 0 after a normal start, 1 in safe mode and 2 in safe mode with networking.
    if (safeMode != 0) {
      error = std::string("the machine is started in safe mode") + (safeMode == 2 ? " with networking" : "") +
              ", and the component does not run in safe mode (DllGetClassObject: " + HresultText(hr) +
              "); restart in normal mode to scan";
    } else {
      error = "the component refused its class object (DllGetClassObject: " + HresultText(hr) + ")";
    }
    return false;
  }
  hr = factory->CreateInstance(nullptr, IID_IVexRS, engine.PutVoid());
  if (FAILED(hr) || !engine) {
    error = "the component could not create the engine (CreateInstance: " + HresultText(hr) + ")";
    // A caller that gets false finds the reference empty, whatever the failed call left in it.
    engine.Reset();
    return false;
  }
  return true;
}

}  // namespace

#ifdef _WIN32

std::string ExecutableDirectory() {
  wchar_t path[32768];
  // The size is counted in characters, not bytes. A failed call returns 0, which leaves the text
  // empty and the result ".".
  DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
  std::wstring text(path, length);
  size_t slash = text.find_last_of(L"\\/");
  return WideToUtf8(slash == std::wstring::npos ? std::wstring(L".") : text.substr(0, slash));
}

// Stays in UTF-16 for LoadLibraryW; C:\tools\hivora.exe gives C:\tools.
static std::wstring ExecutableDirectoryW() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
  std::wstring text(path, length);
  size_t slash = text.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : text.substr(0, slash);
}

ComponentLoader::~ComponentLoader() {
  if (library_ == nullptr) return;
  auto module = static_cast<HMODULE>(library_);
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  // S_FALSE means the library still has objects or locks in use. It then stays mapped, since
  // freeing it would leave their code pointers dangling. A library without the export is freed at
  // once.
  if (canUnload == nullptr || canUnload() == S_OK) FreeLibrary(module);
}

// Goes from ProgID to CLSID to engine. notRegistered tells an absent class from one that is
// registered but fails; CreateEngine uses it to decide whether the COM error belongs in the final
// message.
bool ComponentLoader::CreateFromRegisteredClass(ComRef<IVexRS>& engine, std::string& error, bool& notRegistered) {
  notRegistered = false;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(kVersionIndependentProgId, &clsid);
  // The version-independent ProgID carries only CurVer, which not every COM runtime follows
  // (Wine's does not): the current version's ProgID names the class itself.
  if (FAILED(hr)) hr = CLSIDFromProgID(kProgId, &clsid);
  if (FAILED(hr)) {
    notRegistered = true;
    error = "the class Hivora.Hivora is not registered (CLSIDFromProgID: " + HresultText(hr) +
            "); register it with regsvr32 hivora.dll";
    return false;
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVexRS, engine.PutVoid());
  if (FAILED(hr) || !engine) {
    // A ProgID can resolve while its CLSID has no usable server entry; that counts as not
    // registered as well.
    notRegistered = hr == REGDB_E_CLASSNOTREG;
    error = "CoCreateInstance of Hivora.Hivora failed: " + HresultText(hr);
    engine.Reset();
    return false;
  }
  usedCom_ = true;
  return true;
}

bool ComponentLoader::CreateFromLibrary(ComRef<IVexRS>& engine, std::string& error) {
  // With a full path LoadLibraryW takes exactly this file instead of searching the DLL directories
  // for a bare name.
  std::wstring path = ExecutableDirectoryW() + L"\\hivora.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + WideToUtf8(path) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Stored before the export is looked up, so the destructor also handles the module when a later
  // step fails.
  library_ = module;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    error = WideToUtf8(path) + " exports no DllGetClassObject";
    return false;
  }
  usedCom_ = false;
  return CreateFromClassObject(getClassObject, engine, error);
}

// Dll tries only the library and Com only the registered class; Auto tries the class first and
// falls back to the library.
bool ComponentLoader::CreateEngine(const HostOptions& options, ComRef<IVexRS>& engine, std::string& error) {
  if (options.activation == Activation::Dll) return CreateFromLibrary(engine, error);
  bool notRegistered = false;
  if (CreateFromRegisteredClass(engine, error, notRegistered)) return true;
  if (options.activation == Activation::Com) return false;
  // Not registered (or registered but unusable): the library beside the executable. Once it
  // loads, the failed first way is no error of this run.
  std::string comError = error;
  if (CreateFromLibrary(engine, error)) {
    error.clear();
    return true;
  }
  // For a class that is merely not registered, the library's error stands alone. If the class was
  // there but failed, both messages are joined by "; ", the COM one first.
  if (!notRegistered) error = comError + "; " + error;
  return false;
}

ApartmentScope::ApartmentScope(Apartment apartment) {
  DWORD model = apartment == Apartment::SingleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  HRESULT hr = CoInitializeEx(nullptr, model);
  result_ = hr;
  // S_FALSE, for a thread already initialized in the same model, is a success too and needs its
  // own CoUninitialize. RPC_E_CHANGED_MODE is a failure, and then the destructor must not undo an
  // initialization made elsewhere.
  ok_ = SUCCEEDED(hr);
  joined_ = ok_;
}

ApartmentScope::~ApartmentScope() {
  if (joined_) CoUninitialize();
}

#else  // Linux

std::string ExecutableDirectory() {
  char path[PATH_MAX + 1];
  // readlink writes no terminating zero, so the text is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return ".";
  std::string text(path, static_cast<size_t>(length));
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  // An executable directly under the root keeps "/" as its directory; otherwise /opt/bin/hivora
  // gives /opt/bin.
  return slash == 0 ? "/" : text.substr(0, slash);
}

ComponentLoader::~ComponentLoader() {
  if (library_ == nullptr) return;
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(library_, "DllCanUnloadNow"));
  // Same rule as on Windows: the library stays mapped while it reports objects in use.
  if (canUnload == nullptr || canUnload() == S_OK) dlclose(library_);
}

// Beside the executable in a build tree, in ../lib/hivora in an installed tree.
std::string ComponentLibraryPath() {
  const std::string directory = ExecutableDirectory();
  std::string beside = directory + "/libhivora.so";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  std::string installed = directory + "/../lib/hivora/libhivora.so";
  if (access(installed.c_str(), F_OK) == 0) return installed;
  // With neither file present the path beside the executable is returned, so the load fails with a
  // message that names it.
  return beside;
}

bool ComponentLoader::CreateFromLibrary(ComRef<IVexRS>& engine, std::string& error) {
  std::string path = ComponentLibraryPath();
  // RTLD_NOW resolves the undefined symbols here, so a missing function fails the load rather than
  // a later call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
  // later.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* reason = dlerror();
    error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library_, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    error = path + " exports no DllGetClassObject";
    return false;
  }
  usedCom_ = false;
  return CreateFromClassObject(getClassObject, engine, error);
}

// Linux has no class registration to go through: the library is always loaded directly.
bool ComponentLoader::CreateEngine(const HostOptions&, ComRef<IVexRS>& engine, std::string& error) {
  return CreateFromLibrary(engine, error);
}

// There is no apartment to join here: Ok() stays true and Result() 0 from the member initializers.
ApartmentScope::ApartmentScope(Apartment) {}
ApartmentScope::~ApartmentScope() = default;

#endif

}  // namespace hivora::host
