/*
 * Turns module names into handles and handles into functions, paths and strings. A handle is the
 * address of a record in one process-wide table, and the entry points take the table's recursive
 * lock before they look at it. Loading splits the name, tries the built-in modules, then searches
 * the machine's directories and hands the file to the data or shared loader. Shared and data
 * records count their loads and are destroyed when FreeLibrary brings the count to zero, after
 * which their handle no longer resolves.
 */
#include "modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "path_resolution.h"

namespace hv {

namespace {

// The record's address doubles as the HMODULE, so a record must not move while it is in the table;
// that is why the table holds unique_ptrs and not records.
struct Module {
  enum class Kind { Host, Builtin, Shared, Data };
  Kind kind = Kind::Host;
  std::wstring windowsPath;
  // For shared libraries this is the identity: two names that resolve to one canonical host file
  // share a record.
  std::string hostPath;
  const BuiltinModule* builtin = nullptr;
  void* library = nullptr;
  // Counted for shared and data modules. It stays 0 for the host, the built-ins and pinned
  // records, which FreeLibrary leaves alone.
  int references = 0;
  bool pinned = false;  // found already loaded by GetModuleHandleW: never unloaded by us
  StringTable strings;
};

using DllEntry = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// One table for every module. The lock is recursive because a library's DllMain, run under
// it as under the Windows loader lock, may itself call module functions.
struct ModuleTable {
  std::recursive_mutex mutex;
  Module host;
  std::vector<std::unique_ptr<Module>> builtins;
  std::vector<std::unique_ptr<Module>> loaded;

  // Built-ins get a record even when this machine lacks them. Presence is asked at lookup, so it
  // follows the current machine and not the one at start-up.
  ModuleTable() {
    for (const BuiltinModule& b : BuiltinModules()) {
      auto m = std::make_unique<Module>();
      m->kind = Module::Kind::Builtin;
      m->builtin = &b;
      builtins.push_back(std::move(m));
    }
  }

  // Compares addresses and does not dereference the handle, so a freed or foreign one simply gives
  // null. A null handle means the host program; callers that must refuse null test for it first.
  Module* Find(HMODULE handle) {
    if (!handle) return &host;
    auto* wanted = reinterpret_cast<Module*>(handle);
    if (wanted == &host) return &host;
    for (auto& m : builtins) {
      if (m.get() == wanted) return m.get();
    }
    for (auto& m : loaded) {
      if (m.get() == wanted) return m.get();
    }
    return nullptr;
  }

