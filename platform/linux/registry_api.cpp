// The Reg* functions of the Win32 API over the machine's RegistryStore.
//
// Handles: an HKEY is either one of the predefined roots (served by the current registry) or an
// entry of a handle table, encoded as (generation << 32 | slot << 4), so that a closed or made-up
// handle is recognised and answered with ERROR_INVALID_HANDLE instead of being dereferenced.
// A handle keeps its store alive and counts on its key, so a key deleted while open answers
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
#include "registry_store.h"

namespace hv {
namespace {

using Key = RegistryStore::Key;

struct KeyHandle {
  std::shared_ptr<RegistryStore> store;
  Key* key = nullptr;      // the key, or the user part of a classes key
  Key* machine = nullptr;  // the machine part of a classes key
  bool classes = false;
  REGSAM access = 0;
  // A key that exists only because machine defaults live at or below it: its full path, spelled
  // as it was opened.
  std::u16string virtualPath;
};

// Slots hold their handle objects and are never freed, so looking up a made-up or stale HKEY
// reads only memory of the table. Each thread keeps a few free slots of its own, so opening and
// closing keys takes no lock in the common case.
class HandleTable {
 public:
  static constexpr uint32_t kChunkSize = 1024;
  static constexpr uint32_t kMaxChunks = 16384;

  // A free slot's handle object, not yet visible to Find; null when the table is full.
  KeyHandle* Reserve(uint32_t* index) {
    Stash& stash = LocalStash();
    if (stash.count > 0) {
      *index = stash.slots[--stash.count];
    } else {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        *index = free_.back();
        free_.pop_back();
      } else {
        if (used_ / kChunkSize >= kMaxChunks) return nullptr;
        if (!chunks_[used_ / kChunkSize].load(std::memory_order_acquire))
          chunks_[used_ / kChunkSize].store(new Slot[kChunkSize], std::memory_order_release);
        *index = used_++;
      }
    }
    return &SlotAt(*index).handle;
  }

  // Makes a reserved slot findable and returns its HKEY.
  HKEY Publish(uint32_t index) {
    Slot& slot = SlotAt(index);
    const uint64_t generation = slot.generation.load(std::memory_order_relaxed);
    slot.live.store(true, std::memory_order_release);
    open_.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>((generation << 32) | (uint64_t(index + 1) << 4)));
  }

  KeyHandle* Find(HKEY key) const {
    Slot* slot = Locate(key);
    return slot && slot->live.load(std::memory_order_acquire) ? &slot->handle : nullptr;
  }

  // Takes a handle out of use: the HKEY stops being found at once. The caller cleans the handle
  // object and then gives the slot back with Recycle.
  KeyHandle* Remove(HKEY key, uint32_t* index) {
    Slot* slot = Locate(key);
    if (!slot || !slot->live.exchange(false, std::memory_order_acq_rel)) return nullptr;
    open_.fetch_sub(1, std::memory_order_relaxed);
    uint32_t next = slot->generation.load(std::memory_order_relaxed) + 1;
    if (next >= 0x7FFFFFFF) next = 1;
    slot->generation.store(next, std::memory_order_release);
    *index = IndexOf(key);
    return &slot->handle;
  }

  // Handles published and not yet removed.
  size_t OpenCount() const { return open_.load(std::memory_order_relaxed); }

  void Recycle(uint32_t index) {
    Stash& stash = LocalStash();
    if (stash.count < Stash::kCapacity) {
      stash.slots[stash.count++] = index;
      return;
    }
    std::lock_guard lock(mutex_);
    free_.push_back(index);
  }

 private:
  struct Slot {
    std::atomic<uint32_t> generation{1};
    std::atomic<bool> live{false};
    KeyHandle handle;
  };
  struct Stash {
    static constexpr uint32_t kCapacity = 64;
    uint32_t count = 0;
    uint32_t slots[kCapacity];
    HandleTable* table = nullptr;
    ~Stash() {
      if (!table) return;
      std::lock_guard lock(table->mutex_);
      table->free_.insert(table->free_.end(), slots, slots + count);
    }
  };

