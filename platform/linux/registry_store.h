// The registry of the Linux platform layer: a tree of keys per root, each key with its subkeys
// kept sorted as Windows hives keep them (ordinal order of the upper-cased UTF-16 names) and its
// values in creation order. Names and data are stored as the UTF-16 units and raw bytes that
// were written; the Reg* functions (registry_api.cpp) convert to and from wchar_t.
//
// Nodes live in an arena of size classes: a key with three small values costs well under 200
// bytes. Names are stored as bytes when every unit is below 0x100, else as 16-bit units.
//
// Locking: Mutex() guards the whole tree. Functions marked "locked" expect the caller to hold
// it (shared to read, unique to write); the others take it themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hvplatform/win32.h"
#include "registry_lock.h"

namespace hv {

using RegUnits = std::u16string_view;

// A stored name: `length` units, held as bytes (narrow) or as little-endian 16-bit units.
struct RegName {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  bool wide = false;

  char16_t Unit(uint32_t i) const {
    if (!wide) return bytes[i];
    uint16_t u;
    std::memcpy(&u, bytes + 2 * i, 2);
    return u;
  }
  std::u16string ToUnits() const;
  // Exact equality of units (no case folding).
  bool operator==(RegUnits other) const {
    if (other.size() != length) return false;
    if (!wide) {
      for (uint32_t i = 0; i < length; ++i)
        if (bytes[i] != other[i]) return false;
      return true;
    }
    for (uint32_t i = 0; i < length; ++i)
      if (Unit(i) != other[i]) return false;
    return true;
  }
};

// Orders names as the registry does; < 0, 0, > 0.
int CompareRegNames(const RegName& a, RegUnits b);
int CompareRegNames(RegUnits a, RegUnits b);
int CompareRegNames(const RegName& a, const RegName& b);
bool RegNamesEqual(RegUnits a, RegUnits b);

// Windows limits on name lengths, in units.
constexpr uint32_t kMaxKeyNameLength = 255;
constexpr uint32_t kMaxValueNameLength = 16383;
// Keys nest at most this many levels below a root.
constexpr uint32_t kMaxKeyDepth = 512;

class RegistryStore {
 public:
  enum class Root : uint8_t { LocalMachine, CurrentUser, Users, CurrentConfig };
  static constexpr int kRootCount = 4;

  // Node layout (defined below the class).
  struct Key;
  struct Value;
  struct ChildTable;
  struct ValueTable;

  RegistryStore();
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  RegistryLock& Mutex() const { return mutex_; }

  // ---- Keys (locked) ----
  Key* RootKey(Root root) const { return roots_[static_cast<int>(root)]; }
  // The root a live key belongs to, or -1 for a deleted key.
  int RootOf(const Key* key) const;
  static Key* Parent(const Key* key);
  static RegName KeyName(const Key* key);
  static bool IsDeleted(const Key* key);
  static uint32_t ChildCount(const Key* key);
  static Key* ChildAt(const Key* key, uint32_t index);
  Key* FindChild(const Key* key, RegUnits name) const;
  // Follows a backslash-separated path; empty components are skipped. Null when missing.
  Key* FindPath(const Key* key, RegUnits path) const;
  // Finds or creates the child; `created` tells which. Null when the name is too long or empty.
  Key* CreateChild(Key* key, RegUnits name, bool* created);
  // Creates the missing keys of a path. Null when a component is too long.
  Key* CreatePath(Key* key, RegUnits path, bool* created);
  // Removes a key and everything below it. Keys an open handle names stay allocated, marked
  // deleted and emptied, until no handle names them (FreeUnheldDeletedKeys). Roots are never
  // removed (their contents are).
  void DeleteTree(Key* key);
  // Takes the lock itself: frees the deleted keys that no open handle names any more. Called
  // when a handle on a deleted key closes.
  void FreeUnheldDeletedKeys();

  // ---- Lifetime: open handles keep their store alive (registry_handles.cpp) ----
  // Adds `count` holds. The first hold needs `owner`, a shared pointer to this store, which the
  // store then keeps until the last hold goes; false when there is none.
  bool Pin(uint64_t count, const std::shared_ptr<RegistryStore>* owner);
  // Drops `count` holds; the last may destroy the store.
  void Unpin(uint64_t count);

  // A bulk load (an import), under the lock for writing for its whole life: a name that comes
  // out of order into a key of many subkeys is appended, and each such key is sorted once when
  // the load ends, so that loading costs O(n log n) in any order instead of moving the subkeys
  // on every insert. Nested loads join the outer one.
  class BulkLoad {
   public:
    static constexpr uint32_t kSortLater = 64;  // smaller keys insert in place
    explicit BulkLoad(RegistryStore& store);
    ~BulkLoad();
    BulkLoad(const BulkLoad&) = delete;
    BulkLoad& operator=(const BulkLoad&) = delete;

   private:
    RegistryStore& store_;
    bool owner_ = false;
  };

