// What both .reg fuzzers hold an import to: a malformed file is an error with a message,
// never a fault, and leaves the store as it was; whatever imports exports, and that export
// imports back to the same registry.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "hvplatform/win32.h"
#include "linux/registry_store.h"

namespace hv::fuzz {

using hv::RegistryStore;

inline void Describe(const RegistryStore::Key* key, std::u16string& out) {
  out += hv::RegistryStore::KeyName(key).ToUnits();
  out += u'{';
  for (uint32_t i = 0; i < RegistryStore::ValueCount(key); ++i) {
    const RegistryStore::Value* v = RegistryStore::ValueAt(key, i);
    out += RegistryStore::ValueName(v).ToUnits();
    out += u'=';
    const DWORD type = RegistryStore::ValueType(v);
    out.append(reinterpret_cast<const char16_t*>(&type), 2);
    const uint8_t* data = RegistryStore::ValueData(v);
    for (uint32_t b = 0; b < RegistryStore::ValueSize(v); ++b) out += static_cast<char16_t>(data[b] + 1);
    out += u';';
  }
  for (uint32_t i = 0; i < RegistryStore::ChildCount(key); ++i) Describe(RegistryStore::ChildAt(key, i), out);
  out += u'}';
}

inline std::u16string Describe(const RegistryStore& store) {
  std::shared_lock lock(store.Mutex());
  std::u16string out;
  for (int r = 0; r < RegistryStore::kRootCount; ++r) Describe(store.RootKey(static_cast<RegistryStore::Root>(r)), out);
  return out;
}


inline void CheckRegImport(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/hv-reg-fuzz-" + std::to_string(getpid()) + ".reg";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  RegistryStore store;
  {
    std::unique_lock lock(store.Mutex());
    RegistryStore::Key* key = store.CreatePath(store.RootKey(RegistryStore::Root::LocalMachine), u"Before", nullptr);
    store.SetValue(key, u"v", REG_DWORD, "\1\0\0\0", 4);
  }
  const std::u16string before = Describe(store);
  std::string error;
  if (hv::ImportRegFileInto(store, path, error)) {
    if (!hv::ExportRegistryFrom(store, path + ".out", nullptr, error)) __builtin_trap();
    RegistryStore again;
    if (!hv::ImportRegFileInto(again, path + ".out", error)) __builtin_trap();  // our own export must import
    if (Describe(again) != Describe(store)) __builtin_trap();                  // ... to the same registry
  } else if (error.empty() || Describe(store) != before) {
    __builtin_trap();  // a refused file says why and changes nothing
  }
  std::remove(path.c_str());
  std::remove((path + ".out").c_str());
}

}  // namespace hv::fuzz
