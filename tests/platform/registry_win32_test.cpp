// Registry semantics, written against the Win32 API only: the same tests hold our Linux layer
// and the real API (Windows, or Wine with its known deviations named below) to one behaviour.
// Every test works below HKEY_CURRENT_USER\Software\HivoraTest\<unique> (and, for the
// HKEY_CLASSES_ROOT view, below Software\Classes\HivoraTest.<unique>), removed afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hvplatform/win32.h"
#ifndef _WIN32
#include "hvplatform/machine.h"
#endif

namespace {

// Wine's ntdll.dll exports wine_get_version and Windows' own does not, so finding the export tells
// the two apart. Off Windows the tests run against our layer, where the constant false selects the
// Windows expectations in each test that branches.
bool RunningOnWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Wine's deviations from Windows that these tests meet (our layer follows Windows).
// Wine sorts subkeys by lower-cased names, so '[' and '_' come before the letters.
bool WineSortsSubkeysByLowerCase() { return RunningOnWine(); }
// Wine enumerates values sorted by name instead of in creation order.
bool WineSortsValuesByName() { return RunningOnWine(); }
// Wine's HKEY_CLASSES_ROOT is HKLM\Software\Classes alone: HKCU\Software\Classes is not seen.
bool WineClassesRootIgnoresUser() { return RunningOnWine(); }

// Digits come out lowest first and go in at the front: 120 gives "0", then "20", then "120". The
// test at the end of the loop makes zero yield "0" instead of an empty string.
std::wstring Number(unsigned long long n) {
  std::wstring digits;
  do {
    digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + n % 10));
    n /= 10;
  } while (n);
  return digits;
}

// The counter separates names within one process. On Windows the registry outlives the process, so
// process id and tick count also keep runs apart: a third call might give 812_5000_3. Elsewhere
// SetUp starts from an empty machine and the counter is enough.
std::wstring UniqueName() {
  static unsigned counter = 0;
  std::wstring name = Number(++counter);
#ifdef _WIN32
  name = Number(GetCurrentProcessId()) + L"_" + Number(GetTickCount()) + L"_" + name;
#endif
  return name;
}

// Works depth first, because RegDeleteKeyW refuses a key that still has subkeys. A path that does
// not exist returns the open error and changes nothing, so teardown can call this for keys a test
// may not have made. Just the last component of the path goes; its parents stay.
LSTATUS DeleteTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS s = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (s != ERROR_SUCCESS) return s;
  wchar_t name[256];
  // The index stays 0 because deleting a child moves the next one into its place; counting up
  // would skip keys. A child that cannot be deleted must end the loop, or it would come back at
  // index 0 for ever.
  for (;;) {
    DWORD size = sizeof(name) / sizeof(name[0]);
    if (RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (DeleteTree(key, name) != ERROR_SUCCESS) break;
  }
  // If the loop stopped at a child that would not go, the delete below is refused in turn and its
  // error reaches the caller, up through the recursion.
  RegCloseKey(key);
  return RegDeleteKeyW(root, path.c_str());
}

// The registry takes the size in bytes and the terminator is part of the stored data, so "hello"
// is stored as 6 * sizeof(wchar_t) bytes. The size tests rely on that.
LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A failure becomes text such as "<2>" for ERROR_FILE_NOT_FOUND, so a failed comparison shows the
// error code. Tests that check the code itself pass status. Data over 640 characters does not fit
// and gives "<234>", ERROR_MORE_DATA.
std::wstring GetString(HKEY key, const wchar_t* name, LSTATUS* status = nullptr) {
  wchar_t buffer[640];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  const LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (status) *status = s;
  if (s != ERROR_SUCCESS) return L"<" + Number(static_cast<unsigned long long>(s)) + L">";
  // The size covers the stored terminator, so "data" first becomes a five-character string; going
  // through c_str() cuts it at the first null. Building from the size first also bounds the read
  // if the data was stored without a terminator.
  return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on every pass: the call takes the capacity here and writes back the name's length
    // without terminator. Keeping the old result would make a longer name after a short one fail.
    DWORD size = sizeof(name) / sizeof(name[0]);
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// Ends at the first error of whatever kind, so a value name over 255 characters would cut the list
// short. Value names, unlike key names, may be that long; the tests keep theirs short.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof(name) / sizeof(name[0]);
    if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// The comma depends on whether anything has been written yet, so an empty first name leaves no
// trace: one empty name and an empty list both give "". Where that matters, a test must check the
// count as well.
std::wstring Join(const std::vector<std::wstring>& parts) {
  std::wstring out;
  for (const std::wstring& p : parts) out += (out.empty() ? L"" : L",") + p;
  return out;
}

class RegistryWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    hv::ResetMachine();  // an empty machine; on Windows the real registry, under a test key
#endif
    // Stored before the key is made, so TearDown knows what to delete even when creation fails. A
    // failed ASSERT here skips the test body, but TearDown still runs and finds key_ null.
    path_ = L"Software\\HivoraTest\\" + UniqueName();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key_, nullptr));
  }
  // The handle is closed first because Windows removes a deleted key for good once its last handle
  // is closed.
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    DeleteTree(HKEY_CURRENT_USER, path_);
  }

  // EXPECT is used since ASSERT cannot return from a function with a result; after a failure the
  // caller gets null and the test goes on. The caller owns the handle. Many tests close it at once
  // because they need the key, not the handle.
  HKEY Create(HKEY parent, const std::wstring& path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             disposition));
    return key;
  }

  HKEY key_ = nullptr;
  std::wstring path_;
};

TEST_F(RegistryWin32Test, NamesCompareIgnoringCaseAndKeepTheirSpelling) {
  struct Case {
    const wchar_t* created;
    const wchar_t* openedAs;
  };
  const Case cases[] = {
      {L"MixedCase", L"mIXEDcASE"},
      {L"\u00e4rger", L"\u00c4RGER"},          // Latin-1
      {L"\u017eluk", L"\u017dLUK"},            // Latin Extended-A
      {L"\u03b1\u03b2\u03b3", L"\u0391\u0392\u0393"},  // Greek
      {L"\u0436\u0451", L"\u0416\u0401"},      // Cyrillic
      {L"\uff41\uff42", L"\uff21\uff22"},      // full-width
  };
  for (const Case& c : cases) {
    // One spelling names both the key and a value in it, so each pair checks case folding for key
    // lookup and for value lookup.
    HKEY created = Create(key_, c.created);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(ERROR_SUCCESS, SetString(created, c.created, L"data"));
    RegCloseKey(created);
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, c.openedAs, 0, KEY_READ, &opened)) << c.openedAs;
    EXPECT_EQ(L"data", GetString(opened, c.openedAs));
    EXPECT_EQ(std::wstring(c.created), Join(ValueNames(opened)));
    RegCloseKey(opened);
    DWORD disposition = 0;
    // Creating under the other spelling must find the first key. A second key here would also
    // upset the count after the loop.
    RegCloseKey(Create(key_, c.openedAs, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  }
  EXPECT_EQ(std::size(cases), SubkeyNames(key_).size());
  // This name is first under either sort order, since 'M' and 'm' come before the non-ASCII
  // letters that start the other names.
  EXPECT_EQ(L"MixedCase", SubkeyNames(key_)[0]);
}

TEST_F(RegistryWin32Test, SubkeysEnumerateInOrderOfUpperCasedNames) {
  for (const wchar_t* name : {L"b", L"_x", L"A", L"[y", L"c", L"B2"}) RegCloseKey(Create(key_, name));
  // '[' is 0x5B and '_' is 0x5F, between 'Z' (0x5A) and 'a' (0x61). Compared in upper case,
  // letters come before both; in lower case, after both. "b" precedes "B2" either way because the
  // shorter name is a prefix.
  if (WineSortsSubkeysByLowerCase())
    EXPECT_EQ(L"[y,_x,A,b,B2,c", Join(SubkeyNames(key_)));
  else
    EXPECT_EQ(L"A,b,B2,c,[y,_x", Join(SubkeyNames(key_)));
}

