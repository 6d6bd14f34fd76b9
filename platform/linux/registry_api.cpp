// The Reg* functions of the Win32 API over the machine's RegistryStore.
//
// Handles: an HKEY is either one of the predefined roots (served by the current registry) or a
// record of registry_handles.h holding the key it was opened on, so that a closed or made-up
// handle is recognised and answered with ERROR_INVALID_HANDLE instead of being dereferenced.
// A handle keeps its store alive and its key allocated, so a key deleted while open answers
// ERROR_KEY_DELETED until it is closed.
//
// Text: names and string data are UTF-16 units in the store and one unit per wchar_t here.
// Sizes of string data (REG_SZ, REG_EXPAND_SZ, REG_LINK, REG_MULTI_SZ) are counted in
// sizeof(WCHAR) per unit, so a buffer of N characters holds the same data as on Windows.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"
#include "reg_case_fold.h"
#include "reg_classes_view.h"
#include "registry_handles.h"
#include "registry_store.h"

namespace hv {
namespace {

using Key = RegistryStore::Key;

enum class Predefined { None, ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

Predefined PredefinedOf(HKEY key) {
  const uint64_t v = reinterpret_cast<uintptr_t>(key);
  if ((v >> 32) != 0xFFFFFFFFu && (v >> 32) != 0) return Predefined::None;
  switch (static_cast<uint32_t>(v)) {
    case 0x80000000u: return Predefined::ClassesRoot;
    case 0x80000001u: return Predefined::CurrentUser;
    case 0x80000002u: return Predefined::LocalMachine;
    case 0x80000003u: return Predefined::Users;
    case 0x80000005u: return Predefined::CurrentConfig;
    default: return Predefined::None;
  }
}

// What a call works on: the store and the key (or view) of its HKEY.
struct Target {
  RegistryStore* store = nullptr;
  KeyHandle* handle = nullptr;  // null for a predefined root
  Predefined predefined = Predefined::None;
  // For a predefined root: the thread's shared pointer to the machine's registry.
  const std::shared_ptr<RegistryStore>* owner = nullptr;
};

struct View {
  Key* key = nullptr;
  Key* machine = nullptr;
  bool classes = false;
  const std::u16string* virtualPath = nullptr;
  ClassesKey Classes() const { return ClassesKey{key, machine}; }
  bool IsVirtual() const { return virtualPath && !virtualPath->empty(); }
  // The key holding the values.
  Key* ValueKey() const { return classes ? Classes().ValueKey() : key; }
};

__attribute__((noinline)) LSTATUS ResolvePredefined(HKEY hkey, Target& target) {
  target.predefined = PredefinedOf(hkey);
  if (target.predefined == Predefined::None) return ERROR_INVALID_HANDLE;
  target.owner = &CurrentRegistryOfThread();
  target.store = target.owner->get();
  return ERROR_SUCCESS;
}

inline LSTATUS Resolve(HKEY hkey, Target& target) {
  if (KeyHandle* handle = FindKeyHandle(hkey)) {
    target.handle = handle;
    target.store = handle->Store();
    return ERROR_SUCCESS;
  }
  return ResolvePredefined(hkey, target);
}

LSTATUS PredefinedView(const Target& target, View& view);

// Locked: the view of the target's key, or ERROR_KEY_DELETED.
inline LSTATUS BaseView(const Target& target, View& view) {
  if (target.handle) {
    const KeyHandle& h = *target.handle;
    if (!h.classes && !h.virtualPath) {  // the common case: one plain key
      Key* key = h.Key();
      if (!key || RegistryStore::IsDeleted(key)) return ERROR_KEY_DELETED;
      view.key = key;
      return ERROR_SUCCESS;
    }
    view.classes = h.classes;
    if (h.virtualPath) {
      view.virtualPath = h.virtualPath.get();
      return ERROR_SUCCESS;
    }
    Key* key = h.Key();
    Key* machine = h.Machine();
    view.key = key && !RegistryStore::IsDeleted(key) ? key : nullptr;
    view.machine = machine && !RegistryStore::IsDeleted(machine) ? machine : nullptr;
    return view.key || view.machine ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  }
  return PredefinedView(target, view);
}

LSTATUS PredefinedView(const Target& target, View& view) {
  RegistryStore& store = *target.store;
  switch (target.predefined) {
    case Predefined::ClassesRoot: {
      const ClassesKey root = ClassesRootKey(store);
      view.key = root.user;
      view.machine = root.machine;
      view.classes = true;
      break;
    }
    case Predefined::CurrentUser: view.key = store.RootKey(RegistryStore::Root::CurrentUser); break;
    case Predefined::LocalMachine: view.key = store.RootKey(RegistryStore::Root::LocalMachine); break;
    case Predefined::Users: view.key = store.RootKey(RegistryStore::Root::Users); break;
    case Predefined::CurrentConfig: view.key = store.RootKey(RegistryStore::Root::CurrentConfig); break;
    case Predefined::None: break;
  }
  return ERROR_SUCCESS;
}

// Read access to the key a handle names: the handle resolved, the store's reader lock held for
// as long as the access lives, and the key's view.
class ReadAccess {
 public:
  ReadAccess() = default;
  ReadAccess(const ReadAccess&) = delete;
  ReadAccess& operator=(const ReadAccess&) = delete;
  ~ReadAccess() {
    if (locked_) target.store->Mutex().UnlockShared(slot_);
  }

