// SearchPathW over the machine's drives, in the documented Windows order: the application's
// directory (the install folder, where the host program lives), the system directory, the
// 16-bit system directory, the Windows directory, the current directory, then PATH. With
// SafeProcessSearchMode set to 0 (HKLM\System\CurrentControlSet\Control\Session Manager) the
// current directory comes right after the application's directory.
#include "path_resolution.h"
#include "modules.h"

namespace hv {

namespace {

bool SafeSearchMode() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return true;
  }
  DWORD value = 1, type = 0, size = sizeof(value);
  LSTATUS status = RegQueryValueExW(key, L"SafeProcessSearchMode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status != ERROR_SUCCESS || type != REG_DWORD || value != 0;
}

std::vector<std::wstring> SplitPathList(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    while (!item.empty() && item.back() == L' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

bool HasExtension(std::wstring_view name) {
  size_t sep = name.find_last_of(L"\\/");
  std::wstring_view file = sep == std::wstring_view::npos ? name : name.substr(sep + 1);
  return file.find(L'.') != std::wstring_view::npos;
}

// Whether `text` names an object (a file when `filesOnly`); `found` is its normalised path then,
// and unspecified otherwise.
bool Exists(const Machine& machine, const wchar_t* text, std::wstring& found, bool filesOnly = false) {
  ResolvedPath resolved;
  if (ResolveTextMode(machine, text, resolved, &found) != 0) return false;
  return !filesOnly || !S_ISDIR(resolved.st.st_mode);
}

}  // namespace

std::vector<std::wstring> StandardSearchDirectories(const Machine& machine) {
  std::vector<std::wstring> directories{kInstallFolder};
  bool safe = SafeSearchMode();
  if (!safe) directories.push_back(machine.currentDirectory);
  directories.push_back(machine.systemDirectory);
  directories.push_back(machine.windowsDirectory + L"\\System");
  directories.push_back(machine.windowsDirectory);
  if (safe) directories.push_back(machine.currentDirectory);
  for (std::wstring& d : PathDirectories(machine)) directories.push_back(std::move(d));
  return directories;
}

std::vector<std::wstring> PathDirectories(const Machine& machine) {
  const std::wstring* path = machine.Environment(L"PATH");
  return path ? SplitPathList(*path) : std::vector<std::wstring>();
}

}  // namespace hv

using namespace hv;

extern "C" DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength, LPWSTR buffer,
                             LPWSTR* filePart) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto machine = CurrentMachine();
  // The default extension is added only to a name that has none.
  std::wstring withExtension;
  std::wstring_view name(fileName);
  if (extension && *extension && !HasExtension(name)) {
    withExtension.assign(name).append(extension);
    name = withExtension;
  }

  std::wstring found;
  bool ok = false;
  std::wstring_view view(name);
  bool relativeToCurrent = view.substr(0, 2) == L".\\" || view.substr(0, 2) == L"./" ||
                           view.substr(0, 3) == L"..\\" || view.substr(0, 3) == L"../";
  // A name with a path is looked up where it says, with the default extension and, failing
  // that, as given when it names a file: an existing program without extension
  // (C:\Docs\trail) is found, a folder of that name is not.
  const bool withPath = IsAbsoluteWindowsPath(name) || (!name.empty() && (name[0] == L'\\' || name[0] == L'/')) ||
                        (name.size() >= 2 && name[1] == L':');
  if (withPath) {
    ok = Exists(*machine, name.data(), found) || (name != fileName && Exists(*machine, fileName, found, true));
  } else if (relativeToCurrent) {
    const std::wstring prefix = machine->currentDirectory + L"\\";
    ok = Exists(*machine, (prefix + std::wstring(name)).c_str(), found) ||
         (name != fileName && Exists(*machine, (prefix + fileName).c_str(), found, true));
  } else {
    std::vector<std::wstring> directories = path ? SplitPathList(path) : StandardSearchDirectories(*machine);
    for (const std::wstring& directory : directories) {
      std::wstring candidate = directory;
      if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
      candidate += name;
      if (Exists(*machine, candidate.c_str(), found)) {
        ok = true;
        break;
      }
    }
  }
  if (!ok) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  DWORD result = CopyTextOut(found, buffer, bufferLength);
  if (result == found.size() && filePart) {
    size_t sep = found.find_last_of(L'\\');
    *filePart = buffer + (sep == std::wstring::npos ? 0 : sep + 1);
  }
  return result;
}