TEST_F(RegistryWin32Test, ValuesEnumerateInCreationOrder) {
  for (const wchar_t* name : {L"zeta", L"alpha", L"Mid"}) ASSERT_EQ(ERROR_SUCCESS, SetString(key_, name, name));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key_, L"ALPHA", L"again"));  // overwriting keeps the place and spelling
  if (WineSortsValuesByName())
    EXPECT_EQ(L"alpha,Mid,zeta", Join(ValueNames(key_)));
  else
    EXPECT_EQ(L"zeta,alpha,Mid", Join(ValueNames(key_)));
  // The overwrite through "ALPHA" changed the data of the existing value, while the listing above
  // still shows the first spelling.
  EXPECT_EQ(L"again", GetString(key_, L"alpha"));
}

TEST_F(RegistryWin32Test, TooSmallBuffersGiveMoreDataWithTheSizeNeeded) {
  ASSERT_EQ(ERROR_SUCCESS, SetString(key_, L"text", L"hello"));
  const BYTE bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, L"bin", 0, REG_BINARY, bytes, sizeof(bytes)));

  wchar_t small[3];
  DWORD size = sizeof(small);
  DWORD type = 0;
  // "hello" needs 6 characters with its terminator and small holds 3. The failed call still
  // reports the type and the full size in bytes, so a caller can allocate and ask again.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key_, L"text", nullptr, &type, reinterpret_cast<BYTE*>(small), &size));
  EXPECT_EQ(6 * sizeof(wchar_t), size);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  size = 0;
  // A null data pointer asks for the size alone and succeeds although the size passed in is 0.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, L"text", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(6 * sizeof(wchar_t), size);
  wchar_t exact[6];
  size = sizeof(exact);
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, L"text", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size));
  EXPECT_EQ(std::wstring(L"hello"), exact);

  BYTE four[4];
  size = sizeof(four);
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key_, L"bin", nullptr, nullptr, four, &size));
  // Binary data has no terminator, so the size needed is exactly the 5 bytes stored.
  EXPECT_EQ(5u, size);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key_, L"missing", nullptr, nullptr, nullptr, &size));

  // Enumeration (on a key of one value, since Wine orders values by name): a name that does
  // not fit, then data that does not fit.
  HKEY one = Create(key_, L"one");
  ASSERT_EQ(ERROR_SUCCESS, SetString(one, L"text", L"hello"));
  wchar_t name[4];
  DWORD nameSize = 4;  // "text" needs 5 with its terminator
  size = sizeof(small);
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(one, 0, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size));
  wchar_t bigName[16];
  // Both sizes are read and written by each call, so they are set again before every one. This
  // time the name fits and the data does not, which isolates the data size.
  nameSize = 16;
  size = sizeof(small);
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(one, 0, bigName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(small), &size));
  EXPECT_EQ(6 * sizeof(wchar_t), size);
  nameSize = 16;
  size = sizeof(exact);
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(one, 0, bigName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(exact), &size));
  // On success the name length leaves out the terminator, although the capacity passed in has to
  // include it: "text" reports 4 but needs room for 5.
  EXPECT_EQ(4u, nameSize);
  EXPECT_EQ(std::wstring(L"text"), bigName);
  nameSize = 16;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(one, 1, bigName, &nameSize, nullptr, nullptr, nullptr, nullptr));

  RegCloseKey(Create(one, L"abcdef"));
  nameSize = 6;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(one, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  nameSize = 16;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(one, 0, bigName, &nameSize, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(6u, nameSize);
  nameSize = 16;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(one, 1, bigName, &nameSize, nullptr, nullptr, nullptr, nullptr));
  RegCloseKey(one);
}