  // Destroys the record, so pointers to it and texts handed out from its string table end here.
  void Remove(Module* module) {
    loaded.erase(std::remove_if(loaded.begin(), loaded.end(), [&](const auto& m) { return m.get() == module; }),
                 loaded.end());
  }
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable();  // outlives static destructors of the libraries
  return *table;
}

HMODULE HandleOf(Module* m) { return reinterpret_cast<HMODULE>(m); }

struct ModuleName {
  std::wstring directory;  // as given, empty for a bare name
  std::wstring file;       // with ".dll" added when it had no extension
  std::wstring stem;       // without a ".dll" extension
};

// "C:\x\Foo" gives directory "C:\x\", file "Foo.dll" and stem "Foo". "foo." gives "foo" for both
// file and stem, and "foo.drv" keeps its extension in both.
ModuleName SplitModuleName(std::wstring_view name) {
  ModuleName out;
  size_t sep = name.find_last_of(L"\\/");
  if (sep != std::wstring_view::npos) out.directory = std::wstring(name.substr(0, sep + 1));
  out.file = std::wstring(sep == std::wstring_view::npos ? name : name.substr(sep + 1));
  while (!out.file.empty() && out.file.back() == L' ') out.file.pop_back();
  if (!out.file.empty() && out.file.back() == L'.') {
    out.file.pop_back();  // a trailing dot: the name has no extension and gets none
  } else if (out.file.find(L'.') == std::wstring::npos) {
    out.file += L".dll";
  }
  out.stem = out.file;
  // The test for more than 4 characters keeps a file named just ".dll" from ending up with an
  // empty stem.
  if (out.stem.size() > 4 && NamesEqualNoCase(out.stem.substr(out.stem.size() - 4), L".dll")) {
    out.stem.resize(out.stem.size() - 4);
  }
  return out;
}

// Compares the normalized texts without regard to case; a path that can't be normalized equals
// nothing. GetModuleHandleW also passes whole file paths through it.
bool SameDirectory(const Machine& machine, const std::wstring& a, const std::wstring& b) {
  WindowsPath pa, pb;
  return NormalizePath(machine, a, pa) == PathFault::None && NormalizePath(machine, b, pb) == PathFault::None &&
         NamesEqualNoCase(pa.Text(), pb.Text());
}

// Finds a file for the module on the machine: in the given directory, or along the standard
// search order. A library X.dll is the host's libX.so (or X.so, or the name itself).
bool LocateModule(const Machine& machine, const ModuleName& name, bool dataFile, std::wstring& windowsPath,
                  std::string& hostPath) {
  // For Foo.dll the order is libFoo.so, Foo.so, Foo.dll. A data file is looked up under its own
  // name alone, since a host library would have no resources to offer.
  std::vector<std::wstring> candidates;
  if (!dataFile) {
    candidates.push_back(L"lib" + name.stem + L".so");
    candidates.push_back(name.stem + L".so");
  }
  candidates.push_back(name.file);
  std::vector<std::wstring> directories =
      name.directory.empty() ? StandardSearchDirectories(machine) : std::vector<std::wstring>{name.directory};
  // Directories form the outer loop, so a less preferred spelling in an early directory wins over
  // libX.so in a later one.
  for (const std::wstring& directory : directories) {
    std::wstring prefix = directory;
    if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
    for (const std::wstring& candidate : candidates) {
      WindowsPath path;
      ResolvedPath resolved;
      if (ResolveText(machine, (prefix + candidate).c_str(), path, resolved) != 0 || !S_ISREG(resolved.st.st_mode)) {
        continue;
      }
      char canonical[PATH_MAX];
      // Links are resolved so that LoadSharedModule can recognise a library by comparing paths. If
      // realpath fails, the resolved path is used as it is.
      hostPath = realpath(resolved.host.c_str(), canonical) ? canonical : resolved.host;
      // The module's name as its file spells it: libX.so and X.so show as X.dll.
      std::wstring onDisk = HostToWide(resolved.host.substr(resolved.host.rfind('/') + 1));
      // "lib" and ".so" take 6 characters. libFoo.so has 9, so 3 are kept from offset 3, giving
      // Foo.dll.
      if (!dataFile && &candidate == &candidates[0] && onDisk.size() > 6) {
        onDisk = onDisk.substr(3, onDisk.size() - 6) + L".dll";
      } else if (!dataFile && &candidate == &candidates[1] && onDisk.size() > 3) {
        onDisk = onDisk.substr(0, onDisk.size() - 3) + L".dll";
      }
      path.parts.back() = onDisk;
      windowsPath = path.Text();
      return true;
    }
  }
  return false;
}

// Makes a new record with its own count on each call, even for a file already loaded. The mapping
// ends with this function; what remains are the strings copied into the record.
HMODULE LoadDataModule(ModuleTable& table, const std::wstring& windowsPath, const std::string& hostPath) {
  MappedFile file(hostPath);
  if (!file.ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto module = std::make_unique<Module>();
  module->kind = Module::Kind::Data;
  module->windowsPath = windowsPath;
  module->hostPath = hostPath;
  module->references = 1;
  // The text header decides the format. A file that carries it but doesn't parse fails with
  // ERROR_BAD_FORMAT and is not tried as a PE image.
  if (IsStringTableFile(file.data(), file.size())) {
    if (!ParseStringTable(file.data(), file.size(), module->strings)) {
      SetLastError(ERROR_BAD_FORMAT);
      return nullptr;
    }
  } else if (!ReadPeStringTable(file.data(), file.size(), module->strings)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  table.loaded.push_back(std::move(module));
  return HandleOf(table.loaded.back().get());
}

// Returns the existing record for a host file already in the table and raises its count; DllMain
// runs on the first load, not on later ones.
HMODULE LoadSharedModule(ModuleTable& table, const std::wstring& windowsPath, const std::string& hostPath) {
  for (auto& m : table.loaded) {
    if (m->kind == Module::Kind::Shared && m->hostPath == hostPath) {
      if (m->pinned) {
        // Known so far only by GetModuleHandleW: from now on it is counted like any load.
        void* library = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
          SetLastError(ERROR_BAD_EXE_FORMAT);
          return nullptr;
        }
        m->library = library;
        m->pinned = false;
        // The increment below then makes the count 1, so one FreeLibrary matches this load.
        m->references = 0;
      }
      ++m->references;
      return HandleOf(m.get());
    }
  }
  void* library = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto module = std::make_unique<Module>();
  module->kind = Module::Kind::Shared;
  module->windowsPath = windowsPath;
  module->hostPath = hostPath;
  module->library = library;
  module->references = 1;
  // The raw pointer stays good after the move below, because moving a unique_ptr leaves the record
  // where it is.
  Module* m = module.get();
  // The record must be in the table before DllMain runs, as DllMain may pass its own handle to
  // GetProcAddress or GetModuleFileNameW.
  table.loaded.push_back(std::move(module));
  // As on Windows, a library's DllMain runs when it is loaded and when it is freed.
  if (auto entry = reinterpret_cast<DllEntry>(dlsym(library, "DllMain"))) {
    // When DllMain refuses, the load is undone: the record goes first, then the library, and the
    // caller gets no handle.
    if (!entry(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_ATTACH, nullptr)) {
      table.Remove(m);
      dlclose(library);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return HandleOf(m);
}

// Host and built-in paths are computed on request; shared and data modules keep the path found
// when they were loaded.
std::wstring ModulePath(const Machine& machine, const Module& m) {
  switch (m.kind) {
    case Module::Kind::Host:
      return HostProgramPath();
    case Module::Kind::Builtin:
      return machine.systemDirectory + L"\\" + m.builtin->fileName;
    default:
      return m.windowsPath;
  }
}

}  // namespace

// Computed once from the name of the running executable: /opt/bin/scan becomes scan.exe in
// kInstallFolder. If the link can't be read, the name is host.exe.
std::wstring HostProgramPath() {
  static const std::wstring path = [] {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string name = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("host");
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::wstring wide = HostToWide(name);
    if (wide.size() < 4 || !NamesEqualNoCase(wide.substr(wide.size() - 4), L".exe")) wide += L".exe";
    return std::wstring(kInstallFolder) + L"\\" + wide;
  }();
  return path;
}

// isModule tells an unknown handle from a module without that id, both of which return null. The
// text belongs to the module and lasts until the module is freed.
const std::wstring* ModuleString(HMODULE handle, UINT id, bool& isModule) {
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  Module* m = table.Find(handle);
  isModule = m != nullptr;
  if (!m) return nullptr;
  auto it = m->strings.find(id);
  return it == m->strings.end() ? nullptr : &it->second;
}

}  // namespace hv

using namespace hv;

extern "C" {

// The second parameter is ignored. Built-ins are matched before the disk is searched, so a host
// file of the same name does not replace one when a bare name is asked for.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto machine = CurrentMachine();
  bool dataFile = (flags & (LOAD_LIBRARY_AS_DATAFILE | 0x20 | 0x40)) != 0;  // also AS_IMAGE_RESOURCE, DATAFILE_EXCLUSIVE
  ModuleName name = SplitModuleName(fileName);
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  // A path outside the system directory skips the built-ins, so a program can load its own copy of
  // a system DLL. Data loads skip them because a built-in has no file contents.
  if (!dataFile && (name.directory.empty() || SameDirectory(*machine, name.directory, machine->systemDirectory))) {
    for (auto& m : table.builtins) {
      if (!NamesEqualNoCase(name.file, m->builtin->fileName)) continue;
      // A built-in this machine lacks ends the search at once; a file of that name elsewhere is
      // not considered.
      if (m->builtin->presentOn && !m->builtin->presentOn(*machine)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      return HandleOf(m.get());
    }
  }
  std::wstring windowsPath;
  std::string hostPath;
  if (!LocateModule(*machine, name, dataFile, windowsPath, hostPath)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return dataFile ? LoadDataModule(table, windowsPath, hostPath) : LoadSharedModule(table, windowsPath, hostPath);
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  Module* m = table.Find(handle);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (!procName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Values below 65536 are ordinals and not addresses, and must not be read as a string. Ordinal 0
  // looks like null and was refused above.
  bool byOrdinal = IS_INTRESOURCE(procName);
  FARPROC found = nullptr;
  switch (m->kind) {
    case Module::Kind::Builtin:
      if (!byOrdinal) {
        for (const BuiltinExport& e : m->builtin->exports) {
          if (std::strcmp(e.name, procName) == 0) found = e.function;
        }
      }
      break;
    case Module::Kind::Shared: {
      // Shared libraries offer ordinals under made-up symbol names: ordinal 12 is looked up as
      // hv_ordinal_12.
      std::string symbol = byOrdinal ? "hv_ordinal_" + std::to_string(reinterpret_cast<uintptr_t>(procName)) : procName;
      found = dlsym(m->library, symbol.c_str());
      break;
    }
    case Module::Kind::Host:
      // Searches the process's global symbols. Libraries opened here with RTLD_LOCAL are not among
      // them and need their own handle.
      if (!byOrdinal) found = dlsym(RTLD_DEFAULT, procName);
      break;
    case Module::Kind::Data:
      break;
  }
  if (!found) SetLastError(ERROR_PROC_NOT_FOUND);
  return found;
}

// Null is refused here because Find would take it for the host.
BOOL FreeLibrary(HMODULE handle) {
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  Module* m = handle ? table.Find(handle) : nullptr;
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->kind == Module::Kind::Host || m->kind == Module::Kind::Builtin || m->pinned) return TRUE;
  if (--m->references > 0) return TRUE;
  if (m->kind == Module::Kind::Shared) {
    // The detach call must come before dlclose, which may unmap DllMain. The record is still in
    // the table, so DllMain can use its handle.
    if (auto entry = reinterpret_cast<DllEntry>(dlsym(m->library, "DllMain"))) {
      entry(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_DETACH, nullptr);
    }
    dlclose(m->library);
  }
  table.Remove(m);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE handle, LPWSTR buffer, DWORD size) {
  std::wstring path;
  {
    ModuleTable& table = Modules();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    Module* m = table.Find(handle);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // Copied under the lock, so the module may be freed while the caller's buffer is filled.
    path = ModulePath(*CurrentMachine(), *m);
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Needs room for the terminator. A path of 10 characters with size 11 returns 10; with size 10
  // it is cut to 9 characters plus terminator, and returns 10 with an error set.
  if (path.size() < size) {
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
  }
  std::copy(path.begin(), path.begin() + (size - 1), buffer);
  buffer[size - 1] = L'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// Looks at loaded libraries, then built-ins, then the disk, and raises no count, so the caller
// owes no FreeLibrary for the handle.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (!moduleName) return HandleOf(&table.host);
  auto machine = CurrentMachine();
  ModuleName name = SplitModuleName(moduleName);
  for (auto& m : table.loaded) {
    // Data modules are skipped: a file loaded for its resources does not count as a loaded
    // library.
    if (m->kind != Module::Kind::Shared) continue;
    bool match = name.directory.empty() ? NamesEqualNoCase(SplitModuleName(m->windowsPath).file, name.file)
                                        : SameDirectory(*machine, name.directory + name.file, m->windowsPath);
    if (match) return HandleOf(m.get());
  }
  if (name.directory.empty() || SameDirectory(*machine, name.directory, machine->systemDirectory)) {
    for (auto& m : table.builtins) {
      if (NamesEqualNoCase(name.file, m->builtin->fileName) &&
          (!m->builtin->presentOn || m->builtin->presentOn(*machine))) {
        return HandleOf(m.get());
      }
    }
  }
  // A library the process linked or loaded by other means: known once it is looked up.
  std::wstring windowsPath;
  std::string hostPath;
  if (LocateModule(*machine, name, false, windowsPath, hostPath)) {
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so nothing is
    // loaded by asking. DllMain is not called for it either.
    if (void* library = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      auto module = std::make_unique<Module>();
      module->kind = Module::Kind::Shared;
      module->windowsPath = windowsPath;
      module->hostPath = hostPath;
      module->library = library;
      module->pinned = true;
      table.loaded.push_back(std::move(module));
      return HandleOf(table.loaded.back().get());
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // extern "C"

// No thread notifications are ever sent, so there is nothing to turn off.
extern "C" BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }
