/*
 * Keeps an in-memory registry as a tree of key nodes under four roots, with the nodes, child
 * tables and value tables carved out of one arena per store. Path functions split at backslashes
 * and go down one child at a time; a child is found by binary search, or through a hash index
 * while a bulk load has left its parent unsorted. Names compare and hash through the same upcase
 * table, so the two ways of searching agree. Deleting unlinks a subtree first, then frees its
 * keys, except those that open handles name, which wait on a list. Most tree and value functions
 * rely on the caller's lock, while pins and the current-store pointer have mutexes of their own.
 * The last part hands out the current store, cached per thread and checked by an epoch number.
 */
#include "registry_store.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

#include "reg_case_fold.h"

namespace hv {

// ---------------------------------------------------------------------------------------------
// Names

std::u16string RegName::ToUnits() const {
  std::u16string out(length, u'\0');
  for (uint32_t i = 0; i < length; ++i) out[i] = Unit(i);
  return out;
}

namespace {

// Wide is a template parameter so that the test for the storage form is made once per call and not
// once per unit.
template <bool Wide>
int CompareStored(const uint8_t* bytes, uint32_t length, RegUnits b, const char16_t* up) {
  const size_t n = std::min<size_t>(length, b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t a;
    if constexpr (Wide) {
      uint16_t u;
      std::memcpy(&u, bytes + 2 * i, 2);
      a = u;
    } else {
      a = bytes[i];
    }
    if (a == b[i]) continue;
    // Folding comes before ordering, not just before the equality test: "a" (0x61) sorts before
    // "_" (0x5F) because it counts as "A" (0x41).
    const char16_t ua = up[a], ub = up[b[i]];
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  if (length == b.size()) return 0;
  // With one name a prefix of the other, the shorter goes first: "ab" before "abc".
  return length < b.size() ? -1 : 1;
}

// The hash of a name as the registry compares names: of its upper-cased units.
template <class UnitAt>
uint32_t HashUnits(uint32_t length, UnitAt unitAt) {
  const char16_t* up = RegUpcaseTable();
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < length; ++i) {
    h ^= up[unitAt(i)];
    h *= 0x100000001b3ull;
  }
  // The tables mask off the low bits of the hash, so the high bits are folded into them here.
  return static_cast<uint32_t>(h ^ (h >> 29));
}

uint32_t HashName(RegUnits name) {
  return HashUnits(static_cast<uint32_t>(name.size()), [name](uint32_t i) { return name[i]; });
}

// Must give the same result as the overload for RegUnits: entries are placed by the hash of the
// stored name and looked up by the hash of the caller's name. The narrow case reads the bytes
// directly to spare a test per unit.
uint32_t HashName(const RegName& name) {
  if (!name.wide) return HashUnits(name.length, [&name](uint32_t i) { return char16_t(name.bytes[i]); });
  return HashUnits(name.length, [&name](uint32_t i) { return name.Unit(i); });
}

}  // namespace

int CompareRegNames(const RegName& a, RegUnits b) {
  const char16_t* up = RegUpcaseTable();
  return a.wide ? CompareStored<true>(a.bytes, a.length, b, up)
                : CompareStored<false>(a.bytes, a.length, b, up);
}

int CompareRegNames(RegUnits a, RegUnits b) {
  const char16_t* up = RegUpcaseTable();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t ua = up[a[i]], ub = up[b[i]];
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareRegNames(const RegName& a, const RegName& b) {
  const char16_t* up = RegUpcaseTable();
  const uint32_t n = std::min(a.length, b.length);
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t ca = a.Unit(i), cb = b.Unit(i);
    if (ca == cb) continue;
    const char16_t ua = up[ca], ub = up[cb];
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  if (a.length == b.length) return 0;
  return a.length < b.length ? -1 : 1;
}

bool RegNamesEqual(RegUnits a, RegUnits b) { return a.size() == b.size() && CompareRegNames(a, b) == 0; }

std::u16string ToRegUnits(const wchar_t* text, size_t count) {
  std::u16string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = static_cast<uint32_t>(text[i]);
    // U+1F600 gives 0xF600 after the subtraction, so the pair is 0xD83D, 0xDE00. Anything that is
    // not above 0xFFFF passes as one unit, lone surrogates included, and values beyond 0x10FFFF
    // are cut to their low 16 bits.
    if (c > 0xFFFF && c <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u16string ToRegUnits(const wchar_t* text) {
  // Null counts as empty text, which lets SetMachineDefaultValue take a null value name for the
  // unnamed value.
  if (!text) return {};
  size_t n = 0;
  while (text[n]) ++n;
  return ToRegUnits(text, n);
}

// ---------------------------------------------------------------------------------------------
// Arena: size classes of 8 bytes up to kSmallMax carved from large chunks, with a free list
// per class; bigger blocks come from the heap on a list the arena frees at the end.

struct RegistryStore::Arena {
  static constexpr size_t kGrain = 8;
  static constexpr size_t kSmallMax = 1024;
  static constexpr size_t kChunk = 256 * 1024;
  struct FreeBlock {
    FreeBlock* next;
  };
  // The header is exactly as large as its alignment, 16 bytes, so the memory right behind it stays
  // aligned to 16 too.
  struct alignas(16) LargeBlock {
    LargeBlock* prev;
    LargeBlock* next;
  };

  FreeBlock* free[kSmallMax / kGrain + 1] = {};
  std::vector<void*> chunks;
  uint8_t* cursor = nullptr;
  size_t left = 0;
  // A sentinel that points at itself makes the list circular, so linking and unlinking need no
  // test for an end. The neighbours hold its address, so an Arena must not be copied or moved.
  LargeBlock large{&large, &large};
  size_t inUse = 0;

  // Rounds up to a multiple of 8: 42 becomes 48, and 48 stays 48.
  static size_t Round(size_t n) { return (n + kGrain - 1) & ~(kGrain - 1); }

  void* Allocate(size_t n) {
    n = Round(n);
    inUse += n;
    if (n > kSmallMax) {
      auto* block = static_cast<LargeBlock*>(::operator new(sizeof(LargeBlock) + n));
      block->prev = &large;
      block->next = large.next;
      large.next->prev = block;
      large.next = block;
      return block + 1;
    }
    // Blocks of a class all have the same rounded size, so the first free one fits without a
    // search.
    FreeBlock*& head = free[n / kGrain];
    if (head) {
      void* p = head;
      head = head->next;
      return p;
    }
    // What is left of the previous chunk, less than the size asked for, is given up; the chunk
    // itself stays on the list for the destructor.
    if (left < n) {
      cursor = static_cast<uint8_t*>(::operator new(kChunk));
      chunks.push_back(cursor);
      left = kChunk;
    }
    void* p = cursor;
    cursor += n;
    left -= n;
    return p;
  }

  // The size decides both the free list and whether a LargeBlock header lies in front, so it has
  // to round to the same value as in Allocate. Small blocks go back to their class and are reused
  // last in, first out; their chunk is not released before the arena goes.
  void Free(void* p, size_t n) {
    if (!p) return;
    n = Round(n);
    inUse -= n;
    if (n > kSmallMax) {
      auto* block = static_cast<LargeBlock*>(p) - 1;
      block->prev->next = block->next;
      block->next->prev = block->prev;
      ::operator delete(block);
      return;
    }
    auto* f = static_cast<FreeBlock*>(p);
    f->next = free[n / kGrain];
    free[n / kGrain] = f;
  }

  ~Arena() {
    for (void* c : chunks) ::operator delete(c);
    for (LargeBlock* b = large.next; b != &large;) {
      LargeBlock* next = b->next;
      ::operator delete(b);
      b = next;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Bulk loads: keys whose subkeys came out of order, with a hash index of their children by
// upper-cased name until they are sorted.

struct RegistryStore::BulkIndex {
  struct Children {
    std::vector<Key*> slots;  // open addressing; a power of two, at most half in use
    uint32_t count = 0;
  };
  RegistryStore& store;
  std::unordered_map<const Key*, Children> unsorted;

  // Needs at least one free slot or the probe would not end; Add sees to that by keeping half of
  // them free.
  static void Place(Children& c, Key* child) {
    const size_t mask = c.slots.size() - 1;
    size_t at = HashName(KeyName(child)) & mask;
    while (c.slots[at]) at = (at + 1) & mask;
    c.slots[at] = child;
  }

  void Add(const Key* key, Key* child) {
    Children& c = unsorted[key];
    // Grows before the table would be more than half full: the first child makes 64 slots, which
    // hold 32 children, and the 33rd doubles them to 128. The mask changes with the size, so the
    // old children are placed anew.
    if (2 * (c.count + 1) > c.slots.size()) {
      std::vector<Key*> old = std::move(c.slots);
      c.slots.assign(std::max<size_t>(64, 2 * old.size()), nullptr);
      for (Key* k : old)
        if (k) Place(c, k);
    }
    Place(c, child);
    ++c.count;
  }

  // Marks a key unsorted and indexes the children it has.
  void Track(Key* key) {
    key->flags |= reg_layout::kChildrenUnsorted;
    for (uint32_t i = 0; i < ChildCount(key); ++i) Add(key, ChildAt(key, i));
  }

  Key* Find(const Key* key, RegUnits name) const {
    const auto it = unsorted.find(key);
    if (it == unsorted.end()) return nullptr;
    const Children& c = it->second;
    const size_t mask = c.slots.size() - 1;
    // Ends at the first free slot. That is sound because children are not taken out one by one:
    // RemoveChild sorts the key first and so drops its whole index.
    for (size_t at = HashName(name) & mask; c.slots[at]; at = (at + 1) & mask) {
      const RegName candidate = KeyName(c.slots[at]);
      if (candidate.length == name.size() && CompareRegNames(candidate, name) == 0) return c.slots[at];
    }
    return nullptr;
  }

  // Has to run before the key's memory is freed, or the map would keep a dangling pointer that
  // SortAll later follows.
  void Forget(Key* key) {
    unsorted.erase(key);
    key->flags &= ~reg_layout::kChildrenUnsorted;
  }

  // Puts a key's subkeys in registry order; no two have the same name (the index saw to that).
  void Sort(Key* key) {
    if (key->children) {
      Key** items = key->children->Items();
      std::sort(items, items + key->children->count,
                [](const Key* a, const Key* b) { return CompareRegNames(KeyName(a), KeyName(b)) < 0; });
    }
    Forget(key);
    // Sorting moves children to other positions, so enumeration cursors must notice it just like
    // an insert.
    store.structureVersion_.fetch_add(1, std::memory_order_acq_rel);
  }

  // Sort erases the entry it has handled, so the loop takes the first entry afresh each round and
  // holds no iterator across the call.
  void SortAll() {
    while (!unsorted.empty()) Sort(const_cast<Key*>(unsorted.begin()->first));
  }
};

// ---------------------------------------------------------------------------------------------
// Nodes

namespace {


// Decides the storage form for the whole name: one unit above 0xFF makes all of it wide. An empty
// name is narrow.
bool FitsNarrow(RegUnits name) {
  for (char16_t c : name)
    if (c > 0xFF) return false;
  return true;
}


void StoreName(uint8_t* out, RegUnits name, bool wide) {
  if (wide) {
    for (size_t i = 0; i < name.size(); ++i) {
      const uint16_t u = name[i];
      std::memcpy(out + 2 * i, &u, 2);
    }
  } else {
    for (size_t i = 0; i < name.size(); ++i) out[i] = static_cast<uint8_t>(name[i]);
  }
}

// Capacities run 0, 1, 2, 3, 4, 6, 9, 13. Growth by half alone would be stuck at 0 and 1, and the
// single steps keep keys with few entries small.
uint32_t GrowCapacity(uint32_t cap) { return cap < 4 ? cap + 1 : cap + cap / 2; }
}  // namespace

// Three pointers take 24 bytes and the small fields 8. The name starts right behind the node, so
// any padding would cost memory in every key.
static_assert(sizeof(RegistryStore::Key) == 32, "key node layout");

namespace {
std::atomic<uint64_t> g_nextStoreId{1};
}

// Roots are made with NewKey directly because CreateChild refuses empty names. They have no
// parent, and their rootIndex is what RootOf and PathOf look for at the top of a chain.
RegistryStore::RegistryStore() : id_(g_nextStoreId.fetch_add(1)), arena_(std::make_unique<Arena>()) {
  for (int i = 0; i < kRootCount; ++i) {
    roots_[i] = NewKey(nullptr, RegUnits());
    roots_[i]->rootIndex = static_cast<uint8_t>(i);
  }
}

// Defined here and not in the header because unique_ptr needs the complete Arena type to delete
// it.
RegistryStore::~RegistryStore() = default;  // the arena owns every node

// Makes the node but does not enter it in the parent's table; that is InsertChild's part. Every
// field is set by hand since the arena returns raw, possibly reused memory.
RegistryStore::Key* RegistryStore::NewKey(Key* parent, RegUnits name) {
  const bool wide = !FitsNarrow(name);
  // The length shares 16 bits with the wide flag, so it must stay below 0x8000, which both name
  // limits ensure. A wide name of 5 units gives 0x8005 and takes 10 bytes, so the key asks for 42
  // and occupies 48.
  const uint16_t info = static_cast<uint16_t>(name.size() | (wide ? reg_layout::kWideName : 0));
  void* mem = arena_->Allocate(sizeof(Key) + reg_layout::NameBytes(info));
  Key* key = static_cast<Key*>(mem);
  key->parent = parent;
  key->children = nullptr;
  key->values = nullptr;
  key->flags = 0;
  key->nameInfo = info;
  key->deleted = 0;
  key->rootIndex = 0xFF;
  StoreName(key->Name(), name, wide);
  return key;
}

// Empties a key but leaves the node and its name, so that an open handle can still point at it.
// The child keys themselves are not freed: the caller must have collected them already. Pointers
// and flag are cleared, so FreeKey can run over the same key later.
void RegistryStore::FreeKeyStorage(Key* key) {
  if (key->flags & reg_layout::kChildrenUnsorted) bulk_->Forget(key);
  if (key->values) {
    for (uint32_t i = 0; i < key->values->count; ++i) FreeValue(key->values->Items()[i]);
    arena_->Free(key->values, ValueTable::Bytes(key->values->capacity));
    key->values = nullptr;
  }
  if (key->children) {
    arena_->Free(key->children, ChildTable::Bytes(key->children->capacity));
    key->children = nullptr;
  }
}

void RegistryStore::FreeKey(Key* key) {
  FreeKeyStorage(key);
  arena_->Free(key, sizeof(Key) + reg_layout::NameBytes(key->nameInfo));
}

// A deleted key has lost its parent and so is its own top; its mark makes the answer -1.
int RegistryStore::RootOf(const Key* key) const {
  while (key && key->parent) key = key->parent;
  if (!key || key->deleted || key->rootIndex == 0xFF) return -1;
  return key->rootIndex;
}

// Gives the position where the name is or would go. The children must be sorted, so callers check
// kChildrenUnsorted first.
uint32_t RegistryStore::LowerBoundChild(const Key* key, RegUnits name, bool* found) const {
  *found = false;
  ChildTable* table = key->children;
  if (!table || table->count == 0) return 0;
  Key** items = table->Items();
  // Imports and exports come in sorted order: a name past the last one is the common case.
  const int last = CompareRegNames(KeyName(items[table->count - 1]), name);
  if (last < 0) return table->count;
  if (last == 0) {
    *found = true;
    return table->count - 1;
  }
  // The last child is known to sort after the name, so the search can end on it at the latest and
  // items[lo] can be read without a bounds check. With one child the loop does not run and that
  // child is compared again.
  uint32_t lo = 0, hi = table->count - 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (CompareRegNames(KeyName(items[mid]), name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = CompareRegNames(KeyName(items[lo]), name) == 0;
  return lo;
}

RegistryStore::Key* RegistryStore::FindChild(const Key* key, RegUnits name) const {
  // The flag is set only by a bulk load and cleared before the load deletes its index, so bulk_ is
  // not null here.
  if (key->flags & reg_layout::kChildrenUnsorted) return bulk_->Find(key, name);
  bool found;
  const uint32_t pos = LowerBoundChild(key, name, &found);
  return found ? key->children->Items()[pos] : nullptr;
}

// An empty path returns the key it started from. The walk stops at the first missing component.
RegistryStore::Key* RegistryStore::FindPath(const Key* key, RegUnits path) const {
  Key* current = const_cast<Key*>(key);
  size_t start = 0;
  while (current && start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == RegUnits::npos) end = path.size();
    if (end > start) current = FindChild(current, path.substr(start, end - start));
    start = end + 1;
  }
  return current;
}

// Does not check the order: the position must come from LowerBoundChild, or be the end of a table
// that is, or is about to be, marked unsorted. The table may be replaced, so pointers to the old
// one or its items are stale afterwards.
void RegistryStore::InsertChild(Key* parent, uint32_t position, Key* child) {
  ChildTable* table = parent->children;
  if (!table || table->count == table->capacity) {
    const uint32_t cap = GrowCapacity(table ? table->capacity : 0);
    auto* grown = static_cast<ChildTable*>(arena_->Allocate(ChildTable::Bytes(cap)));
    grown->count = table ? table->count : 0;
    grown->capacity = cap;
    if (table) {
      std::memcpy(grown->Items(), table->Items(), table->count * sizeof(Key*));
      arena_->Free(table, ChildTable::Bytes(table->capacity));
    }
    parent->children = table = grown;
  }
  Key** items = table->Items();
  // The ranges overlap, hence memmove. At the end of the table it moves nothing, which makes
  // sorted input cheap.
  std::memmove(items + position + 1, items + position, (table->count - position) * sizeof(Key*));
  items[position] = child;
  ++table->count;
  structureVersion_.fetch_add(1, std::memory_order_acq_rel);
}

void RegistryStore::RemoveChild(Key* parent, Key* child) {
  // Sorting drops the key's hash index, which would otherwise go on pointing at the removed child.
  // Later out-of-order names in the same load can mark the key unsorted again.
  if (parent->flags & reg_layout::kChildrenUnsorted) bulk_->Sort(parent);
  ChildTable* table = parent->children;
  if (!table) return;
  Key** items = table->Items();
  for (uint32_t i = 0; i < table->count; ++i) {
    if (items[i] != child) continue;
    std::memmove(items + i, items + i + 1, (table->count - i - 1) * sizeof(Key*));
    --table->count;
    break;
  }
  // An empty table is given back, so a key without subkeys has a null children pointer.
  if (table->count == 0) {
    arena_->Free(table, ChildTable::Bytes(table->capacity));
    parent->children = nullptr;
  }
  structureVersion_.fetch_add(1, std::memory_order_acq_rel);
}

// A name that exists in another case returns the existing key, which keeps its first spelling.
RegistryStore::Key* RegistryStore::CreateChild(Key* key, RegUnits name, bool* created) {
  if (created) *created = false;
  if (name.empty() || name.size() > kMaxKeyNameLength) return nullptr;
  if (key->flags & reg_layout::kChildrenUnsorted) {
    if (Key* existing = bulk_->Find(key, name)) return existing;
    Key* child = NewKey(key, name);
    InsertChild(key, ChildCount(key), child);
    bulk_->Add(key, child);
    if (created) *created = true;
    return child;
  }
  bool found;
  const uint32_t pos = LowerBoundChild(key, name, &found);
  if (found) return key->children->Items()[pos];
  Key* child = NewKey(key, name);
  // A name that belongs at the end leaves the order intact and is inserted normally. With 64
  // children and a name that belongs at position 0, the insert would move all 64 pointers, so it
  // is appended instead.
  if (bulk_ && pos < ChildCount(key) && ChildCount(key) >= BulkLoad::kSortLater) {
    // Out of order in a large key during a bulk load: appended now, sorted once at the end.
    InsertChild(key, ChildCount(key), child);
    // Runs after the append, because Track indexes the children in the table and so takes in the
    // new one as well.
    bulk_->Track(key);
  } else {
    InsertChild(key, pos, child);
  }
  if (created) *created = true;
  return child;
}

// Stops at the first component that cannot be made, but the keys made before it stay: in a path of
// "A", "B" and a name of 256 units, A and B remain and the result is null. `created` is set when
// at least one key was new.
RegistryStore::Key* RegistryStore::CreatePath(Key* key, RegUnits path, bool* created) {
  if (created) *created = false;
  Key* current = key;
  size_t start = 0;
  while (current && start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == RegUnits::npos) end = path.size();
    if (end > start) {
      bool made = false;
      current = CreateChild(current, path.substr(start, end - start), &made);
      if (made && created) *created = true;
    }
    start = end + 1;
  }
  return current;
}

RegistryStore::BulkLoad::BulkLoad(RegistryStore& store) : store_(store) {
  // Only the load that made the index owns it; an inner one leaves owner_ false, and its
  // destructor does nothing.
  if (!store_.bulk_) {
    store_.bulk_ = new BulkIndex{store_, {}};
    owner_ = true;
  }
}

RegistryStore::BulkLoad::~BulkLoad() {
  if (!owner_) return;
  // Must come before the delete: a key still flagged as unsorted would send later lookups to a
  // null bulk_.
  store_.bulk_->SortAll();
  delete store_.bulk_;
  store_.bulk_ = nullptr;
}

// Walks the tree with a stack of its own: a key may be hundreds of thousands of levels deep
// (written through the API one level at a time), far more than the call stack holds.
void RegistryStore::DetachTree(Key* top) {
  std::vector<const Key*> held;
  // Collected once for the whole walk. The list is sorted by address, as the binary searches below
  // need.
  CollectKeysHeldByHandles(*this, held);
  std::vector<Key*> pending{top};
  while (!pending.empty()) {
    Key* key = pending.back();
    pending.pop_back();
    if (key->children) {
      Key** items = key->children->Items();
      for (uint32_t i = 0; i < key->children->count; ++i) {
        // The parent may be freed before its children come off the stack, so their links to it are
        // cut now. The children are also queued here because freeing the key releases the table
        // that lists them.
        items[i]->parent = nullptr;
        pending.push_back(items[i]);
      }
    }
    key->deleted = 1;
    key->parent = nullptr;
    if (std::binary_search(held.begin(), held.end(), key)) {
      FreeKeyStorage(key);
      // The node keeps its name and its deleted mark and waits here until FreeUnheld finds no
      // handle on it.
      deletedButHeld_.push_back(key);
    } else {
      FreeKey(key);
    }
  }
}

// For a root this calls itself once per child, and goes no deeper because a child is not a root.
// Taking the last child first means that removing it from a sorted table moves nothing.
void RegistryStore::DeleteTree(Key* key) {
  if (key->rootIndex != 0xFF) {
    // A root stays; everything in it goes.
    while (ChildCount(key) > 0) DeleteTree(ChildAt(key, ChildCount(key) - 1));
    if (key->values) {
      for (uint32_t i = 0; i < key->values->count; ++i) FreeValue(key->values->Items()[i]);
      arena_->Free(key->values, ValueTable::Bytes(key->values->capacity));
      key->values = nullptr;
    }
    return;
  }
  // The parent's table has to let go of the key before DetachTree clears the parent link and frees
  // the node.
  if (key->parent) RemoveChild(key->parent, key);
  DetachTree(key);
}

// Compacts the list in place: `kept` does not overtake the reading position, so no unread entry is
// overwritten. The keys are already emptied, which leaves just the node and its name to free.
void RegistryStore::FreeUnheld(std::vector<Key*>& keys) {
  std::vector<const Key*> held;
  CollectKeysHeldByHandles(*this, held);
  size_t kept = 0;
  for (Key* key : keys) {
    if (std::binary_search(held.begin(), held.end(), key))
      keys[kept++] = key;
    else
      FreeKey(key);
  }
  keys.resize(kept);
}

void RegistryStore::FreeUnheldDeletedKeys() {
  std::unique_lock lock(mutex_);
  FreeUnheld(deletedButHeld_);
}

// The store then holds a shared pointer to itself, a deliberate cycle that keeps it alive without
// an outside owner until Unpin breaks it. While there are holds, `owner` is not looked at and may
// be null.
bool RegistryStore::Pin(uint64_t count, const std::shared_ptr<RegistryStore>* owner) {
  std::lock_guard lock(pinMutex_);
  if (pins_ == 0) {
    if (!owner || owner->get() != this) return false;
    pinnedSelf_ = *owner;
  }
  pins_ += count;
  return true;
}

// Must not drop more holds than were added: pins_ is unsigned and would wrap, and the store would
// go on holding itself.
void RegistryStore::Unpin(uint64_t count) {
  std::shared_ptr<RegistryStore> last;
  {
    std::lock_guard lock(pinMutex_);
    pins_ -= count;
    if (pins_ == 0) last = std::move(pinnedSelf_);
  }
  // `last` may be the only owner left: the store goes here, its mutex already released.
}

// Collects the keys from the leaf upwards and then writes them in reverse behind the root's long
// name. A root gives just that name; a deleted key does not lead to a root and gives an empty
// string.
std::u16string RegistryStore::PathOf(const Key* key) const {
  std::vector<const Key*> chain;
  while (key && key->parent) {
    chain.push_back(key);
    key = key->parent;
  }
  if (!key || key->rootIndex == 0xFF) return {};
  std::u16string path = RootLongName(static_cast<Root>(key->rootIndex));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path.push_back(u'\\');
    path += KeyName(*it).ToUnits();
  }
  return path;
}

// ---------------------------------------------------------------------------------------------
// Values

namespace {

// Puts position `index` into the first free slot of its name's probe sequence.
void PlaceInIndex(uint32_t* slots, uint32_t slotCount, uint32_t hash, uint32_t index) {
  // The mask stands in for a modulo because the slot count is a power of two.
  uint32_t at = hash & (slotCount - 1);
  while (slots[at] != 0) at = (at + 1) & (slotCount - 1);
  slots[at] = index + 1;
}

}  // namespace

// Reads only count, capacity and items, so SetValue can call it on a grown table before the new
// value is in. Fresh arena memory holds leftovers, so the slots must be zeroed before anything is
// placed.
void RegistryStore::RebuildValueIndex(ValueTable* table) {
  if (!table->Indexed()) return;
  const uint32_t slotCount = ValueTable::SlotCount(table->capacity);
  uint32_t* slots = table->Slots();
  std::memset(slots, 0, slotCount * sizeof(uint32_t));
  Value** items = table->Items();
  for (uint32_t i = 0; i < table->count; ++i) PlaceInIndex(slots, slotCount, HashName(ValueName(items[i])), i);
}

// Takes position `index` out of the index (moving later members of its probe run back, so that
// no run has a gap), then renumbers the positions above it for the items array moving down.
// Called before the items move; the value at `index` itself is no longer read.
void RegistryStore::RemoveFromIndex(ValueTable* table, uint32_t index, uint32_t hash) {
  const uint32_t slotCount = ValueTable::SlotCount(table->capacity);
  const uint32_t mask = slotCount - 1;
  uint32_t* slots = table->Slots();
  Value** items = table->Items();
  // The search relies on the value being in the index under this hash; otherwise it could run
  // round without end.
  uint32_t hole = hash & mask;
  while (slots[hole] != index + 1) hole = (hole + 1) & mask;
  for (uint32_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
    // Say three values with homes 5, 5 and 6 sit in slots 5, 6 and 7, and the one in 5 goes. The
    // second moves to 5 and leaves a hole at 6, the third moves to 6, and slot 7 is cleared.
    // Clearing slot 5 alone would hide the second, as a probe stops at a free slot.
    const uint32_t home = HashName(ValueName(items[slots[next] - 1])) & mask;
    // The member at `next` may fill the hole when its home is not cyclically in (hole, next].
    const bool homeBetween = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!homeBetween) {
      slots[hole] = slots[next];
      hole = next;
    }
  }
  slots[hole] = 0;
  // Slots hold position + 1. When position 2 goes, entries 4 and 5 become 3 and 4, and the entry 3
  // is already gone.
  for (uint32_t i = 0; i < slotCount; ++i)
    if (slots[i] > index + 1) --slots[i];
}

// Small tables are scanned from the front. Capacity goes from 6 to 9, past the threshold of 8,
// when the 7th value is added, and from then on the index with its 32 slots is used. Lengths are
// compared first as a cheap way to reject a candidate.
int32_t RegistryStore::FindValueIndex(const Key* key, RegUnits name) const {
  ValueTable* table = key->values;
  if (!table) return -1;
  Value** items = table->Items();
  if (!table->Indexed()) {
    for (uint32_t i = 0; i < table->count; ++i)
      if (ValueName(items[i]).length == name.size() && CompareRegNames(ValueName(items[i]), name) == 0)
        return static_cast<int32_t>(i);
    return -1;
  }
  const uint32_t slotCount = ValueTable::SlotCount(table->capacity);
  const uint32_t* slots = table->Slots();
  for (uint32_t at = HashName(name) & (slotCount - 1); slots[at] != 0; at = (at + 1) & (slotCount - 1)) {
    const uint32_t index = slots[at] - 1;
    const RegName candidate = ValueName(items[index]);
    if (candidate.length == name.size() && CompareRegNames(candidate, name) == 0) return static_cast<int32_t>(index);
  }
  return -1;
}

const RegistryStore::Value* RegistryStore::FindValue(const Key* key, RegUnits name) const {
  const int32_t i = FindValueIndex(key, name);
  return i < 0 ? nullptr : key->values->Items()[i];
}

// Header, name and data share one block: the name "Path" with 4 bytes of data asks for 10 + 4 + 4
// = 18 bytes and occupies 24. The data starts at offset 14 there, so readers must not count on its
// alignment. `data` is not touched when the size is 0.
RegistryStore::Value* RegistryStore::NewValue(RegUnits name, DWORD type, const void* data, size_t size) {
  const bool wide = !FitsNarrow(name);
  const uint16_t info = static_cast<uint16_t>(name.size() | (wide ? reg_layout::kWideName : 0));
  const uint32_t nameBytes = reg_layout::NameBytes(info);
  auto* value = static_cast<Value*>(arena_->Allocate(Value::kHeader + nameBytes + size));
  const uint32_t size32 = static_cast<uint32_t>(size);
  const uint32_t type32 = type;
  std::memcpy(value->raw, &size32, 4);
  std::memcpy(value->raw + 4, &type32, 4);
  std::memcpy(value->raw + 8, &info, 2);
  StoreName(value->raw + Value::kHeader, name, wide);
  if (size) std::memcpy(value->raw + Value::kHeader + nameBytes, data, size);
  return value;
}

// The size comes out of the value's own header, so that must still be intact.
void RegistryStore::FreeValue(Value* value) { arena_->Free(value, value->Bytes()); }

bool RegistryStore::SetValue(Key* key, RegUnits name, DWORD type, const void* data, size_t size) {
  // The size is stored in 32 bits, and the limit keeps it from being cut. Nothing has been changed
  // when this returns false.
  if (name.size() > kMaxValueNameLength || size > 0xFFFFFFF0u) return false;
  const int32_t existing = FindValueIndex(key, name);
  if (existing >= 0) {
    // The value keeps its place and the spelling of its name.
    Value** slot = &key->values->Items()[existing];
    const std::u16string keptName = ValueName(*slot).ToUnits();
    // The new value is built before the old one is freed, so `data` may point into the value being
    // replaced. The index stays as it is, because position and folded name do not change.
    Value* replacement = NewValue(keptName, type, data, size);
    FreeValue(*slot);
    *slot = replacement;
    return true;
  }
  ValueTable* table = key->values;
  if (!table || table->count == table->capacity) {
    const uint32_t cap = GrowCapacity(table ? table->capacity : 0);
    auto* grown = static_cast<ValueTable*>(arena_->Allocate(ValueTable::Bytes(cap)));
    grown->count = table ? table->count : 0;
    grown->capacity = cap;
    if (table) std::memcpy(grown->Items(), table->Items(), table->count * sizeof(Value*));
    // The slots lie behind the items at an offset that depends on the capacity, so they cannot be
    // copied along and are built afresh from the copied items.
    RebuildValueIndex(grown);
    if (table) arena_->Free(table, ValueTable::Bytes(table->capacity));
    key->values = table = grown;
  }
  Value* value = NewValue(name, type, data, size);
  const uint32_t index = table->count;
  table->Items()[index] = value;
  // The rebuild above covers just the old values, since count has not gone up yet; the new one is
  // entered here in either case.
  if (table->Indexed()) PlaceInIndex(table->Slots(), ValueTable::SlotCount(table->capacity), HashName(name), index);
  ++table->count;
  return true;
}

bool RegistryStore::DeleteValue(Key* key, RegUnits name) {
  const int32_t found = FindValueIndex(key, name);
  if (found < 0) return false;
  ValueTable* table = key->values;
  const uint32_t index = static_cast<uint32_t>(found);
  Value** items = table->Items();
  FreeValue(items[index]);
  // The stored name is freed by now, so the hash is taken from the caller's spelling. Both fold to
  // the same units and hash alike. The index must be mended before the items move, as it still
  // refers to the old positions.
  if (table->Indexed()) RemoveFromIndex(table, index, HashName(name));
  std::memmove(items + index, items + index + 1, (table->count - index - 1) * sizeof(Value*));
  --table->count;
  if (table->count == 0) {
    arena_->Free(table, ValueTable::Bytes(table->capacity));
    key->values = nullptr;
  }
  return true;
}

// Counts rounded block sizes, without the headers of large blocks or the unused space in chunks.
size_t RegistryStore::BytesInUse() const {
  std::shared_lock lock(mutex_);
  return arena_->inUse;
}

// ---------------------------------------------------------------------------------------------
// Roots and machine defaults

namespace {
struct RootNames {
  const char16_t* longName;
  const char16_t* shortName;
  int root;  // -1: HKEY_CLASSES_ROOT
};
// The first four rows must stay in the order of the Root enum, because RootLongName uses the enum
// value as the index.
constexpr RootNames kRootNames[] = {
    {u"HKEY_LOCAL_MACHINE", u"HKLM", 0}, {u"HKEY_CURRENT_USER", u"HKCU", 1},
    {u"HKEY_USERS", u"HKU", 2},          {u"HKEY_CURRENT_CONFIG", u"HKCC", 3},
    {u"HKEY_CLASSES_ROOT", u"HKCR", -1},
};
}  // namespace

// Ignores case. For the classes root, `root` is set to LocalMachine as a mere filler, so callers
// must look at isClassesRoot first. For an unknown name neither output is written.
bool ParseRootName(RegUnits name, RegistryStore::Root& root, bool& isClassesRoot) {
  for (const RootNames& r : kRootNames) {
    if (RegNamesEqual(name, r.longName) || RegNamesEqual(name, r.shortName)) {
      isClassesRoot = r.root < 0;
      root = static_cast<RegistryStore::Root>(r.root < 0 ? 0 : r.root);
      return true;
    }
  }
  return false;
}

const char16_t* RootLongName(RegistryStore::Root root) { return kRootNames[static_cast<int>(root)].longName; }

// Turns hklm\software\\x into HKEY_LOCAL_MACHINE\SOFTWARE\X: empty components vanish, and so does
// a trailing separator. `path` must not view `upper`, which is overwritten before the rest of the
// path is read.
bool NormalizeFullKeyPath(RegUnits path, std::u16string& upper) {
  const size_t sep = path.find(u'\\');
  const RegUnits rootName = path.substr(0, sep);
  RegistryStore::Root root;
  bool classes;
  if (!ParseRootName(rootName, root, classes)) return false;
  upper = classes ? u"HKEY_CLASSES_ROOT" : RootLongName(root);
  if (sep == RegUnits::npos) return true;
  size_t start = sep + 1;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == RegUnits::npos) end = path.size();
    if (end > start) {
      upper.push_back(u'\\');
      for (size_t i = start; i < end; ++i) upper.push_back(RegUpcase(path[i]));
    }
    start = end + 1;
  }
  return true;
}

// Ignores a null path or an unknown root without a report. The entry is built in full before the
// lock is taken, which keeps the locked part short.
void RegistryStore::SetMachineDefaultValue(const wchar_t* fullKeyPath, const wchar_t* valueName, DWORD type,
                                           const std::wstring& text) {
  DefaultValue value;
  if (!fullKeyPath || !NormalizeFullKeyPath(ToRegUnits(fullKeyPath), value.keyPath)) return;
  for (char16_t c : ToRegUnits(valueName)) value.name.push_back(RegUpcase(c));
  value.type = type;
  std::u16string units = ToRegUnits(text.c_str(), text.size());
  // The terminating zero is part of the data: "A" is stored as the four bytes 41 00 00 00, low
  // byte first, whatever `type` says.
  units.push_back(u'\0');
  value.data.resize(units.size() * 2);
  for (size_t i = 0; i < units.size(); ++i) {
    value.data[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    value.data[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  std::unique_lock lock(mutex_);
  for (DefaultValue& d : defaults_) {
    // Both sides are upper-cased already, so plain equality will do. Replacing a match keeps one
    // entry per key path and name.
    if (d.keyPath == value.keyPath && d.name == value.name) {
      d = std::move(value);
      return;
    }
  }
  defaults_.push_back(std::move(value));
}

// The result points into defaults_, which SetMachineDefaultValue may overwrite or reallocate, so
// it must not be used after the lock is released.
const RegistryStore::DefaultValue* RegistryStore::FindMachineDefault(RegUnits upperKeyPath, RegUnits upperName) const {
  for (const DefaultValue& d : defaults_)
    if (RegUnits(d.name) == upperName && RegUnits(d.keyPath) == upperKeyPath) return &d;
  return nullptr;
}

bool RegistryStore::IsMachineDefaultKey(RegUnits upperKeyPath) const {
  for (const DefaultValue& d : defaults_) {
    const RegUnits path(d.keyPath);
    if (path.size() < upperKeyPath.size() || path.substr(0, upperKeyPath.size()) != upperKeyPath) continue;
    // A prefix counts only where a component ends: HKEY_USERS\SOFT is not a key above
    // HKEY_USERS\SOFTWARE\X, since the next unit there is "W" and not a backslash.
    if (path.size() == upperKeyPath.size() || path[upperKeyPath.size()] == u'\\') return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The current machine's registry

namespace {
std::mutex g_currentMutex;
std::shared_ptr<RegistryStore> g_current;
uint64_t g_currentEpoch = 1;                    // guarded by g_currentMutex; bumped on each change
std::atomic<uint64_t> g_publishedEpoch{1};      // the same, readable without the mutex

// Epoch 0 is never published, as the count starts at 1, so a thread's first call fetches the
// store.
struct CurrentOfThread {
  uint64_t epoch = 0;
  std::shared_ptr<RegistryStore> store;
};
// The initial-exec model reaches the variable at a fixed offset from the thread pointer, without a
// call to the loader's lookup function.
thread_local CurrentOfThread t_current __attribute__((tls_model("initial-exec")));
}  // namespace

std::shared_ptr<RegistryStore> CurrentRegistry() {
  std::lock_guard lock(g_currentMutex);
  // Making the first store needs no new epoch: a thread that has a store cached under the present
  // epoch got it from g_current, which then is not null.
  if (!g_current) g_current = std::make_shared<RegistryStore>();
  return g_current;
}

// The usual case costs one atomic load. The reference is to the thread's own slot, which a later
// call on the same thread may refill, so a caller that needs the store for longer should copy the
// pointer.
const std::shared_ptr<RegistryStore>& CurrentRegistryOfThread() {
  CurrentOfThread& mine = t_current;
  if (mine.epoch != g_publishedEpoch.load(std::memory_order_acquire) || !mine.store) {
    std::lock_guard lock(g_currentMutex);
    if (!g_current) g_current = std::make_shared<RegistryStore>();
    mine.store = g_current;
    // Store and epoch are read under the same mutex, so they belong together even if another
    // change was published after the check above.
    mine.epoch = g_currentEpoch;
  }
  return mine.store;
}

// A null store is allowed: the next reader then makes an empty one. Other threads go on using
// their cached store until their next call sees the new epoch.
void SetCurrentRegistry(std::shared_ptr<RegistryStore> store) {
  std::shared_ptr<RegistryStore> old;
  {
    std::lock_guard lock(g_currentMutex);
    old = std::move(g_current);
    g_current = std::move(store);
    g_publishedEpoch.store(++g_currentEpoch, std::memory_order_release);
  }
  // `old` is released outside the lock: open handles may still keep it alive.
}

}  // namespace hv
