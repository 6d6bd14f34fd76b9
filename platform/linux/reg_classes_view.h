// HKEY_CLASSES_ROOT is not a tree of its own but a view, as on Windows:
// HKEY_CURRENT_USER\Software\Classes laid over HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
// - A key of the view has a user part, a machine part, or both.
// - Values are read and written in the user part when the key has one, else in the machine part.
// - Subkeys enumerate as the sorted union of both parts; a name in both counts once (the user part).
// - A key created through the view that exists in neither part is created in the machine part,
//   with its missing parents.
// - Deleting through the view deletes the part that values would be read from.
#pragma once

#include "registry_store.h"

namespace hv {

struct ClassesKey {
  RegistryStore::Key* user = nullptr;
  RegistryStore::Key* machine = nullptr;
  bool Exists() const { return user || machine; }
  // Where the key's values live.
  RegistryStore::Key* ValueKey() const { return user ? user : machine; }
};

// All locked (see registry_store.h).
RegistryStore::Key* UserClassesRoot(const RegistryStore& store);
RegistryStore::Key* MachineClassesRoot(const RegistryStore& store);
ClassesKey ClassesRootKey(const RegistryStore& store);
ClassesKey FindClassesPath(const RegistryStore& store, ClassesKey base, RegUnits path);
// Finds the key, or creates it in the machine part. `base` with no parts is the view's root.
ClassesKey CreateClassesPath(RegistryStore& store, ClassesKey base, RegUnits path, bool* created);
uint32_t CountClassesChildren(ClassesKey key);

// Walks the merged subkeys by index: O(1) per step for increasing indexes.
class ClassesChildCursor {
 public:
  void Reset(ClassesKey key);
  // The child at `index`: its user part if it has one, else its machine part; null past the end.
  RegistryStore::Key* Seek(uint32_t index);
  // Both parts of the child the last Seek found.
  ClassesKey CurrentParts() const;

 private:
  RegistryStore::Key* Current(bool* fromUser, bool* fromBoth) const;
  void Advance();

  ClassesKey key_;
  uint32_t index_ = 0;
  uint32_t user_ = 0;
  uint32_t machine_ = 0;
};

}  // namespace hv