  // Full path of a key, e.g. u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X".
  std::u16string PathOf(const Key* key) const;
  // Changes whenever any key gains or loses a subkey; enumeration cursors check it.
  // Unique for the life of the process: tells stores apart even when one reuses another's address.
  uint64_t Id() const { return id_; }
  uint64_t StructureVersion() const { return structureVersion_.load(std::memory_order_acquire); }

  // ---- Values (locked) ----
  static uint32_t ValueCount(const Key* key);
  static const Value* ValueAt(const Key* key, uint32_t index);
  const Value* FindValue(const Key* key, RegUnits name) const;
  static RegName ValueName(const Value* value);
  static DWORD ValueType(const Value* value);
  static uint32_t ValueSize(const Value* value);
  static const uint8_t* ValueData(const Value* value);
  // Replaces a value in place (keeping its position) or appends it. False when the name is too long.
  bool SetValue(Key* key, RegUnits name, DWORD type, const void* data, size_t size);
  bool DeleteValue(Key* key, RegUnits name);

  // ---- Values the machine answers when the store lacks them (never enumerated or exported) ----
  void SetMachineDefaultValue(const wchar_t* fullKeyPath, const wchar_t* valueName, DWORD type,
                              const std::wstring& text);
  struct DefaultValue {
    std::u16string keyPath;   // upper-cased, long root name, no trailing separator
    std::u16string name;      // upper-cased
    DWORD type;
    std::vector<uint8_t> data;
  };
  bool HasMachineDefaults() const { return !defaults_.empty(); }
  // Locked. `upperKeyPath` and `upperName` as DefaultValue holds them.
  const DefaultValue* FindMachineDefault(RegUnits upperKeyPath, RegUnits upperName) const;
  // Locked. True when some default value lives at or below this upper-cased key path.
  bool IsMachineDefaultKey(RegUnits upperKeyPath) const;

  // ---- Statistics ----
  size_t BytesInUse() const;

 private:
  struct Arena;
  struct BulkIndex;

  Key* NewKey(Key* parent, RegUnits name);
  void FreeKey(Key* key);
  void FreeKeyStorage(Key* key);
  void InsertChild(Key* parent, uint32_t position, Key* child);
  void RemoveChild(Key* parent, Key* child);
  uint32_t LowerBoundChild(const Key* key, RegUnits name, bool* found) const;
  int32_t FindValueIndex(const Key* key, RegUnits name) const;
  static void RemoveFromIndex(ValueTable* table, uint32_t index, uint32_t hash);
  static void RebuildValueIndex(ValueTable* table);
  Value* NewValue(RegUnits name, DWORD type, const void* data, size_t size);
  void FreeValue(Value* value);
  void DetachTree(Key* key);

  // Locked (unique): the deleted keys among `keys` that no open handle names.
  void FreeUnheld(std::vector<Key*>& keys);