  Stash& LocalStash() {
    thread_local Stash stash;
    stash.table = this;
    return stash;
  }

  static uint32_t IndexOf(HKEY key) {
    const uint64_t v = reinterpret_cast<uintptr_t>(key);
    return static_cast<uint32_t>(((v >> 4) & 0x0FFFFFFF) - 1);
  }

  Slot& SlotAt(uint32_t index) const {
    return chunks_[index / kChunkSize].load(std::memory_order_acquire)[index % kChunkSize];
  }

  Slot* Locate(HKEY key) const {
    const uint64_t v = reinterpret_cast<uintptr_t>(key);
    if ((v & 0xF) != 0) return nullptr;
    const uint64_t slotNumber = (v >> 4) & 0x0FFFFFFF;
    const uint64_t generation = v >> 32;
    if (slotNumber == 0 || generation == 0 || generation >= 0x7FFFFFFF) return nullptr;
    const uint32_t index = static_cast<uint32_t>(slotNumber - 1);
    if (index / kChunkSize >= kMaxChunks) return nullptr;
    Slot* chunk = chunks_[index / kChunkSize].load(std::memory_order_acquire);
    if (!chunk) return nullptr;
    Slot* slot = &chunk[index % kChunkSize];
    if (slot->generation.load(std::memory_order_acquire) != generation) return nullptr;
    return slot;
  }

  mutable std::mutex mutex_;
  std::atomic<Slot*> chunks_[kMaxChunks] = {};
  std::vector<uint32_t> free_;
  uint32_t used_ = 0;
  std::atomic<size_t> open_{0};
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // lives to the end: handles may be closed late
  return *table;
}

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
  std::shared_ptr<RegistryStore> storeRef;  // held for predefined roots
  RegistryStore* store = nullptr;
  KeyHandle* handle = nullptr;
  Predefined predefined = Predefined::None;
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

LSTATUS Resolve(HKEY hkey, Target& target) {
  target.predefined = PredefinedOf(hkey);
  if (target.predefined != Predefined::None) {
    target.storeRef = CurrentRegistry();
    target.store = target.storeRef.get();
    return ERROR_SUCCESS;
  }
  if (!hkey) return ERROR_INVALID_HANDLE;
  target.handle = Handles().Find(hkey);
  if (!target.handle) return ERROR_INVALID_HANDLE;
  target.store = target.handle->store.get();
  return ERROR_SUCCESS;
}