TEST_F(RegistryWin32Test, DefaultValuesAnswerNullAndEmptyNames) {
  LSTATUS status = 0;
  // A new key has no default value. That is reported as not found, not as an empty string; the
  // returned text is ignored and the status checked.
  GetString(key_, nullptr, &status);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, status);
  // RegSetValueW makes the missing keys on the way and sets the default value of the last one. The
  // size argument of 0 does not shorten the text, as reading "below" back shows.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueW(key_, L"sub\\deeper", REG_SZ, L"below", 0));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueW(key_, nullptr, REG_SZ, L"own", 0));
  EXPECT_EQ(L"own", GetString(key_, nullptr));
  EXPECT_EQ(L"own", GetString(key_, L""));
  HKEY deeper = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, L"sub\\deeper", 0, KEY_READ, &deeper));
  EXPECT_EQ(L"below", GetString(deeper, L""));
  RegCloseKey(deeper);
  EXPECT_EQ(L"", Join(ValueNames(key_)));  // the default value enumerates with an empty name
  // Needed beside the Join check, which gives the same empty text for no values at all.
  EXPECT_EQ(1u, ValueNames(key_).size());
}

TEST_F(RegistryWin32Test, CreateReportsDispositionAndMakesMissingParents) {
  DWORD disposition = 0;
  RegCloseKey(Create(key_, L"a\\b\\c", &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  RegCloseKey(Create(key_, L"A\\B\\C", &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  // This key came into being just as a parent of c, so finding it shows that parents are made as
  // ordinary keys. The disposition speaks of the last component of a path.
  RegCloseKey(Create(key_, L"a\\b", &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  // Starts as a non-null dummy so that the null check below proves the failed open cleared it.
  HKEY missing = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(1));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key_, L"a\\x", 0, KEY_READ, &missing));
  EXPECT_EQ(nullptr, missing);
}

TEST_F(RegistryWin32Test, DeleteKeyRefusesKeysWithSubkeys) {
  RegCloseKey(Create(key_, L"parent\\child"));
  // Opened before the deletions, since the handle is needed afterwards to see how a deleted key
  // answers.
  HKEY parent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, L"parent", 0, KEY_READ, &parent));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(key_, L"parent"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, L"PARENT\\child"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(key_, L"parent\\child"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, L"parent"));
  // The handle still open on the deleted key answers that it is gone.
  DWORD size = 0;
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(parent, L"", nullptr, nullptr, nullptr, &size));
  // A handle to a deleted key is still a valid handle and has to be closed like any other.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
  EXPECT_EQ(L"", Join(SubkeyNames(key_)));

  ASSERT_EQ(ERROR_SUCCESS, SetString(key_, L"v", L"x"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, L"V"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, L"v"));
}

TEST_F(RegistryWin32Test, QueryInfoKeyCountsAndMeasures) {
  RegCloseKey(Create(key_, L"ab"));
  RegCloseKey(Create(key_, L"abcd"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key_, L"x", L"hello"));
  const BYTE bytes[3] = {1, 2, 3};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, L"longer", 0, REG_BINARY, bytes, sizeof(bytes)));
  // Name lengths are in characters without terminator, the data size in bytes with it. The two
  // maxima come from different values: "longer" has the longest name (6) but 3 bytes of data,
  // while "x" holds the largest data, 6 * sizeof(wchar_t) bytes.
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                                            &maxValueName, &maxValue, nullptr, nullptr));
  EXPECT_EQ(2u, subKeys);
  EXPECT_EQ(4u, maxSubKey);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(6u, maxValueName);
  EXPECT_EQ(6 * sizeof(wchar_t), maxValue);
}

TEST_F(RegistryWin32Test, ClosedAndMadeUpHandlesAreInvalid) {
  HKEY sub = Create(key_, L"s");
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(sub));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(sub));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));  // predefined roots may be closed
  HKEY opened = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &opened));
  RegCloseKey(opened);
}

