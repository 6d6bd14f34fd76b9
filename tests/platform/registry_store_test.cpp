// The Linux registry behind the Win32 functions: what only our layer has (machine default
// values, the ANSI code page of the A functions, stored bytes of odd length), handles that
// outlive their keys, large key and value counts, and readers racing a writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"
#include "platform/linux/reg_case_fold.h"
#include "platform/linux/registry_store.h"

namespace {

using hv::RegistryStore;

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<RegistryStore>();
    hv::SetCurrentRegistry(store_);
  }
  void TearDown() override { hv::SetCurrentRegistry(std::make_shared<RegistryStore>()); }

  HKEY Create(HKEY parent, const wchar_t* path) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    return key;
  }
  static LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static std::wstring GetString(HKEY key, const wchar_t* name) {
    wchar_t buffer[640];
    DWORD size = sizeof(buffer);
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
      return L"<missing>";
    return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
  }

  static DWORD SubkeyCount(HKEY key) {
    DWORD count = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr));
    return count;
  }

  std::shared_ptr<RegistryStore> store_;
};

TEST_F(RegistryStoreTest, MachineDefaultsAnswerUntilARealValueExists) {
  store_->SetMachineDefaultValue(L"HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps", L"Kbase Runtime", REG_SZ,
                                 L"C:\\Program Files\\Hivora");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\corvane\\INSTALLEDAPPS", 0, KEY_READ, &key));
  EXPECT_EQ(L"C:\\Program Files\\Hivora", GetString(key, L"kbase runtime"));
  wchar_t name[64];
  DWORD nameSize = 64;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  RegCloseKey(key);

  // The client-library locator reads it through the ANSI functions.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\InstalledApps", 0, KEY_READ, &key));
  char ansi[261];
  DWORD size = sizeof(ansi);
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Kbase Runtime", nullptr, &type, reinterpret_cast<BYTE*>(ansi), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(std::string("C:\\Program Files\\Hivora"), ansi);
  EXPECT_EQ(24u, size);
  RegCloseKey(key);

  std::string error;
  const std::string file = ::testing::TempDir() + "hv_defaults.reg";
  ASSERT_TRUE(hv::ExportRegistryFrom(*store_, file, nullptr, error)) << error;
  std::string error2;
  RegistryStore reimported;
  ASSERT_TRUE(hv::ImportRegFileInto(reimported, file, error2)) << error2;
  {
    std::shared_lock lock(reimported.Mutex());
    EXPECT_EQ(nullptr, reimported.FindPath(reimported.RootKey(RegistryStore::Root::LocalMachine), u"Software\\Corvane"));
  }
  std::remove(file.c_str());

  // Writing through a key only the defaults answer for makes it real, spelled as opened.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\InstalledApps", 0, KEY_ALL_ACCESS, &key));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, L"Other", L"x"));
  RegCloseKey(key);
  HKEY software = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &software));
  nameSize = 64;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(software, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::wstring(L"Corvane"), name);
  RegCloseKey(software);

  // A key that exists answers the default too, until the value is written.
  key = Create(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\InstalledApps");
  EXPECT_EQ(L"x", GetString(key, L"Other"));
  EXPECT_EQ(L"C:\\Program Files\\Hivora", GetString(key, L"Kbase Runtime"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, L"Kbase Runtime", L"D:\\Elsewhere"));
  EXPECT_EQ(L"D:\\Elsewhere", GetString(key, L"Kbase Runtime"));
  RegCloseKey(key);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\Other", 0, KEY_READ, &key));
}

TEST_F(RegistryStoreTest, AnsiFunctionsConvertThroughTheCodePage) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Caf\u00e9");
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, L"Price", L"\u20ac 5"));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\CAF\xC9", 0, KEY_READ, &key));
  char small[3];
  DWORD size = sizeof(small);
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "price", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size));
  EXPECT_EQ(4u, size);
  char text[8];
  size = sizeof(text);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "price", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
  EXPECT_EQ(std::string("\x80 5"), text);
  RegCloseKey(key);
}

TEST_F(RegistryStoreTest, StoredBytesOfOddLengthReadAsAPaddedUnit) {
  {
    std::unique_lock lock(store_->Mutex());
    RegistryStore::Key* k = store_->CreatePath(store_->RootKey(RegistryStore::Root::LocalMachine), u"Odd", nullptr);
    const uint8_t bytes[] = {'a', 0, 'b'};
    store_->SetValue(k, u"v", REG_SZ, bytes, sizeof(bytes));
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Odd", 0, KEY_READ, &key));
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  DWORD size = sizeof(buffer);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size));
  EXPECT_EQ(2 * sizeof(wchar_t), size);
  EXPECT_EQ(L'a', buffer[0]);
  EXPECT_EQ(L'b', buffer[1]);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345670))));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1230)), L"x", 0,
                                                KEY_READ, &key));
}

TEST_F(RegistryStoreTest, HandlesOnATreeRemovedByImportAnswerKeyDeleted) {
  HKEY deep = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Deep\\Deeper");
  HKEY mid = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Deep", 0, KEY_READ, &mid));
  const std::string file = ::testing::TempDir() + "hv_delete_tree.reg";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree]\r\n", f);
    std::fclose(f);
  }
  std::string error;
  ASSERT_TRUE(hv::ImportRegFile(file, error)) << error;
  std::remove(file.c_str());
  wchar_t name[16];
  DWORD nameSize = 16;
  EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(mid, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_KEY_DELETED, SetString(deep, L"v", L"x"));
  HKEY child = nullptr;
  EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExW(deep, L"c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(mid));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(deep));
  // A key made again under the old name is a new key.
  HKEY again = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Deep");
  EXPECT_EQ(L"<missing>", GetString(again, L"v"));
  RegCloseKey(again);
}

TEST_F(RegistryStoreTest, ManyKeysAndValuesKeepOrderThroughTheViewAndAfterDeletes) {
  HKEY user = Create(HKEY_CURRENT_USER, L"Software\\Classes");
  HKEY machine = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes");
  std::vector<std::wstring> expected;
  for (int i = 999; i >= 0; --i) {
    wchar_t name[16];
    hv::FormatW(name, 16, L"k%04d", i);
    if (i % 3 != 0) RegCloseKey(Create(user, name));
    if (i % 2 == 0) RegCloseKey(Create(machine, name));
    if (i % 3 != 0 || i % 2 == 0) expected.insert(expected.begin(), name);
  }
  std::vector<std::wstring> seen;
  for (DWORD i = 0;; ++i) {
    wchar_t name[32];
    DWORD size = 32;
    const LSTATUS s = RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, s);
    seen.emplace_back(name);
  }
  EXPECT_EQ(expected, seen);

  // Values: creation order holds while some are overwritten and deleted; lookups stay right.
  for (int i = 0; i < 60; ++i) {
    wchar_t name[16];
    hv::FormatW(name, 16, L"V%d", (i * 37) % 60);
    ASSERT_EQ(ERROR_SUCCESS, SetString(user, name, name));
  }
  for (int i = 0; i < 60; i += 4) {
    wchar_t name[16];
    hv::FormatW(name, 16, L"v%d", (i * 37) % 60);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(user, name));
  }
  ASSERT_EQ(ERROR_SUCCESS, SetString(user, L"v37", L"changed"));
  DWORD index = 0;
  for (int i = 0; i < 60; ++i) {
    if (i % 4 == 0) continue;
    wchar_t expectedName[16];
    hv::FormatW(expectedName, 16, L"V%d", (i * 37) % 60);
    wchar_t name[16];
    DWORD size = 16;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(user, index++, name, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::wstring(expectedName), name);
    EXPECT_EQ(std::wstring(expectedName) == L"V37" ? L"changed" : std::wstring(expectedName), GetString(user, name));
  }
  EXPECT_EQ(L"<missing>", GetString(user, L"V0"));
  RegCloseKey(user);
  RegCloseKey(machine);
}

// Forged and stale HKEYs, built from the bits of a real handle, must never reach a record:
// a closed handle whose slot now serves another key, a value whose high half equals the state a
// free slot keeps, low bits set, and values near the predefined roots.
TEST_F(RegistryStoreTest, StaleAndForgedHandlesNeverReachAKey) {
  HKEY first = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\First");
  ASSERT_EQ(ERROR_SUCCESS, SetString(first, L"v", L"first"));
  const uint64_t closedBits = reinterpret_cast<uintptr_t>(first);
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(first));
  HKEY second = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Second");  // takes the freed slot again
  ASSERT_EQ(ERROR_SUCCESS, SetString(second, L"v", L"second"));
  const uint64_t secondBits = reinterpret_cast<uintptr_t>(second);
  ASSERT_EQ(closedBits & 0xFFFFFFFFu, secondBits & 0xFFFFFFFFu) << "the slot was not reused";
  const uint64_t slotBits = secondBits & 0xFFFFFFF0u;
  const uint64_t generation = secondBits >> 32;
  auto expectInvalid = [](uint64_t bits) {
    SCOPED_TRACE(bits);
    HKEY h = reinterpret_cast<HKEY>(static_cast<uintptr_t>(bits));
    DWORD size = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(h, L"v", nullptr, nullptr, nullptr, &size));
    HKEY sub = nullptr;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(h, L"", 0, KEY_READ, &sub));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(h));
  };
  for (uint64_t bits : std::initializer_list<uint64_t>{
           closedBits,                         // closed, its slot serving another key now
           secondBits | 0x8,                   // low bits
           secondBits + (uint64_t(1) << 32),   // the next generation, not given yet
           slotBits,                           // generation 0
           0xFFFFFFFF80000004ull, 0x80000004ull,  // not a predefined root
           0x80000010ull,                      // beside HKEY_CLASSES_ROOT
       })
    expectInvalid(bits);
  EXPECT_EQ(L"second", GetString(second, L"v"));  // the forged closes closed nothing
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(second));
  // The slot is free now; its state, read as a generation, must not make it open.
  expectInvalid(secondBits);
  expectInvalid((0x80000000ull | (generation + 1)) << 32 | slotBits);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
    wchar_t name[64];
    DWORD size = 64;
    EXPECT_NE(ERROR_INVALID_HANDLE, RegEnumKeyExW(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
  }
}

// A deleted key stays allocated, answering ERROR_KEY_DELETED, exactly as long as some handle
// names it; the last close frees it (the store's bytes come back), whichever handle that is.
TEST_F(RegistryStoreTest, DeletedKeysLastUntilTheirLastHandleCloses) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE"));
  const size_t before = store_->BytesInUse();
  HKEY a = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone");
  ASSERT_EQ(ERROR_SUCCESS, SetString(a, L"v", L"data"));
  HKEY b = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone", 0, KEY_READ, &b));
  HKEY software = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &software));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(software, L"Gone"));
  const size_t deleted = store_->BytesInUse();
  EXPECT_GT(deleted, before);
  DWORD size = 0;
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(a, L"v", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(a));
  EXPECT_EQ(deleted, store_->BytesInUse()) << "freed while a handle still names it";
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(b, L"v", nullptr, nullptr, nullptr, &size));
  // A new key of the same name is another key: the old handle still sees a deleted one.
  HKEY again = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone");
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(b, L"v", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(again));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(software, L"Gone"));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(b));
  RegCloseKey(software);
  EXPECT_EQ(before, store_->BytesInUse());
  EXPECT_EQ(0u, hv::CountOpenHandles().keys);
}

// Handles keep their store alive when the machine's registry is replaced, and the store goes
// once they are closed and the thread has moved on to the new one.
TEST_F(RegistryStoreTest, AHandleKeepsAReplacedRegistryAlive) {
  HKEY old = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Old");
  ASSERT_EQ(ERROR_SUCCESS, SetString(old, L"v", L"old store"));
  std::weak_ptr<RegistryStore> watch = store_;
  store_ = std::make_shared<RegistryStore>();
  hv::SetCurrentRegistry(store_);
  std::thread([&] { EXPECT_EQ(L"old store", GetString(old, L"v")); }).join();
  EXPECT_FALSE(watch.expired());
  HKEY fresh = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Old", 0, KEY_READ, &fresh));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(old));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New"));
  EXPECT_TRUE(watch.expired());
}

