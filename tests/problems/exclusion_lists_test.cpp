/*
 * Checks how the user, class and extension exclusion lists are created, stored and read back,
 * using registry calls under HKEY_CURRENT_USER. The fixture removes the three list keys before and
 * after each test, so the first load or store in a test meets a missing key and has to create it
 * with its defaults. Later loads in the same test then see what earlier calls or direct registry
 * edits left behind. Loaded lists are flattened to plain texts for comparison, while the raw
 * values are also enumerated without the loader to check their stored form.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "hvplatform/win32.h"
#include "scans/com/exclusion_lists.h"
#ifndef _WIN32
#include <memory>

#include "platform/linux/registry_store.h"
#endif

using namespace hivora;

namespace {

std::wstring ListKeyPath(const wchar_t* listKey) { return std::wstring(kSettingsKeyPath) + L"\\" + listKey; }

std::vector<std::wstring> Texts(const StringList& list) {
  std::vector<std::wstring> texts;
  // A node without text becomes an empty string, because a std::wstring must not be built from a
  // null pointer.
  for (StringListNode* node = list.First(); node; node = node->Next()) texts.push_back(node->Text() ? node->Text() : L"");
  return texts;
}

// Loaded lists are expected in the opposite order to the default tables, so the tables are turned
// round before comparing.
std::vector<std::wstring> Reversed(std::span<const wchar_t* const> entries) {
  return std::vector<std::wstring>(entries.rbegin(), entries.rend());
}

struct StoredValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

std::vector<StoredValue> StoredValues(const wchar_t* listKey) {
  std::vector<StoredValue> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, ListKeyPath(listKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[640];
    // Reset on each round: RegEnumValueW replaces the buffer size with the length of the name it
    // returned, and the next name may be longer.
    DWORD nameCount = sizeof(name) / sizeof(name[0]);
    BYTE data[64];
    DWORD dataSize = sizeof(data);
    DWORD type = 0;
    // Every failure ends the loop, not just the end of the values. Data above 64 bytes would
    // therefore cut the result short, which the one-character entries here never reach.
    if (RegEnumValueW(key, index, name, &nameCount, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    values.push_back({name, type, std::vector<BYTE>(data, data + dataSize)});
  }
  RegCloseKey(key);
  return values;
}

class ExclusionLists : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    hv::SetCurrentRegistry(std::make_shared<hv::RegistryStore>());
#endif
    // Clears lists left by an interrupted run, which would otherwise count as existing and not be
    // given defaults.
    RemoveLists();
  }
  void TearDown() override { RemoveLists(); }
  static void RemoveLists() {
    for (const wchar_t* listKey : {kUserExclusionKey, kClassExclusionKey, kExtensionExclusionKey}) {
      RegDeleteKeyW(HKEY_CURRENT_USER, ListKeyPath(listKey).c_str());
    }
  }
};

TEST_F(ExclusionLists, FirstLoadCreatesEachListWithItsDefaultsInStoredForm) {
  StringList user;
  ASSERT_TRUE(LoadUserExclusionList(user, nullptr));
  EXPECT_EQ(Texts(user), (std::vector<std::wstring>{L"%1"}));

  StringList classes;
  StringList validClasses;
  // An entry put in beforehand shows that the load adds to validClasses and does not replace it: 1
  // + 6 defaults = 7.
  validClasses.Add(L"{already}");
  ASSERT_TRUE(LoadClassExclusionList(classes, validClasses, nullptr));
  EXPECT_EQ(Texts(classes), Reversed(ClassExclusionDefaults()));
  EXPECT_EQ(classes.Count(), 6u);
  EXPECT_EQ(validClasses.Count(), 7u);
  EXPECT_TRUE(validClasses.Contains(L"{481ed670-9d30-11CE-8f9b-0800091ac64e}"));

  StringList extensions;
  ASSERT_TRUE(LoadExtensionExclusionList(extensions, nullptr));
  EXPECT_EQ(Texts(extensions), Reversed(ExtensionExclusionDefaults()));
  EXPECT_EQ(extensions.Count(), 5u);

  // Stored as REG_SZ values with one zero byte of data (Wine enumerates values by name, so
  // the order is not compared here).
  std::vector<StoredValue> stored = StoredValues(kClassExclusionKey);
  ASSERT_EQ(stored.size(), 6u);
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_TRUE(classes.Contains(stored[i].name.c_str())) << i;
    EXPECT_EQ(stored[i].type, static_cast<DWORD>(REG_SZ));
    // One zero byte, which reads back as a single zero character on every target.
    ASSERT_FALSE(stored[i].data.empty());
    EXPECT_LE(stored[i].data.size(), sizeof(wchar_t));
    for (BYTE byte : stored[i].data) EXPECT_EQ(byte, 0);
  }
  EXPECT_EQ(StoredValues(kUserExclusionKey).size(), 1u);
}

TEST_F(ExclusionLists, AnExistingListIsReadBackAndNeverRefilled) {
  StringList first;
  ASSERT_TRUE(LoadExtensionExclusionList(first, nullptr));
  // The user removes two defaults and adds an entry of their own.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ListKeyPath(kExtensionExclusionKey).c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L".frg"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L".Sonic"), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(StoreExclusionEntry(kExtensionExclusionKey, L".mine"));

  StringList second;
  ASSERT_TRUE(LoadExtensionExclusionList(second, nullptr));
  EXPECT_FALSE(second.Contains(L".frg"));
  EXPECT_FALSE(second.Contains(L".sonic"));
  EXPECT_TRUE(second.Contains(L".MINE"));
  EXPECT_TRUE(second.Contains(L".CM10RCMLayoutEvent.1"));
  // Five defaults, less the two removed, plus .mine.
  EXPECT_EQ(second.Count(), 4u);

  // A list whose every value was deleted loads empty and is not filled again.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ListKeyPath(kExtensionExclusionKey).c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // These are the four values left at this point, so the key itself stays but holds nothing.
  for (const std::wstring& name : {std::wstring(L".CM10RCMResourceLoader"), std::wstring(L".CM10RCMLayoutEvent.1"),
                                   std::wstring(L".CM10RCMLayoutEvent"), std::wstring(L".mine")}) {
    EXPECT_EQ(RegDeleteValueW(key, name.c_str()), ERROR_SUCCESS);
  }
  RegCloseKey(key);
  StringList third;
  ASSERT_TRUE(LoadExtensionExclusionList(third, nullptr));
  EXPECT_TRUE(third.IsEmpty());
  EXPECT_TRUE(StoredValues(kExtensionExclusionKey).empty());
}

TEST_F(ExclusionLists, StoringIntoAMissingListKeepsItsDefaults) {
  ASSERT_TRUE(StoreExclusionEntry(kUserExclusionKey, L"C:\\Tools\\keep.exe"));
  StringList user;
  ASSERT_TRUE(LoadUserExclusionList(user, nullptr));
  EXPECT_TRUE(user.Contains(L"%1"));
  EXPECT_TRUE(user.Contains(L"c:\\tools\\KEEP.EXE"));
  // One default plus the stored entry: storing first must not leave a list that looks existing but
  // lacks %1.
  EXPECT_EQ(user.Count(), 2u);
}

TEST_F(ExclusionLists, TheAbortFlagEndsTheReading) {
  StringList first;
  ASSERT_TRUE(LoadExtensionExclusionList(first, nullptr));
  // Set before the load begins, so no entry is read. The call still answers true, and only the
  // empty list shows that it stopped early.
  std::atomic<bool> abort{true};
  StringList second;
  EXPECT_TRUE(LoadExtensionExclusionList(second, &abort));
  EXPECT_TRUE(second.IsEmpty());
}

}  // namespace