  mutable RegistryLock mutex_;
  const uint64_t id_;
  std::unique_ptr<Arena> arena_;
  Key* roots_[kRootCount];
  std::atomic<uint64_t> structureVersion_{0};
  std::vector<DefaultValue> defaults_;
  BulkIndex* bulk_ = nullptr;  // during a bulk load
  std::vector<Key*> deletedButHeld_;  // deleted keys an open handle named when they went
  std::mutex pinMutex_;
  uint64_t pins_ = 0;
  std::shared_ptr<RegistryStore> pinnedSelf_;  // set while pins_ > 0
};

// Locked (unique): the keys of `store` that open handles name, sorted by address.
void CollectKeysHeldByHandles(const RegistryStore& store, std::vector<const RegistryStore::Key*>& held);


// ---- Node layout, in the header so that walks inline the accessors ----
namespace reg_layout {
constexpr uint16_t kWideName = 0x8000;
constexpr uint32_t kIndexThreshold = 8;  // value tables above this capacity keep a hash index
// Key::flags: the key's subkeys were appended out of order by a bulk load and await sorting.
constexpr uint32_t kChildrenUnsorted = 1;
inline uint32_t NameBytes(uint16_t info) { return (info & kWideName) ? 2u * (info & ~kWideName) : (info & ~kWideName); }
}  // namespace reg_layout

struct RegistryStore::Key {
  Key* parent;
  ChildTable* children;
  ValueTable* values;
  uint32_t flags;
  uint16_t nameInfo;
  uint8_t deleted;
  uint8_t rootIndex;  // 0..3 for roots, 0xFF otherwise
  uint8_t* Name() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Name() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

struct RegistryStore::ChildTable {
  uint32_t count;
  uint32_t capacity;
  Key** Items() { return reinterpret_cast<Key**>(this + 1); }
  static size_t Bytes(uint32_t capacity) { return sizeof(ChildTable) + capacity * sizeof(Key*); }
};

struct RegistryStore::Value {
  // Laid out by hand: 4 bytes size, 4 bytes type, 2 bytes name info, then name, then data.
  static constexpr size_t kHeader = 10;
  uint8_t raw[kHeader];
  uint32_t Size() const { uint32_t v; std::memcpy(&v, raw, 4); return v; }
  uint32_t Type() const { uint32_t v; std::memcpy(&v, raw + 4, 4); return v; }
  uint16_t NameInfo() const { uint16_t v; std::memcpy(&v, raw + 8, 2); return v; }
  const uint8_t* Name() const { return raw + kHeader; }
  const uint8_t* Data() const { return raw + kHeader + reg_layout::NameBytes(NameInfo()); }
  size_t Bytes() const { return kHeader + reg_layout::NameBytes(NameInfo()) + Size(); }
};

struct RegistryStore::ValueTable {
  uint32_t count;
  uint32_t capacity;
  Value** Items() { return reinterpret_cast<Value**>(this + 1); }
  // Present when capacity > reg_layout::kIndexThreshold: an open-addressing table of
  // SlotCount(capacity) slots, each the position + 1 of a value (0: free), placed by the hash of
  // its upper-cased name. Finding a name and adding one cost O(1), whatever order names come in.
  uint32_t* Slots() { return reinterpret_cast<uint32_t*>(Items() + capacity); }
  bool Indexed() const { return capacity > reg_layout::kIndexThreshold; }
  // At most half the slots are in use.
  static uint32_t SlotCount(uint32_t capacity) {
    uint32_t n = 16;
    while (n < 2 * capacity) n *= 2;
    return n;
  }
  static size_t Bytes(uint32_t capacity) {
    return sizeof(ValueTable) + capacity * sizeof(Value*) +
           (capacity > reg_layout::kIndexThreshold ? SlotCount(capacity) * sizeof(uint32_t) : 0);
  }
};


inline RegistryStore::Key* RegistryStore::Parent(const Key* key) { return key->parent; }
inline RegName RegistryStore::KeyName(const Key* key) {
  return RegName{key->Name(), static_cast<uint32_t>(key->nameInfo & ~reg_layout::kWideName),
                 (key->nameInfo & reg_layout::kWideName) != 0};
}
inline bool RegistryStore::IsDeleted(const Key* key) { return key->deleted != 0; }
inline uint32_t RegistryStore::ChildCount(const Key* key) { return key->children ? key->children->count : 0; }
inline RegistryStore::Key* RegistryStore::ChildAt(const Key* key, uint32_t index) {
  if (!key->children || index >= key->children->count) return nullptr;
  return key->children->Items()[index];
}
inline uint32_t RegistryStore::ValueCount(const Key* key) { return key->values ? key->values->count : 0; }
inline const RegistryStore::Value* RegistryStore::ValueAt(const Key* key, uint32_t index) {
  if (!key->values || index >= key->values->count) return nullptr;
  return key->values->Items()[index];
}
inline RegName RegistryStore::ValueName(const Value* value) {
  const uint16_t info = value->NameInfo();
  return RegName{value->Name(), static_cast<uint32_t>(info & ~reg_layout::kWideName),
                 (info & reg_layout::kWideName) != 0};
}
inline DWORD RegistryStore::ValueType(const Value* value) { return value->Type(); }
inline uint32_t RegistryStore::ValueSize(const Value* value) { return value->Size(); }
inline const uint8_t* RegistryStore::ValueData(const Value* value) { return value->Data(); }

// Upper-cases a name and turns the root of a full key path into its long form
// (HKLM -> HKEY_LOCAL_MACHINE). Returns false for an unknown root.
bool NormalizeFullKeyPath(RegUnits path, std::u16string& upper);
// Long root names and the short forms .reg files also use. HKEY_CLASSES_ROOT is a view
// (registry_api.cpp), so it has no Root of its own: IsClassesRoot tells it apart.
bool ParseRootName(RegUnits name, RegistryStore::Root& root, bool& isClassesRoot);
const char16_t* RootLongName(RegistryStore::Root root);

// wchar_t text (one UTF-16 unit per wchar_t; larger code points become surrogate pairs) to units.
std::u16string ToRegUnits(const wchar_t* text);
std::u16string ToRegUnits(const wchar_t* text, size_t count);

// The machine's registry, used by every Reg* function with a predefined root. An empty store
// is made on first use when none was set.
std::shared_ptr<RegistryStore> CurrentRegistry();
void SetCurrentRegistry(std::shared_ptr<RegistryStore> store);
// The same, from a copy the calling thread keeps until the machine's registry changes: no lock
// and no count per call. The thread's copy keeps a replaced store alive until its next call.
const std::shared_ptr<RegistryStore>& CurrentRegistryOfThread();

// .reg files. Import parses the whole file before changing the store, so a malformed file
// ("<file>:<line>: <what is wrong>") leaves the store as it was. Both take the store's lock
// themselves (import for writing, export for reading).
bool ImportRegFileInto(RegistryStore& store, const std::string& file, std::string& error);
// Writes the registry, or the tree of `keyPath` (null for all), as a
// "Windows Registry Editor Version 5.00" file in UTF-16LE with BOM.
bool ExportRegistryFrom(const RegistryStore& store, const std::string& file, const wchar_t* keyPath,
                        std::string& error);

}  // namespace hv