  LSTATUS Open(HKEY hkey) {
    if (LSTATUS s = Resolve(hkey, target)) return s;
    slot_ = target.store->Mutex().LockShared();
    locked_ = true;
    return BaseView(target, view);
  }

  Target target;
  View view;

 private:
  std::atomic<uint32_t>* slot_ = nullptr;
  bool locked_ = false;
};

bool IsStringType(DWORD type) {
  constexpr uint32_t kStringTypes = 1u << REG_SZ | 1u << REG_EXPAND_SZ | 1u << REG_LINK | 1u << REG_MULTI_SZ;
  return type < 32 && ((kStringTypes >> type) & 1);
}


// A name from the caller, converted to UTF-16 units only when a lookup needs them (the quick
// checks against the key or value last enumerated compare the caller's text as it is), and
// without a heap allocation for the usual sizes.
class NameUnits {
 public:
  explicit NameUnits(const wchar_t* text) : text_(text ? text : L"") {}
  explicit NameUnits(std::u16string units)
      : ready_(true), heap_(std::make_unique<std::u16string>(std::move(units))), view_(*heap_) {}
  NameUnits(const NameUnits&) = delete;
  NameUnits& operator=(const NameUnits&) = delete;

  RegUnits View() {
    if (!ready_) Convert();
    return view_;
  }
  bool Empty() const { return ready_ ? view_.empty() : text_[0] == 0; }
  // Exactly the stored name, unit for unit (no case folding).
  bool Matches(const RegName& stored) const {
    if (ready_) return stored == view_;
    if (!stored.wide) {
      for (uint32_t i = 0; i < stored.length; ++i) {
        const uint32_t c = static_cast<uint32_t>(text_[i]);
        if (c == 0 || c != stored.bytes[i]) return false;
      }
    } else {
      for (uint32_t i = 0; i < stored.length; ++i) {
        const uint32_t c = static_cast<uint32_t>(text_[i]);
        if (c == 0 || c != stored.Unit(i)) return false;
      }
    }
    return text_[stored.length] == 0;
  }

 private:
  __attribute__((noinline)) void Convert() {
    size_t n = 0;
    // One pass for the usual name: short, and every character one unit.
    uint32_t beyond = 0;
    for (; n < kInline && text_[n]; ++n) {
      const uint32_t c = static_cast<uint32_t>(text_[n]);
      beyond |= c >> 16;
      inline_[n] = static_cast<char16_t>(c);
    }
    ready_ = true;
    if (beyond || (n == kInline && text_[n])) {
      while (text_[n]) ++n;
      heap_ = std::make_unique<std::u16string>(ToRegUnits(text_, n));
      view_ = *heap_;
      return;
    }
    view_ = RegUnits(inline_, n);
  }

