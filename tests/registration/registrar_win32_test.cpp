// The registrar and the removal of the component's settings, against the Win32 registry.
#include <string>

#include <gtest/gtest.h>

#include "engine/registrar.h"
#include "engine/registration.h"
#ifndef _WIN32
#include <hvplatform/machine.h>
#endif

using hivora::RegistrarAction;
using hivora::RunRegistrationScript;

namespace {

// Runs registration scripts and the settings removal on real keys below HKEY_CURRENT_USER, then
// reads the registry back to see what was made, kept or deleted. The registry outlives a single
// test, so the fixture clears both subtrees in use before and after each one. Small helpers create
// and read keys, and each closes the key it opened, which the handle counts in the removal test
// rely on.
const wchar_t* const kTestRoot = L"Software\\HivoraRegistrarTest";

// Any failure to open counts as absent, not only a missing key.
bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  WCHAR data[512];
  DWORD size = sizeof(data), type = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return L"<no value>";
  // The size is in bytes and includes the terminator, which is cut off here. With two-byte units
  // "Free" is stored as 10 bytes, so 5 units less 1 leaves 4. Data of size 0 has nothing to cut
  // and gives an empty string.
  return std::wstring(data, data + size / sizeof(WCHAR) - (size >= sizeof(WCHAR) ? 1 : 0));
}

void CreateKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  // Missing parents are created along the way, and an existing key is simply opened. A failed
  // assertion leaves only this helper; the calling test runs on.
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::wstring value(text);
  // Copied into WCHAR units because wchar_t can have another size outside Windows, and the byte
  // count below is based on WCHAR. The extra unit stores the terminator that ReadString later
  // removes.
  std::basic_string<WCHAR> units(value.begin(), value.end());
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(units.c_str()),
                 static_cast<DWORD>((units.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    hv::ResetMachine();
#endif
    // Clears what an interrupted run may have left, since its TearDown would not have run.
    hivora::DeleteKeyWithSubkeys(HKEY_CURRENT_USER, kTestRoot);
    hivora::DeleteKeyWithSubkeys(HKEY_CURRENT_USER, L"Software\\Corvane");
  }
  void TearDown() override {
    hivora::DeleteKeyWithSubkeys(HKEY_CURRENT_USER, kTestRoot);
    hivora::DeleteKeyWithSubkeys(HKEY_CURRENT_USER, L"Software\\Corvane");
  }
};

// NoRemove keys survive unregistering, and a ForceRemove key is emptied before it is registered
// anew. A text after a key name becomes its default value, while "val" sets a named one. %MODULE%
// stands for the path given to RunRegistrationScript, and a key name containing a space needs
// quotes.
const wchar_t* const kScript = LR"(
HKCU
{
  NoRemove Software
  {
    NoRemove HivoraRegistrarTest
    {
      Demo.Class.1 = s 'Demo Class'
      {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
      }
      NoRemove CLSID
      {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Demo Class'
        {
          InprocServer32 = s '%MODULE%'
          {
            val ThreadingModel = s 'Free'
            val Count = d '0x2A'
          }
          'Implemented Categories'
          {
          }
        }
      }
    }
  }
}
)";

TEST_F(RegistrarTest, RegistersEveryKeyAndRemovesAllButNoRemoveKeys) {
  const std::wstring base = std::wstring(kTestRoot) + L"\\";
  const std::wstring server = base + L"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32";
  // A class the script does not know, placed beside its own to show that unregistering leaves it
  // alone.
  CreateKey(HKEY_CURRENT_USER, base + L"CLSID\\{99999999-0000-0000-0000-000000000000}");

  std::wstring error;
  // The path holds a percent sign of its own, which must reach the registry unchanged although the
  // script marks its placeholder with the same sign.
  ASSERT_EQ(RunRegistrationScript(kScript, L"C:\\Program Files\\Hivora\\demo 100%.dll", RegistrarAction::Register,
                                  &error),
            S_OK)
      << std::string(error.begin(), error.end());
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, base + L"Demo.Class.1", nullptr), L"Demo Class");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, base + L"Demo.Class.1\\CLSID", nullptr),
            L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, server, nullptr), L"C:\\Program Files\\Hivora\\demo 100%.dll");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, server, L"ThreadingModel"), L"Free");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER,
                        base + L"CLSID\\{11111111-2222-3333-4444-555555555555}\\Implemented Categories"));

  // Another module path than at registration: the removal goes by key names, not by the stored
  // path.
  ASSERT_EQ(RunRegistrationScript(kScript, L"C:\\x.dll", RegistrarAction::Unregister), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + L"Demo.Class.1"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + L"CLSID\\{11111111-2222-3333-4444-555555555555}"));
  // NoRemove keys stay, and so does what others registered beneath them.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base + L"CLSID\\{99999999-0000-0000-0000-000000000000}"));
  // Removing what is already gone is no failure.
  EXPECT_EQ(RunRegistrationScript(kScript, L"C:\\x.dll", RegistrarAction::Unregister), S_OK);
}

