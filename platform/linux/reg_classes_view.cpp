/*
 * Shows the user's and the machine's `Software\Classes` trees as one merged tree. A ClassesKey
 * pairs the keys found at the same path on both sides, and either may be null. Lookups follow a
 * path in both trees, while creation adds keys on the machine side only, when neither side has the
 * path. The cursor merges the two child lists, which must be in CompareRegNames order, and lets
 * the user's key stand for a name present in both.
 */
#include "reg_classes_view.h"

#include <vector>

namespace hv {

using Key = RegistryStore::Key;

Key* UserClassesRoot(const RegistryStore& store) {
  return store.FindPath(store.RootKey(RegistryStore::Root::CurrentUser), u"Software\\Classes");
}

Key* MachineClassesRoot(const RegistryStore& store) {
  return store.FindPath(store.RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\Classes");
}

ClassesKey ClassesRootKey(const RegistryStore& store) { return ClassesKey{UserClassesRoot(store), MachineClassesRoot(store)}; }

ClassesKey FindClassesPath(const RegistryStore& store, ClassesKey base, RegUnits path) {
  if (!base.Exists()) base = ClassesRootKey(store);
  ClassesKey found;
  if (base.user) found.user = store.FindPath(base.user, path);
  if (base.machine) found.machine = store.FindPath(base.machine, path);
  return found;
}

namespace {
// The machine part of a view key that so far has only a user part: the same path below the
// machine's classes root, created.
Key* MachineCounterpart(RegistryStore& store, ClassesKey base) {
  Key* machineRoot = store.CreatePath(store.RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\Classes", nullptr);
  if (!base.user) return machineRoot;
  Key* userRoot = UserClassesRoot(store);
  std::vector<Key*> chain;
  for (Key* k = base.user; k && k != userRoot; k = RegistryStore::Parent(k)) chain.push_back(k);
  // The walk up must have ended at the user's classes root; a key from elsewhere has no
  // counterpart.
  if (base.user != userRoot && (chain.empty() || RegistryStore::Parent(chain.back()) != userRoot)) return nullptr;
  Key* current = machineRoot;
  // The chain was gathered from the bottom up, so it is replayed backwards to create parents
  // first.
  for (auto it = chain.rbegin(); it != chain.rend() && current; ++it)
    current = store.CreateChild(current, RegistryStore::KeyName(*it).ToUnits(), nullptr);
  return current;
}
}  // namespace

ClassesKey CreateClassesPath(RegistryStore& store, ClassesKey base, RegUnits path, bool* created) {
  if (created) *created = false;
  if (!base.Exists()) base = ClassesRootKey(store);
  ClassesKey found = FindClassesPath(store, base, path);
  // A key that exists only on the user's side is enough; `created` then stays false.
  if (found.Exists()) return found;
  Key* machineBase = base.machine ? base.machine : MachineCounterpart(store, base);
  if (!machineBase) return {};
  found.machine = store.CreatePath(machineBase, path, created);
  return found;
}

uint32_t CountClassesChildren(ClassesKey key) {
  if (!key.user || !key.machine)
    return key.user ? RegistryStore::ChildCount(key.user) : key.machine ? RegistryStore::ChildCount(key.machine) : 0;
  // With both sides present the counts cannot be added, since a shared name counts once: {a, c}
  // and {b, c} give 3.
  ClassesChildCursor cursor;
  cursor.Reset(key);
  uint32_t n = 0;
  while (cursor.Seek(n)) ++n;
  return n;
}

void ClassesChildCursor::Reset(ClassesKey key) {
  key_ = key;
  index_ = user_ = machine_ = 0;
}

// The smaller of the two next names is current, and on a tie the user's key is returned.
Key* ClassesChildCursor::Current(bool* fromUser, bool* fromBoth) const {
  Key* u = key_.user ? RegistryStore::ChildAt(key_.user, user_) : nullptr;
  Key* m = key_.machine ? RegistryStore::ChildAt(key_.machine, machine_) : nullptr;
  *fromBoth = false;
  if (u && m) {
    const int c = CompareRegNames(RegistryStore::KeyName(u), RegistryStore::KeyName(m).ToUnits());
    if (c == 0) *fromBoth = true;
    *fromUser = c <= 0;
    return c <= 0 ? u : m;
  }
  *fromUser = u != nullptr;
  return u ? u : m;
}

void ClassesChildCursor::Advance() {
  bool fromUser, fromBoth;
  if (!Current(&fromUser, &fromBoth)) return;
  // Both positions must move past a shared name, or the machine's copy would appear as a further
  // child.
  if (fromBoth) {
    ++user_;
    ++machine_;
  } else if (fromUser) {
    ++user_;
  } else {
    ++machine_;
  }
  ++index_;
}

ClassesKey ClassesChildCursor::CurrentParts() const {
  bool fromUser, fromBoth;
  Key* child = Current(&fromUser, &fromBoth);
  if (!child) return {};
  if (fromBoth) return ClassesKey{RegistryStore::ChildAt(key_.user, user_), RegistryStore::ChildAt(key_.machine, machine_)};
  return fromUser ? ClassesKey{child, nullptr} : ClassesKey{nullptr, child};
}

// Continues from the last position, so rising indexes cost one step each; a lower index starts
// again from the first child. Null means the index is past the end.
Key* ClassesChildCursor::Seek(uint32_t index) {
  if (index < index_) Reset(key_);
  while (index_ < index) {
    bool fromUser, fromBoth;
    if (!Current(&fromUser, &fromBoth)) return nullptr;
    Advance();
  }
  bool fromUser, fromBoth;
  return Current(&fromUser, &fromBoth);
}

}  // namespace hv