// HKEY_CLASSES_ROOT: the user part (HKCU\Software\Classes) over the machine part
// (HKLM\Software\Classes).
class ClassesRootWin32Test : public RegistryWin32Test {
 protected:
  // The base SetUp has to come first: off Windows it empties the machine, which would wipe keys
  // made before it.
  void SetUp() override {
    RegistryWin32Test::SetUp();
    name_ = L"HivoraTest." + UniqueName();
    user_ = Create(HKEY_CURRENT_USER, L"Software\\Classes\\" + name_);
    HKEY machine = nullptr;
    // Calls the API directly because Create would record a failure, and writing to
    // HKEY_LOCAL_MACHINE commonly needs elevated rights. The skip leaves SetUp with machine_ still
    // null, and TearDown then closes and removes just what was made.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + name_).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &machine, nullptr) != ERROR_SUCCESS)
      GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
    machine_ = machine;
  }
  void TearDown() override {
    if (user_) RegCloseKey(user_);
    if (machine_) RegCloseKey(machine_);
    // Both names are removed from both parts, wherever a create through the view may have put
    // them; paths that do not exist just return an error, which is ignored.
    DeleteTree(HKEY_CURRENT_USER, L"Software\\Classes\\" + name_);
    DeleteTree(HKEY_CURRENT_USER, L"Software\\Classes\\" + name_ + L".UserOnly");
    DeleteTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + name_);
    DeleteTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + name_ + L".UserOnly");
    RegistryWin32Test::TearDown();
  }

  std::wstring name_;
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
};

TEST_F(ClassesRootWin32Test, ReadsAndWritesLandInTheRightPart) {
  // The same value name with different data in each part shows which part answers a read through
  // the view.
  ASSERT_EQ(ERROR_SUCCESS, SetString(user_, L"where", L"user"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(machine_, L"where", L"machine"));
  HKEY view = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, name_.c_str(), 0, KEY_ALL_ACCESS, &view));
  EXPECT_EQ(WineClassesRootIgnoresUser() ? L"machine" : L"user", GetString(view, L"where"));

  // A value written through the view goes to the part that answers for the key.
  ASSERT_EQ(ERROR_SUCCESS, SetString(view, L"written", L"through the view"));
  // The text from GetString is dropped here; the two statuses tell which part received the value.
  // The key exists in the user part, so that part takes the write, and the machine part must not
  // see it.
  LSTATUS inUser = 0, inMachine = 0;
  GetString(user_, L"written", &inUser);
  GetString(machine_, L"written", &inMachine);
  EXPECT_EQ(WineClassesRootIgnoresUser() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS, inUser);
  EXPECT_EQ(WineClassesRootIgnoresUser() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, inMachine);

  // A new key through the view is made in the machine part.
  DWORD disposition = 0;
  RegCloseKey(Create(view, L"NewSub", &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  HKEY probe = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(machine_, L"NewSub", 0, KEY_READ, &probe));
  RegCloseKey(probe);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(user_, L"NewSub", 0, KEY_READ, &probe));

  // Subkeys merge, sorted, a name in both parts counted once.
  RegCloseKey(Create(user_, L"u1"));
  RegCloseKey(Create(user_, L"Both"));
  RegCloseKey(Create(machine_, L"m1"));
  RegCloseKey(Create(machine_, L"both"));
  // Five keys exist by now, NewSub, u1, Both, m1 and both, but the last pair is one name, so the
  // view shows four. The user part's spelling "Both" wins. Wine shows the three machine keys.
  EXPECT_EQ(WineClassesRootIgnoresUser() ? L"both,m1,NewSub" : L"Both,m1,NewSub,u1", Join(SubkeyNames(view)));
  DWORD subKeys = 0;
  // The count must agree with the enumeration, so a name present in both parts may not be added
  // twice here either.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(view, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(WineClassesRootIgnoresUser() ? 3u : 4u, subKeys);
  RegCloseKey(view);

  // A key only in the user part is part of the view.
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Classes\\" + name_ + L".UserOnly"));
  // Cleared so that the close below depends on this open alone, which is expected to fail under
  // Wine.
  probe = nullptr;
  EXPECT_EQ(WineClassesRootIgnoresUser() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CLASSES_ROOT, (name_ + L".UserOnly").c_str(), 0, KEY_READ, &probe));
  if (probe) RegCloseKey(probe);
}

}  // namespace