  static constexpr size_t kInline = 260;
  const wchar_t* text_ = L"";
  bool ready_ = false;
  char16_t inline_[kInline];
  std::unique_ptr<std::u16string> heap_;  // a long name, or one with characters beyond 16 bits
  RegUnits view_;
};

// Text of the A functions, through the machine's ANSI code page.
std::u16string AnsiToUnits(const char* text) {
  if (!text || !*text) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return ToRegUnits(wide.c_str(), static_cast<size_t>(n - 1));
}

std::u16string Upper(RegUnits text) {
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = RegUpcase(text[i]);
  return out;
}

// Locked: the full path of a view key (long root name), as spelled in the store.
std::u16string PathOfView(const RegistryStore& store, const View& view) {
  if (view.IsVirtual()) return *view.virtualPath;
  Key* key = view.ValueKey();
  return key ? store.PathOf(key) : std::u16string();
}

std::u16string JoinPath(const std::u16string& base, RegUnits path) {
  std::u16string out = base;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == RegUnits::npos) end = path.size();
    if (end > start) {
      out.push_back(u'\\');
      out.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// Locked: a key by its full path with a long root name.
Key* FindByFullPath(const RegistryStore& store, RegUnits upperPath) {
  const size_t sep = upperPath.find(u'\\');
  RegistryStore::Root root;
  bool classes;
  if (!ParseRootName(upperPath.substr(0, sep), root, classes) || classes) return nullptr;
  Key* key = store.RootKey(root);
  return sep == RegUnits::npos ? key : store.FindPath(key, upperPath.substr(sep + 1));
}

// The subkey RegEnumKeyExW last answered on this thread: the scans open each subkey right after
// enumerating it, and finding it again this way skips the search among its siblings.
struct LastEnumerated {
  uint64_t storeId = 0;
  uint64_t version = 0;
  const Key* parent = nullptr;         // plain key, or the user part of a view key
  const Key* parentMachine = nullptr;  // the machine part of a view key
  ClassesKey child;
};
thread_local LastEnumerated t_lastEnumerated __attribute__((tls_model("initial-exec")));

void RememberEnumerated(const RegistryStore& store, const View& parent, ClassesKey child) {
  t_lastEnumerated = LastEnumerated{store.Id(), store.StructureVersion(), parent.key, parent.machine, child};
}

// The child of `base` named exactly `path` if it is the one last enumerated.
bool LastEnumeratedMatches(const RegistryStore& store, const View& base, const NameUnits& path, ClassesKey* child) {
  const LastEnumerated& last = t_lastEnumerated;
  if (last.parent != base.key || last.parentMachine != base.machine || last.storeId != store.Id() ||
      last.version != store.StructureVersion())
    return false;
  const Key* named = last.child.user ? last.child.user : last.child.machine;
  if (!named || !path.Matches(RegistryStore::KeyName(named))) return false;
  *child = last.child;
  return true;
}

// Likewise the value RegEnumValueW last answered: its name is then usually queried.
struct LastValue {
  uint64_t storeId = 0;
  const Key* key = nullptr;
  uint32_t index = 0;
};
thread_local LastValue t_lastValue __attribute__((tls_model("initial-exec")));

// Locked: the value of `key` named `name`, trying the one last enumerated first.
const RegistryStore::Value* FindValueFast(const RegistryStore& store, const Key* key, NameUnits& name) {
  const LastValue& last = t_lastValue;
  if (last.key == key && last.storeId == store.Id()) {
    const RegistryStore::Value* v = RegistryStore::ValueAt(key, last.index);
    if (v && name.Matches(RegistryStore::ValueName(v))) return v;
  }
  return store.FindValue(key, name.View());
}

// Locked: opens `path` below `base`. `virtualPath` receives the path of a key that only machine
// defaults answer for.
LSTATUS OpenView(const RegistryStore& store, const View& base, RegUnits path, View& out, std::u16string& virtualPath);

// The same for a caller's name, trying the subkey last enumerated first.
LSTATUS OpenView(const RegistryStore& store, const View& base, NameUnits& path, View& out, std::u16string& virtualPath) {
  ClassesKey remembered;
  if (!base.IsVirtual() && LastEnumeratedMatches(store, base, path, &remembered)) {
    out = View();
    out.classes = base.classes;
    out.key = base.classes ? remembered.user : remembered.ValueKey();
    out.machine = base.classes ? remembered.machine : nullptr;
    return ERROR_SUCCESS;
  }
  return OpenView(store, base, path.View(), out, virtualPath);
}

LSTATUS OpenView(const RegistryStore& store, const View& base, RegUnits path, View& out, std::u16string& virtualPath) {
  out = View();
  out.classes = base.classes;
  if (base.classes) {
    const ClassesKey found = FindClassesPath(store, base.Classes(), path);
    if (!found.Exists()) return ERROR_FILE_NOT_FOUND;
    out.key = found.user;
    out.machine = found.machine;
    return ERROR_SUCCESS;
  }
  if (!base.IsVirtual()) {
    out.key = store.FindPath(base.key, path);
    if (out.key) return ERROR_SUCCESS;
    if (!store.HasMachineDefaults()) return ERROR_FILE_NOT_FOUND;
  }
  const std::u16string full = JoinPath(PathOfView(store, base), path);
  const std::u16string upper = Upper(full);
  out.key = FindByFullPath(store, upper);
  if (out.key) return ERROR_SUCCESS;
  if (store.IsMachineDefaultKey(upper)) {
    virtualPath = full;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Locked (unique): makes a virtual key real, so it can hold what is written to it.
Key* Materialize(RegistryStore& store, const std::u16string& fullPath) {
  const size_t sep = fullPath.find(u'\\');
  RegistryStore::Root root;
  bool classes;
  if (!ParseRootName(RegUnits(fullPath).substr(0, sep), root, classes) || classes) return nullptr;
  Key* key = store.RootKey(root);
  return sep == std::u16string::npos ? key : store.CreatePath(key, RegUnits(fullPath).substr(sep + 1), nullptr);
}

// Locked: a new handle on `view`, or null when no handle can be made.
HKEY NewHandle(const Target& target, const View& view, const std::u16string& virtualPath, REGSAM access) {
  if (!HoldStoreForHandle(target.store, target.owner)) return nullptr;
  uint32_t slot;
  KeyHandle* handle = ReserveKeyHandle(&slot);
  if (!handle) {  // too many open keys
    ReleaseStoreForHandle(target.store);
    return nullptr;
  }
  handle->store.store(target.store, std::memory_order_relaxed);
  handle->key.store(view.key, std::memory_order_relaxed);
  handle->machine.store(view.machine, std::memory_order_relaxed);
  handle->classes = view.classes;
  handle->access = access;
  if (!virtualPath.empty()) handle->virtualPath = std::make_unique<std::u16string>(virtualPath);
  return PublishKeyHandle(slot);
}

void CopyName(const RegName& name, wchar_t* out) {
  if (name.wide) {
    for (uint32_t i = 0; i < name.length; ++i) out[i] = static_cast<wchar_t>(name.Unit(i));
  } else {
    for (uint32_t i = 0; i < name.length; ++i) out[i] = static_cast<wchar_t>(name.bytes[i]);
  }
  out[name.length] = L'\0';
}

uint32_t UnitCount(uint32_t bytes) { return (bytes + 1) / 2; }

char16_t UnitAt(const uint8_t* bytes, uint32_t size, uint32_t i) {
  const uint32_t lo = bytes[2 * i];
  const uint32_t hi = 2 * i + 1 < size ? bytes[2 * i + 1] : 0;
  return static_cast<char16_t>(lo | (hi << 8));
}

// The size data has at the W functions.
uint32_t ApiSize(DWORD type, uint32_t size) {
  if (!IsStringType(type)) return size;
  return UnitCount(size) * static_cast<uint32_t>(sizeof(WCHAR));
}

// String data for the A functions: the units in the machine's ANSI code page.
std::string StoredToAnsi(const uint8_t* bytes, uint32_t size) {
  const uint32_t units = UnitCount(size);
  if (units == 0) return {};
  std::wstring wide(units, L'\0');
  for (uint32_t i = 0; i < units; ++i) wide[i] = static_cast<WCHAR>(UnitAt(bytes, size, i));
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units), out.data(), n, nullptr, nullptr);
  return out;
}

// Stored little-endian units to the caller's WCHARs (written byte-wise: the buffer may be
// unaligned); a loop the compiler turns into vector moves.
void WidenUnits(const uint8_t* bytes, uint32_t units, LPBYTE out) {
  for (uint32_t i = 0; i < units; ++i) {
    uint16_t unit;
    std::memcpy(&unit, bytes + 2 * i, 2);
    const WCHAR c = static_cast<WCHAR>(unit);
    std::memcpy(out + i * sizeof(WCHAR), &c, sizeof(WCHAR));
  }
}

// Hands stored data to a caller: size only, ERROR_MORE_DATA with the size needed, or the data.
__attribute__((noinline)) LSTATUS CopyOutAnsi(const uint8_t* bytes, uint32_t size, LPBYTE data, LPDWORD dataSize) {
  const std::string text = StoredToAnsi(bytes, size);
  const uint32_t needed = static_cast<uint32_t>(text.size());
  if (data && *dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, text.data(), needed);
  if (dataSize) *dataSize = needed;
  return ERROR_SUCCESS;
}

// Copies bytes; the sizes most values have (a DWORD, a QWORD, a short binary) without a call.
inline void CopyBytes(LPBYTE out, const uint8_t* in, uint32_t size) {
  if (size >= 4 && size <= 16) {
    // Two overlapping halves of 4 or 8 bytes cover any size from 4 to 16.
    uint64_t head, tail;
    if (size >= 8) {
      std::memcpy(&head, in, 8);
      std::memcpy(&tail, in + size - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + size - 8, &tail, 8);
    } else {
      uint32_t h, t;
      std::memcpy(&h, in, 4);
      std::memcpy(&t, in + size - 4, 4);
      std::memcpy(out, &h, 4);
      std::memcpy(out + size - 4, &t, 4);
    }
    return;
  }
  if (size) std::memcpy(out, in, size);
}

LSTATUS CopyOutData(DWORD type, const uint8_t* bytes, uint32_t size, LPBYTE data, LPDWORD dataSize, bool ansi) {
  if (ansi && IsStringType(type)) return CopyOutAnsi(bytes, size, data, dataSize);
  const uint32_t needed = ApiSize(type, size);
  if (!data) {
    if (dataSize) *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (!IsStringType(type)) {
    CopyBytes(data, bytes, size);
  } else {
    const uint32_t whole = size / 2;
    WidenUnits(bytes, whole, data);
    if (size % 2) {
      const WCHAR c = static_cast<WCHAR>(bytes[size - 1]);  // an odd last byte, padded with zero
      std::memcpy(data + whole * sizeof(WCHAR), &c, sizeof(WCHAR));
    }
  }
  *dataSize = needed;
  return ERROR_SUCCESS;
}

// String data from a caller's wchar_t buffer to stored UTF-16 bytes; a trailing part of a
// wchar_t keeps its low bytes, so an odd byte count stays odd.
std::vector<uint8_t> StringDataToStore(const BYTE* data, DWORD size) {
  std::vector<uint8_t> out;
  const size_t whole = size / sizeof(WCHAR);
  out.reserve(whole * 2 + 2);
  for (size_t i = 0; i < whole; ++i) {
    WCHAR c;
    std::memcpy(&c, data + i * sizeof(WCHAR), sizeof(WCHAR));
    const std::u16string units = ToRegUnits(&c, 1);
    for (char16_t u : units) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  const size_t rest = std::min<size_t>(size % sizeof(WCHAR), 2);
  for (size_t i = 0; i < rest; ++i) out.push_back(data[whole * sizeof(WCHAR) + i]);
  return out;
}

LSTATUS OpenKey(HKEY hkey, NameUnits& path, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Target target;
  if (LSTATUS s = Resolve(hkey, target)) return s;
  if (target.predefined != Predefined::None && path.Empty()) {
    *result = hkey;
    return ERROR_SUCCESS;
  }
  std::shared_lock lock(target.store->Mutex());
  View base;
  if (LSTATUS s = BaseView(target, base)) return s;
  View view;
  std::u16string virtualPath;
  if (LSTATUS s = OpenView(*target.store, base, path, view, virtualPath)) return s;
  *result = NewHandle(target, view, virtualPath, access);
  return *result ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// Locked: a value the store lacks, answered from the machine's defaults.
__attribute__((noinline)) LSTATUS QueryMachineDefault(const RegistryStore& store, const View& view, RegUnits name,
                                                      LPDWORD type, LPBYTE data, LPDWORD dataSize, bool ansi) {
  const std::u16string upperName = Upper(name);
  const std::u16string upperPath = Upper(PathOfView(store, view));
  const RegistryStore::DefaultValue* d = store.FindMachineDefault(upperPath, upperName);
  if (!d) return ERROR_FILE_NOT_FOUND;
  if (type) *type = d->type;
  return CopyOutData(d->type, d->data.data(), static_cast<uint32_t>(d->data.size()), data, dataSize, ansi);
}

LSTATUS QueryValue(HKEY hkey, NameUnits& name, LPDWORD type, LPBYTE data, LPDWORD dataSize, bool ansi) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  ReadAccess access;
  if (LSTATUS s = access.Open(hkey)) return s;
  RegistryStore& store = *access.target.store;
  const View& view = access.view;
  Key* key = view.IsVirtual() ? nullptr : view.ValueKey();
  if (const RegistryStore::Value* value = key ? FindValueFast(store, key, name) : nullptr) {
    if (type) *type = RegistryStore::ValueType(value);
    return CopyOutData(RegistryStore::ValueType(value), RegistryStore::ValueData(value),
                       RegistryStore::ValueSize(value), data, dataSize, ansi);
  }
  if (store.HasMachineDefaults()) return QueryMachineDefault(store, view, name.View(), type, data, dataSize, ansi);
  return ERROR_FILE_NOT_FOUND;
}

// Locked (unique): the key values are written to, made real when needed.
Key* WritableValueKey(RegistryStore& store, const Target& target, View& view) {
  if (view.IsVirtual()) {
    Key* key = Materialize(store, *view.virtualPath);
    if (key && target.handle) {
      target.handle->key.store(key, std::memory_order_relaxed);
      target.handle->virtualPath.reset();
    }
    return key;
  }
  if (view.classes && !view.Classes().Exists()) {
    // Values on the view's root itself: the machine's classes key.
    return CreateClassesPath(store, ClassesKey{}, RegUnits(), nullptr).machine;
  }
  return view.ValueKey();
}

}  // namespace

size_t OpenKeyHandleCount() { return CountOpenKeyHandles(); }

namespace {
std::atomic<RegistryFaultHook> g_faultHook{nullptr};

// The answer of the test hook for a call on `name`; ERROR_SUCCESS when no hook is set.
LSTATUS FaultHookAnswer(RegistryCall call, LPCWSTR name) {
  RegistryFaultHook hook = g_faultHook.load();
  return hook ? hook(call, name ? name : L"") : ERROR_SUCCESS;
}
}  // namespace

void SetRegistryFaultHook(RegistryFaultHook hook) { g_faultHook.store(hook); }

}  // namespace hv

using namespace hv;

extern "C" {

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM access, PHKEY result) {
  if (LSTATUS s = FaultHookAnswer(RegistryCall::OpenKey, subkey)) return s;
  NameUnits path(subkey);
  return OpenKey(key, path, access, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM access, PHKEY result) {
  NameUnits path(AnsiToUnits(subkey));
  return OpenKey(key, path, access, result);
}

LSTATUS RegCreateKeyExW(HKEY hkey, LPCWSTR subkey, DWORD, LPWSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  if (!result || !subkey) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Target target;
  if (LSTATUS s = Resolve(hkey, target)) return s;
  const std::u16string path = ToRegUnits(subkey);
  std::unique_lock lock(target.store->Mutex());
  RegistryStore& store = *target.store;
  View base;
  if (LSTATUS s = BaseView(target, base)) return s;
  View view;
  view.classes = base.classes;
  bool created = false;
  if (base.classes) {
    const ClassesKey found = CreateClassesPath(store, base.Classes(), path, &created);
    if (!found.Exists()) return ERROR_INVALID_PARAMETER;
    view.key = found.user;
    view.machine = found.machine;
  } else {
    Key* from = base.IsVirtual() ? Materialize(store, *base.virtualPath) : base.key;
    view.key = from ? store.CreatePath(from, path, &created) : nullptr;
    if (!view.key) return ERROR_INVALID_PARAMETER;
  }
  *result = NewHandle(target, view, std::u16string(), access);
  if (!*result) return ERROR_NOT_ENOUGH_MEMORY;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hkey, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWrite) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  ReadAccess access;
  if (LSTATUS s = access.Open(hkey)) return s;
  RegistryStore& store = *access.target.store;
  const View& view = access.view;
  Key* child = nullptr;
  ClassesKey parts;
  if (view.IsVirtual()) {
    child = nullptr;
  } else if (!view.classes) {
    child = RegistryStore::ChildAt(view.key, index);
    parts.user = child;
  } else if (!view.key || !view.machine) {
    // A machine without any classes has neither side: nothing to enumerate.
    Key* side = view.key ? view.key : view.machine;
    child = side ? RegistryStore::ChildAt(side, index) : nullptr;
    (view.key ? parts.user : parts.machine) = child;
  } else {
    // Merged enumeration keeps a cursor per thread and view, so increasing indexes cost O(1).
    struct CursorSlot {
      uint64_t storeId = 0;
      uint64_t version = 0;
      Key* user = nullptr;
      Key* machine = nullptr;
      ClassesChildCursor cursor;
      uint64_t used = 0;
    };
    thread_local CursorSlot slots[8];
    thread_local uint64_t clock = 0;
    const uint64_t version = store.StructureVersion();
    CursorSlot* slot = nullptr;
    for (CursorSlot& s : slots)
      if (s.storeId == store.Id() && s.version == version && s.user == view.key && s.machine == view.machine) slot = &s;
    if (!slot) {
      slot = &slots[0];
      for (CursorSlot& s : slots)
        if (s.used < slot->used) slot = &s;
      slot->storeId = store.Id();
      slot->version = version;
      slot->user = view.key;
      slot->machine = view.machine;
      slot->cursor.Reset(view.Classes());
    }
    slot->used = ++clock;
    child = slot->cursor.Seek(index);
    parts = slot->cursor.CurrentParts();
  }
  if (!child) return ERROR_NO_MORE_ITEMS;
  RememberEnumerated(store, view, parts);
  const RegName childName = RegistryStore::KeyName(child);
  if (childName.length + 1 > *nameSize) return ERROR_MORE_DATA;
  CopyName(childName, name);
  *nameSize = childName.length;
  if (classSize) {
    if (keyClass && *classSize > 0) keyClass[0] = L'\0';
    *classSize = 0;
  }
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hkey, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  ReadAccess access;
  if (LSTATUS s = access.Open(hkey)) return s;
  RegistryStore& store = *access.target.store;
  const View& view = access.view;
  Key* key = view.IsVirtual() ? nullptr : view.ValueKey();
  const RegistryStore::Value* value = key ? RegistryStore::ValueAt(key, index) : nullptr;
  if (!value) return ERROR_NO_MORE_ITEMS;
  const RegName valueName = RegistryStore::ValueName(value);
  t_lastValue = LastValue{store.Id(), key, index};
  if (valueName.length + 1 > *nameSize) return ERROR_MORE_DATA;
  CopyName(valueName, name);
  *nameSize = valueName.length;
  const DWORD valueType = RegistryStore::ValueType(value);
  if (type) *type = valueType;
  if (!data && !dataSize) return ERROR_SUCCESS;
  return CopyOutData(valueType, RegistryStore::ValueData(value), RegistryStore::ValueSize(value), data, dataSize,
                     false);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  NameUnits units(name);
  return QueryValue(key, units, type, data, dataSize, false);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  NameUnits units(AnsiToUnits(name));
  return QueryValue(key, units, type, data, dataSize, true);
}

LSTATUS RegQueryInfoKeyW(HKEY hkey, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWrite) {
  ReadAccess access;
  if (LSTATUS s = access.Open(hkey)) return s;
  const View& view = access.view;
  DWORD childCount = 0, longestChild = 0;
  auto countChildren = [&](Key* key) {
    for (uint32_t i = 0; key && i < RegistryStore::ChildCount(key); ++i)
      longestChild = std::max<DWORD>(longestChild, RegistryStore::KeyName(RegistryStore::ChildAt(key, i)).length);
  };
  if (!view.IsVirtual()) {
    if (view.classes) {
      childCount = CountClassesChildren(view.Classes());
      countChildren(view.key);
      countChildren(view.machine);
    } else {
      childCount = RegistryStore::ChildCount(view.key);
      countChildren(view.key);
    }
  }
  DWORD valueCount = 0, longestName = 0, largestData = 0;
  if (Key* key = view.IsVirtual() ? nullptr : view.ValueKey()) {
    valueCount = RegistryStore::ValueCount(key);
    for (uint32_t i = 0; i < valueCount; ++i) {
      const RegistryStore::Value* v = RegistryStore::ValueAt(key, i);
      longestName = std::max<DWORD>(longestName, RegistryStore::ValueName(v).length);
      largestData = std::max<DWORD>(largestData,
                                    ApiSize(RegistryStore::ValueType(v), RegistryStore::ValueSize(v)));
    }
  }
  if (classSize) {
    if (keyClass && *classSize > 0) keyClass[0] = L'\0';
    *classSize = 0;
  }
  if (subKeys) *subKeys = childCount;
  if (maxSubKeyLen) *maxSubKeyLen = longestChild;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = valueCount;
  if (maxValueNameLen) *maxValueNameLen = longestName;
  if (maxValueLen) *maxValueLen = largestData;
  if (securityDescriptor) *securityDescriptor = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hkey, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  Target target;
  if (LSTATUS s = Resolve(hkey, target)) return s;
  if (LSTATUS s = FaultHookAnswer(RegistryCall::SetValue, name)) return s;
  const std::u16string valueName = ToRegUnits(name);
  if (valueName.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> converted;
  if (IsStringType(type) && data) converted = StringDataToStore(data, dataSize);
  RegistryStore& store = *target.store;
  std::unique_lock lock(store.Mutex());
  View view;
  if (LSTATUS s = BaseView(target, view)) return s;
  Key* key = WritableValueKey(store, target, view);
  if (!key) return ERROR_INVALID_PARAMETER;
  const bool ok = IsStringType(type) ? store.SetValue(key, valueName, type, converted.data(), converted.size())
                                     : store.SetValue(key, valueName, type, data, dataSize);
  return ok ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LSTATUS RegSetValueW(HKEY hkey, LPCWSTR subkey, DWORD type, LPCWSTR data, DWORD) {
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  size_t length = 0;
  while (data[length]) ++length;
  const DWORD bytes = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
  if (!subkey || !*subkey) return RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
  HKEY child = nullptr;
  if (LSTATUS s = RegCreateKeyExW(hkey, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &child, nullptr)) return s;
  const LSTATUS s = RegSetValueExW(child, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
  RegCloseKey(child);
  return s;
}

LSTATUS RegDeleteValueW(HKEY hkey, LPCWSTR name) {
  Target target;
  if (LSTATUS s = Resolve(hkey, target)) return s;
  if (LSTATUS s = FaultHookAnswer(RegistryCall::DeleteValue, name)) return s;
  RegistryStore& store = *target.store;
  std::unique_lock lock(store.Mutex());
  View view;
  if (LSTATUS s = BaseView(target, view)) return s;
  Key* key = view.IsVirtual() ? nullptr : view.ValueKey();
  if (!key || !store.DeleteValue(key, ToRegUnits(name))) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hkey, LPCWSTR subkey) {
  if (!subkey) return ERROR_INVALID_PARAMETER;
  Target target;
  if (LSTATUS s = Resolve(hkey, target)) return s;
  RegistryStore& store = *target.store;
  std::unique_lock lock(store.Mutex());
  View base;
  if (LSTATUS s = BaseView(target, base)) return s;
  View view;
  std::u16string virtualPath;
  if (LSTATUS s = OpenView(store, base, ToRegUnits(subkey), view, virtualPath)) return s;
  if (!virtualPath.empty()) return ERROR_ACCESS_DENIED;
  Key* key = view.ValueKey();
  if (!key || store.RootOf(key) < 0 || !RegistryStore::Parent(key)) return ERROR_ACCESS_DENIED;
  if (view.classes && (key == UserClassesRoot(store) || key == MachineClassesRoot(store))) return ERROR_ACCESS_DENIED;
  // As on Windows, only a key without subkeys goes; trees are removed leaf first.
  if (RegistryStore::ChildCount(key) > 0) return ERROR_ACCESS_DENIED;
  store.DeleteTree(key);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hkey) {
  KeyHandle* handle = FindKeyHandle(hkey);
  if (!handle) return PredefinedOf(hkey) != Predefined::None ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  RegistryStore* store = handle->Store();
  bool onDeletedKey = false;
  {
    std::shared_lock lock(store->Mutex());
    if (!RetireKeyHandle(handle, hkey)) return ERROR_INVALID_HANDLE;  // closed meanwhile
    Key* key = handle->Key();
    Key* machine = handle->Machine();
    onDeletedKey = (key && RegistryStore::IsDeleted(key)) || (machine && RegistryStore::IsDeleted(machine));
  }
  handle->virtualPath.reset();
  if (onDeletedKey) store->FreeUnheldDeletedKeys();
  ReleaseStoreForHandle(store);
  RecycleKeyHandle(hkey);
  return ERROR_SUCCESS;
}

}  // extern "C"