// Open key handles are counted exactly when handles move between threads and threads end with
// free slots of their own.
TEST_F(RegistryStoreTest, OpenHandlesAreCountedExactlyAcrossThreads) {
  const size_t base = hv::CountOpenHandles().keys;
  std::vector<HKEY> fromThreads(40, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HKEY scratch = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Scratch");  // leaves a free slot behind
        RegCloseKey(scratch);
        fromThreads[t * 10 + i] = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(base + 40, hv::CountOpenHandles().keys);
  for (HKEY h : fromThreads) EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));
  EXPECT_EQ(base, hv::CountOpenHandles().keys);
  std::vector<HKEY> reopened;
  for (int i = 0; i < 100; ++i) reopened.push_back(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared"));
  EXPECT_EQ(base + 100, hv::CountOpenHandles().keys);
  for (HKEY h : reopened) RegCloseKey(h);
  EXPECT_EQ(base, hv::CountOpenHandles().keys);
}

// Subkeys of a large key imported out of order: the .reg file lists them descending and
// scattered, names some twice in other spellings (one key, the first spelling, values merged,
// the later data winning), deletes some, and reaches below some of them while they are still
// unsorted. Afterwards the key enumerates exactly as a model sorted as the registry sorts.
TEST_F(RegistryStoreTest, SubkeysImportedOutOfOrderEnumerateSortedAndUnique) {
  struct Shape {
    const char* name;
    uint32_t (*order)(uint32_t i, uint32_t n);
  };
  const Shape shapes[] = {
      {"ascending", [](uint32_t i, uint32_t) { return i; }},
      {"descending", [](uint32_t i, uint32_t n) { return n - 1 - i; }},
      {"scattered", [](uint32_t i, uint32_t n) { return uint32_t((uint64_t(i) * 2654435761u) % n); }},
  };
  constexpr uint32_t kKeys = 500;  // well above the size sorted in place
  auto nameOf = [](uint32_t n, bool upper) {
    // Names around the letters, so that '_' and '[' sort after them as in Windows hives.
    static const char* const kStems[] = {"k", "K_", "k[", "Zed", "apple"};
    std::string name = std::string(kStems[n % 5]) + std::to_string(n);
    if (upper)
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    hv::SetCurrentRegistry(store_ = std::make_shared<RegistryStore>());
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    struct Entry {
      std::string spelling, data;
      bool below = false;
    };
    std::map<std::u16string, Entry> model;  // by upper-cased name: the registry's order
    auto upper16 = [](const std::string& name) {
      std::u16string u;
      for (char c : name) u.push_back(hv::RegUpcase(static_cast<char16_t>(c)));
      return u;
    };
    for (uint32_t i = 0; i < kKeys; ++i) {
      const uint32_t n = shape.order(i, kKeys);
      const std::string name = nameOf(n, false);
      text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\" + name + "]\r\n\"v\"=\"" + std::to_string(n) + "\"\r\n\r\n";
      model.emplace(upper16(name), Entry{name, std::to_string(n)});
      if (n % 7 == 0) {
        // The same key again, another spelling and later data; then a key below it.
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\" + nameOf(n, true) + "]\r\n\"v\"=\"again\"\r\n\r\n";
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\" + name + "\\Below]\r\n\r\n";
        model[upper16(name)].data = "again";
        model[upper16(name)].below = true;
      }
      if (n % 11 == 5 && i > 0) {
        const std::string gone = nameOf(shape.order(i - 1, kKeys), true);
        text += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\" + gone + "]\r\n\r\n";
        model.erase(upper16(gone));
      }
    }
    const std::string file = ::testing::TempDir() + "hv_subkeys_" + std::to_string(::getpid()) + ".reg";
    {
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::string error;
    ASSERT_TRUE(hv::ImportRegFile(file, error)) << error;
    std::remove(file.c_str());
    HKEY big = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", 0, KEY_READ, &big));
    DWORD index = 0;
    for (const auto& [upper, entry] : model) {
      wchar_t name[64];
      DWORD size = 64;
      ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(big, index++, name, &size, nullptr, nullptr, nullptr, nullptr));
      ASSERT_EQ(std::wstring(entry.spelling.begin(), entry.spelling.end()), name);
      HKEY child = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(big, name, 0, KEY_READ, &child));
      EXPECT_EQ(std::wstring(entry.data.begin(), entry.data.end()), GetString(child, L"v"));
      EXPECT_EQ(entry.below ? 1u : 0u, SubkeyCount(child));
      RegCloseKey(child);
    }
    wchar_t name[64];
    DWORD size = 64;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(big, index, name, &size, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(big);
  }
}