TEST_F(RegistrarTest, ForceRemoveReplacesAStaleRegistration) {
  const std::wstring classKey = std::wstring(kTestRoot) + L"\\CLSID\\{11111111-2222-3333-4444-555555555555}";
  // The script never mentions LocalServer32, so the key can only vanish if the whole class key is
  // deleted before it is written again.
  CreateKey(HKEY_CURRENT_USER, classKey + L"\\LocalServer32");
  ASSERT_EQ(RunRegistrationScript(kScript, L"C:\\x.dll", RegistrarAction::Register), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, classKey + L"\\LocalServer32"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, classKey + L"\\InprocServer32"));
}

TEST_F(RegistrarTest, MalformedScriptChangesNothingAndNamesTheLine) {
  const wchar_t* broken = L"HKCU\n{\n  Software\\HivoraRegistrarTest = s 'x'\n  {\n    val V = q 'oops'\n  }\n}\n";
  std::wstring error;
  EXPECT_EQ(RunRegistrationScript(broken, L"C:\\x.dll", RegistrarAction::Register, &error), E_INVALIDARG);
  EXPECT_NE(error.find(L"line 5"), std::wstring::npos) << std::string(error.begin(), error.end());
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTestRoot));

  // An unknown root, a text without its closing quote and a block without its closing brace.
  for (const wchar_t* bad : {L"HKXX { }", L"HKCU { Key = s 'unterminated }", L"HKCU { Key { }"}) {
    EXPECT_EQ(RunRegistrationScript(bad, L"C:\\x.dll", RegistrarAction::Register), E_INVALIDARG) << bad;
  }
}

#ifndef _WIN32
// On Windows the script is a resource of hivora.dll, proved by regsvr32 under Wine.
TEST_F(RegistrarTest, ComponentScriptHasTheClassAndItsProgIds) {
  std::wstring script = hivora::LoadRegistrationScript();
  ASSERT_NE(script.find(L"{8104DFEA-D444-11d1-94B4-006008A1AC2F}"), std::wstring::npos);
  // CLSID is shared with the classes of other components, so the script has to mark it to stay on
  // unregistering.
  ASSERT_NE(script.find(L"NoRemove CLSID"), std::wstring::npos);
}
#endif

// Settings removal: only subkeys keep a parent alive, values do not.
struct SettingsCase {
  const char* name;
  // The first three flags choose what is set up besides KeyAudit; the last two tell which parent
  // keys must still exist afterwards.
  bool secondUpkeepSubkey;
  bool upkeepValue;
  bool halcyonSubkey;
  bool upkeepRemains;
  bool halcyonRemains;
};

class SettingsRemovalTest : public RegistrarTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsRemovalTest, RemovesWhatNothingElseKeeps) {
  const SettingsCase& c = GetParam();
  const std::wstring upkeep = L"Software\\Corvane\\Halcyon\\Upkeep";
  // KeyAudit gets both a subkey and a value, so its removal has to handle a key that is not empty.
  CreateKey(HKEY_CURRENT_USER, upkeep + L"\\KeyAudit\\ExcludeList");
  SetString(HKEY_CURRENT_USER, upkeep + L"\\KeyAudit", L"NavigateTo", L"HKEY_CLASSES_ROOT\\CLSID");
  if (c.secondUpkeepSubkey) CreateKey(HKEY_CURRENT_USER, upkeep + L"\\Other");
  if (c.upkeepValue) SetString(HKEY_CURRENT_USER, upkeep, L"Version", L"1");
  if (c.halcyonSubkey) CreateKey(HKEY_CURRENT_USER, L"Software\\Corvane\\Halcyon\\Sibling");

#ifndef _WIN32
  // Taken after the setup, so a difference later can only come from the removal.
  const hv::OpenHandleCounts before = hv::CountOpenHandles();
#endif
  for (int round = 0; round < 2; ++round) {  // a second removal finds less and still succeeds
    hivora::RemoveComponentSettings();
#ifndef _WIN32
    // Every key the removal opened is closed again, on the paths that stop early too.
    EXPECT_EQ(hv::CountOpenHandles().keys, before.keys);
    EXPECT_EQ(hv::CountOpenHandles().kernel, before.kernel);
#endif
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, upkeep + L"\\KeyAudit"));
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, upkeep), c.upkeepRemains);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, L"Software\\Corvane\\Halcyon"), c.halcyonRemains);
    // The topmost key stays in every case, even when Halcyon beneath it is gone.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Corvane"));
  }
}

// In the second case Other keeps Upkeep, and Upkeep in turn keeps Halcyon. In the third the
// Version value does not save Upkeep, so both go. In the fourth Upkeep goes, but Sibling keeps
// Halcyon.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRemovalTest,
    ::testing::Values(SettingsCase{"OnlyKeyAudit", false, false, false, false, false},
                      SettingsCase{"SecondUpkeepSubkey", true, false, false, true, true},
                      SettingsCase{"OnlyValuesInUpkeep", false, true, false, false, false},
                      SettingsCase{"SiblingOfUpkeep", false, false, true, false, true}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

}  // namespace
