// Registry hive files (the regf format Windows keeps in System32\config and in each profile),
// read through hivex into the platform's registry store.
//
// Why a copy and not a view over the mapped file: every Reg* call of the platform works on the
// store, whose walk costs about half of a bare hivex walk of the same hive (sorted child tables,
// values in arrays, no cell decoding per call), and a scan reads every key several times. The
// copy is made once per run; bench/offline_image_bench.cpp measures both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry_store.h"

namespace hv {

// What the first block of a hive file says of it.
struct HiveHeader {
  uint32_t primarySequence = 0;
  uint32_t secondarySequence = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  // The two sequence numbers differ: the last write did not finish in the file itself, and
  // changes may exist only in the .LOG1/.LOG2 files beside it.
  bool Dirty() const { return primarySequence != secondarySequence; }
};

// Reads and checks the header block. False with "<file>: <what is wrong>" for a file that is
// missing, unreadable, not a regular file, too short or not a hive.
bool ReadHiveHeader(const std::string& file, HiveHeader& header, std::string& error);

// Copies the whole hive below the key `mountPath` (a full path such as
// u"HKEY_LOCAL_MACHINE\\SOFTWARE", created when missing). Values keep their order, types and
// bytes. The walk is iterative, so the depth of a hive costs no stack. False with
// "<file>: <what is wrong>" when the file cannot be read as a hive; the store may then hold part
// of it, so callers load into a store of their own and drop it on failure.
bool ImportHiveInto(RegistryStore& store, const std::u16string& mountPath, const std::string& file,
                    std::string& error);

// Copies the tree of `from` (of any store) below `to` of `store`, values in their order,
// iteratively; `leaveOut`, when given, is a key of the source tree not copied with its subtree
// (HKEY_CURRENT_USER's Software\Classes, which Windows keeps in a hive of its own). The caller
// holds both stores' locks. Windows shows SYSTEM\ControlSet00N again as CurrentControlSet; the
// store has no links, so the loader copies it with this.
void CopyKeyTree(RegistryStore& store, const RegistryStore::Key* from, RegistryStore::Key* to,
                 const RegistryStore::Key* leaveOut = nullptr);

// Writes the tree of `keyPath` (a full key path) as a complete new hive file: the key becomes the
// hive's root, subkeys in the order Windows keeps them (upper-cased names), values in their order.
// False with "<file>: <what is wrong>".
bool WriteHiveFile(const RegistryStore& store, const std::u16string& keyPath, const std::string& file,
                   std::string& error);

// Replaces a hive file by the tree of `keyPath`, never in place: the new hive is written beside
// it, fsynced, read back through hivex and compared with the tree, the original is kept as
// `<file>.hivora-backup` (the first original is never overwritten by a later backup), and the
// new file takes the original's name with one rename, so that a crash at any point leaves the
// old hive or the new one whole. A dirty original (changes only in its logs) is refused.
// `step`, when given, is called after each stage ("written", "verified", "backed up",
// "replaced") so that tests can stop the process there.
bool ReplaceHiveFile(const RegistryStore& store, const std::u16string& keyPath, const std::string& file,
                     std::string& error, void (*step)(const char* stage) = nullptr);

}  // namespace hv