// A key's value index against a plain model: names set in scattered order, set again in other
// spellings (the later data wins, the first spelling and place stay), deleted in runs, looked up
// ignoring case, and enumerated in creation order.
TEST_F(RegistryStoreTest, ValueLookupsOfALargeKeyMatchAModelThroughSetsAndDeletes) {
  std::unique_lock lock(store_->Mutex());
  RegistryStore::Key* key = store_->CreatePath(store_->RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\Model", nullptr);
  constexpr uint32_t kNames = 3000;
  auto nameOf = [](uint32_t n, bool upper) {
    std::u16string name = upper ? u"VALUE-" : u"value-";
    for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
    if (n % 7 == 0) name.push_back(u'\u00e9');  // beyond A-Z: upper-cases to U+00C9
    if (upper && n % 7 == 0) name.back() = u'\u00c9';
    return name;
  };
  std::vector<uint32_t> order;  // the model: numbers in creation order
  std::vector<uint32_t> data(kNames, 0);
  for (uint32_t i = 0; i < kNames; ++i) {
    const uint32_t n = static_cast<uint32_t>((uint64_t(i) * 2654435761u) % kNames);
    ASSERT_TRUE(store_->SetValue(key, nameOf(n, false), REG_DWORD, &i, 4));
    order.push_back(n);
    data[n] = i;
  }
  for (uint32_t n = 0; n < kNames; n += 5) {
    const uint32_t later = 100000 + n;
    ASSERT_TRUE(store_->SetValue(key, nameOf(n, true), REG_DWORD, &later, 4));
    data[n] = later;
  }
  std::vector<bool> deleted(kNames, false);
  for (uint32_t n = 0; n < kNames; ++n) {
    if (n % 3 == 0 || (n >= 1000 && n < 1400)) {
      ASSERT_TRUE(store_->DeleteValue(key, nameOf(n, n % 2 == 0)));
      deleted[n] = true;
    }
  }
  EXPECT_FALSE(store_->DeleteValue(key, nameOf(0, false)));
  std::vector<uint32_t> expected;
  for (uint32_t n : order)
    if (!deleted[n]) expected.push_back(n);
  ASSERT_EQ(RegistryStore::ValueCount(key), expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    const RegistryStore::Value* value = RegistryStore::ValueAt(key, i);
    ASSERT_TRUE(RegistryStore::ValueName(value) == nameOf(expected[i], false)) << i;
  }
  for (uint32_t n = 0; n < kNames; ++n) {
    const RegistryStore::Value* value = store_->FindValue(key, nameOf(n, n % 2 == 1));
    ASSERT_EQ(value != nullptr, !deleted[n]) << n;
    if (!value) continue;
    uint32_t stored;
    std::memcpy(&stored, RegistryStore::ValueData(value), 4);
    EXPECT_EQ(stored, data[n]) << n;
  }
  const uint32_t fresh = 7;
  ASSERT_TRUE(store_->SetValue(key, u"value-0", REG_DWORD, &fresh, 4));  // back after its deletion: last place
  EXPECT_TRUE(RegistryStore::ValueName(RegistryStore::ValueAt(key, RegistryStore::ValueCount(key) - 1)) == u"value-0");
}

// The lock alone: a writer changes two plain fields in steps that readers must never see half
// done, while readers nest read locks; once with each thread in a slot of its own, once with
// every reader counted in the shared atomic.
TEST(RegistryLockTest, ReadersNeverSeeAWriteHalfDone) {
  for (bool threadSlots : {true, false}) {
    SCOPED_TRACE(threadSlots ? "thread slots" : "shared count");
    hv::RegistryLock lock(threadSlots);
    uint64_t first = 0, second = 0;  // equal whenever no writer holds the lock
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    auto reader = [&] {
      while (!stop.load(std::memory_order_relaxed)) {
        std::shared_lock outer(lock);
        const uint64_t a = first;
        {
          std::shared_lock inner(lock);  // nested while a writer may be waiting
          if (second != a) torn.fetch_add(1);
        }
        if (second != a) torn.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    for (int round = 0; round < 2000; ++round) {
      std::unique_lock write(lock);
      ++first;
      std::this_thread::yield();
      ++second;
    }
    while (reads.load() < 100) std::this_thread::yield();
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 2000u);
    EXPECT_EQ(second, 2000u);
  }
}

TEST_F(RegistryStoreTest, ReadersRaceAWriterSafely) {
  HKEY base = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Race");
  RegCloseKey(base);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      wchar_t path[64];
      hv::FormatW(path, 64, L"SOFTWARE\\Classes\\Race\\K%d", round % 17);
      HKEY k = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        SetString(k, L"v", L"data");
        RegCloseKey(k);
      }
      if (round % 3 == 0) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
    }
    stop = true;
  });
  auto reader = [&] {
    while (!stop) {
      HKEY race = nullptr;
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Race", 0, KEY_READ, &race) != ERROR_SUCCESS) continue;
      for (DWORD i = 0;; ++i) {
        wchar_t name[32];
        DWORD size = 32;
        const LSTATUS s = RegEnumKeyExW(race, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (s != ERROR_SUCCESS) {
          EXPECT_EQ(ERROR_NO_MORE_ITEMS, s);
          break;
        }
        HKEY child = nullptr;
        if (RegOpenKeyExW(race, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
          GetString(child, L"v");
          RegCloseKey(child);
        }
      }
      RegCloseKey(race);
    }
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
}

// Keys deleted and made again while other threads open, read and close them: every handle
// answers its key or ERROR_KEY_DELETED, and once all are closed no deleted key is left behind.
TEST_F(RegistryStoreTest, KeysDeletedUnderOpenHandlesAreFreedOnceUnderConcurrency) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Hot"));
  const size_t before = store_->BytesInUse();
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  auto reader = [&] {
    while (!stop) {
      HKEY hot = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Hot\\K", 0, KEY_READ, &hot) != ERROR_SUCCESS) continue;
      ++opened;
      wchar_t buffer[16];
      DWORD size = sizeof(buffer);
      const LSTATUS s = RegQueryValueExW(hot, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
      EXPECT_TRUE(s == ERROR_SUCCESS || s == ERROR_KEY_DELETED || s == ERROR_FILE_NOT_FOUND) << s;
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hot));
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  for (int round = 0; round < 300 || opened.load() < 50; ++round) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Hot\\K");
    SetString(k, L"v", L"data");
    RegCloseKey(k);
    std::this_thread::yield();
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Hot\\K"));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0u, hv::CountOpenHandles().keys);
  EXPECT_EQ(before, store_->BytesInUse());
}

}  // namespace

namespace {

TEST(RegistryNamesTest, UpperCasingIsConsistentAndOrdersAsWindowsHives) {
  // Every mapping lands on a unit that maps to itself, and letters map both ways.
  for (uint32_t c = 0; c < 0x10000; ++c) {
    const std::u16string one(1, static_cast<char16_t>(c));
    const char16_t upper = hv::RegUpcase(static_cast<char16_t>(c));
    ASSERT_EQ(upper, hv::RegUpcase(upper)) << std::hex << c;
    EXPECT_TRUE(hv::RegNamesEqual(one, std::u16string(1, upper)));
  }
  struct Pair {
    const char16_t* a;
    const char16_t* b;
  };
  const Pair equal[] = {{u"abc", u"ABC"},           {u"\u00ff", u"\u0178"}, {u"\u01c6", u"\u01c4"},
                        {u"\u01c5", u"\u01c4"},     {u"\u03c2", u"\u03a3"}, {u"\u0450", u"\u0400"},
                        {u"\u1e9b", u"\u1e60"},     {u"\uff5a", u"\uff3a"}, {u"\u0101\u0103", u"\u0100\u0102"}};
  for (const Pair& p : equal) EXPECT_EQ(0, hv::CompareRegNames(p.a, p.b)) << static_cast<int>(p.a[0]);
  const Pair ordered[] = {{u"Z", u"["}, {u"z", u"_"}, {u"A", u"b"}, {u"ab", u"abc"}, {u"\u00e9", u"\u0100"}};
  for (const Pair& p : ordered) EXPECT_LT(hv::CompareRegNames(p.a, p.b), 0) << static_cast<int>(p.a[0]);
  EXPECT_NE(0, hv::CompareRegNames(u"\u00df", u"SS"));  // simple mappings only, one unit to one
}

}  // namespace