// Locked: the view of the target's key, or ERROR_KEY_DELETED.
LSTATUS BaseView(const Target& target, View& view) {
  RegistryStore& store = *target.store;
  switch (target.predefined) {
    case Predefined::ClassesRoot: {
      const ClassesKey root = ClassesRootKey(store);
      view.key = root.user;
      view.machine = root.machine;
      view.classes = true;
      return ERROR_SUCCESS;
    }
    case Predefined::CurrentUser: view.key = store.RootKey(RegistryStore::Root::CurrentUser); return ERROR_SUCCESS;
    case Predefined::LocalMachine: view.key = store.RootKey(RegistryStore::Root::LocalMachine); return ERROR_SUCCESS;
    case Predefined::Users: view.key = store.RootKey(RegistryStore::Root::Users); return ERROR_SUCCESS;
    case Predefined::CurrentConfig: view.key = store.RootKey(RegistryStore::Root::CurrentConfig); return ERROR_SUCCESS;
    case Predefined::None: break;
  }
  const KeyHandle& h = *target.handle;
  view.classes = h.classes;
  view.virtualPath = &h.virtualPath;
  if (view.IsVirtual()) return ERROR_SUCCESS;
  view.key = h.key && !RegistryStore::IsDeleted(h.key) ? h.key : nullptr;
  view.machine = h.machine && !RegistryStore::IsDeleted(h.machine) ? h.machine : nullptr;
  if (!view.key && !view.machine) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Read access to the key a handle names: the handle resolved, the store's reader lock held for
// as long as the access lives, and the key's view.
struct ReadAccess {
  Target target;
  std::shared_lock<RegistryLock> lock;
  View view;
};

LSTATUS OpenForRead(HKEY hkey, ReadAccess& access) {
  if (LSTATUS s = Resolve(hkey, access.target)) return s;
  access.lock = std::shared_lock<RegistryLock>(access.target.store->Mutex());
  return BaseView(access.target, access.view);
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ;
}


// A name from the caller as UTF-16 units, without a heap allocation for the usual sizes.
class NameUnits {
 public:
  explicit NameUnits(const wchar_t* text) {
    size_t n = 0;
    if (text) {
      // One pass for the usual name: short, and every character one unit.
      for (; text[n]; ++n) {
        const uint32_t c = static_cast<uint32_t>(text[n]);
        if (n == kInline || c > 0xFFFF) {
          while (text[n]) ++n;
          heap_ = ToRegUnits(text, n);
          view_ = heap_;
          return;
        }
        inline_[n] = static_cast<char16_t>(c);
      }
    }
    view_ = RegUnits(inline_, n);
  }
  explicit NameUnits(std::u16string units) : heap_(std::move(units)), view_(heap_) {}
  NameUnits(const NameUnits&) = delete;
  RegUnits View() const { return view_; }

 private:
  static constexpr size_t kInline = 260;
  char16_t inline_[kInline];
  std::u16string heap_;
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
bool LastEnumeratedMatches(const RegistryStore& store, const View& base, RegUnits path, ClassesKey* child) {
  const LastEnumerated& last = t_lastEnumerated;
  if (last.parent != base.key || last.parentMachine != base.machine || last.storeId != store.Id() ||
      last.version != store.StructureVersion())
    return false;
  const Key* named = last.child.user ? last.child.user : last.child.machine;
  if (!named || !(RegistryStore::KeyName(named) == path)) return false;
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
const RegistryStore::Value* FindValueFast(const RegistryStore& store, const Key* key, RegUnits name) {
  const LastValue& last = t_lastValue;
  if (last.key == key && last.storeId == store.Id()) {
    const RegistryStore::Value* v = RegistryStore::ValueAt(key, last.index);
    if (v && RegistryStore::ValueName(v) == name) return v;
  }
  return store.FindValue(key, name);
}

// Locked: opens `path` below `base`. `virtualPath` receives the path of a key that only machine
// defaults answer for.
LSTATUS OpenView(const RegistryStore& store, const View& base, RegUnits path, View& out, std::u16string& virtualPath) {
  out = View();
  out.classes = base.classes;
  ClassesKey remembered;
  if (!base.IsVirtual() && LastEnumeratedMatches(store, base, path, &remembered)) {
    out.key = base.classes ? remembered.user : remembered.ValueKey();
    out.machine = base.classes ? remembered.machine : nullptr;
    return ERROR_SUCCESS;
  }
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

HKEY NewHandle(const Target& target, const View& view, const std::u16string& virtualPath, REGSAM access) {
  uint32_t index;
  KeyHandle* handle = Handles().Reserve(&index);
  if (!handle) return nullptr;  // too many open keys
  handle->store = target.handle ? target.handle->store : target.storeRef;
  handle->key = view.key;
  handle->machine = view.machine;
  handle->classes = view.classes;
  handle->access = access;
  handle->virtualPath = virtualPath;
  if (handle->key) RegistryStore::AddHandle(handle->key);
  if (handle->machine) RegistryStore::AddHandle(handle->machine);
  return Handles().Publish(index);
}

void CopyName(const RegName& name, wchar_t* out) {
  for (uint32_t i = 0; i < name.length; ++i) out[i] = static_cast<wchar_t>(name.Unit(i));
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

// Hands stored data to a caller: size only, ERROR_MORE_DATA with the size needed, or the data.
LSTATUS CopyOutData(DWORD type, const uint8_t* bytes, uint32_t size, LPBYTE data, LPDWORD dataSize, bool ansi) {
  if (ansi && IsStringType(type)) {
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
    if (size) std::memcpy(data, bytes, size);
  } else {
    const uint32_t whole = size / 2;
    for (uint32_t i = 0; i < whole; ++i) {
      const WCHAR c = static_cast<WCHAR>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      std::memcpy(data + i * sizeof(WCHAR), &c, sizeof(WCHAR));
    }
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

LSTATUS OpenKey(HKEY hkey, RegUnits path, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Target target;
  if (LSTATUS s = Resolve(hkey, target)) return s;
  if (target.predefined != Predefined::None && path.empty()) {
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

LSTATUS QueryValue(HKEY hkey, RegUnits name, LPDWORD type, LPBYTE data, LPDWORD dataSize, bool ansi) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  ReadAccess access;
  if (LSTATUS s = OpenForRead(hkey, access)) return s;
  RegistryStore& store = *access.target.store;
  const View& view = access.view;
  Key* key = view.IsVirtual() ? nullptr : view.ValueKey();
  if (const RegistryStore::Value* value = key ? FindValueFast(store, key, name) : nullptr) {
    if (type) *type = RegistryStore::ValueType(value);
    return CopyOutData(RegistryStore::ValueType(value), RegistryStore::ValueData(value),
                       RegistryStore::ValueSize(value), data, dataSize, ansi);
  }
  if (store.HasMachineDefaults()) {
    const std::u16string upperName = Upper(name);
    const std::u16string upperPath = Upper(PathOfView(store, view));
    if (const RegistryStore::DefaultValue* d = store.FindMachineDefault(upperPath, upperName)) {
      if (type) *type = d->type;
      return CopyOutData(d->type, d->data.data(), static_cast<uint32_t>(d->data.size()), data, dataSize, ansi);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Locked (unique): the key values are written to, made real when needed.
Key* WritableValueKey(RegistryStore& store, const Target& target, View& view) {
  if (view.IsVirtual()) {
    Key* key = Materialize(store, *view.virtualPath);
    if (key && target.handle) {
      target.handle->key = key;
      RegistryStore::AddHandle(key);
      target.handle->virtualPath.clear();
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

size_t OpenKeyHandleCount() { return Handles().OpenCount(); }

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
  return OpenKey(key, NameUnits(subkey).View(), access, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, NameUnits(AnsiToUnits(subkey)).View(), access, result);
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
  if (LSTATUS s = OpenForRead(hkey, access)) return s;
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
  if (LSTATUS s = OpenForRead(hkey, access)) return s;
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
  return QueryValue(key, NameUnits(name).View(), type, data, dataSize, false);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  return QueryValue(key, NameUnits(AnsiToUnits(name)).View(), type, data, dataSize, true);
}

LSTATUS RegQueryInfoKeyW(HKEY hkey, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWrite) {
  ReadAccess access;
  if (LSTATUS s = OpenForRead(hkey, access)) return s;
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
  if (PredefinedOf(hkey) != Predefined::None) return ERROR_SUCCESS;
  if (!hkey) return ERROR_INVALID_HANDLE;
  uint32_t index;
  KeyHandle* handle = Handles().Remove(hkey, &index);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->key) handle->store->ReleaseHandle(handle->key);
  if (handle->machine) handle->store->ReleaseHandle(handle->machine);
  handle->store.reset();
  handle->key = handle->machine = nullptr;
  handle->virtualPath.clear();
  Handles().Recycle(index);
  return ERROR_SUCCESS;
}

}  // extern "C"
