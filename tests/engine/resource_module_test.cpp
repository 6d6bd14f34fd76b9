// Load_MUI_Resource and its counterpart: the ResourceModule of the user's interface language
// from the folder of the component's module, found through the client library, with the log
// line of the step that failed.
#include <gtest/gtest.h>

#include <string>

#include "client_test_support.h"
#include "core/module_instance.h"
#include "core/resource_module.h"

#ifndef _WIN32
#include "support/temp_machine.h"
#endif

namespace {

using hv::test::LogCapture;

// The loaded resource module, the module instance and the client library binding are reached
// through free functions, so they outlive a test object. The fixture therefore resets them on both
// sides of each test; without that, a test could pass on a handle an earlier one had loaded.
class ResourceModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    hivora::Free_MUI_Resource();
    hivora::UnbindClientLibrary();
#ifdef _WIN32
    hv::test::UseBuiltClientLibrary();
#endif
  }
  void TearDown() override {
    hivora::Free_MUI_Resource();
    hivora::SetModuleInstance(nullptr);
    hivora::UnbindClientLibrary();
  }
  // Gives an empty string both when the id has no text and when no module is loaded, because a
  // length of zero or less is clamped to 0 before the string is built.
  std::wstring Text(UINT id) {
    wchar_t buffer[640];
    int length = hivora::LoadResourceText(id, buffer, static_cast<int>(sizeof(buffer) / sizeof(buffer[0])));
    return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
  }
#ifndef _WIN32
  hv::test::TempMachine machine_;
#endif
};

TEST_F(ResourceModuleTest, LoadsOnceAndFreesTheModule) {
#ifndef _WIN32
  ASSERT_TRUE(machine_.Load());
#endif
  EXPECT_EQ(hivora::ResourceModuleHandle(), nullptr);
  // Asking for a text does not load the module by itself: until Load_MUI_Resource has run, the
  // lookup comes back empty.
  EXPECT_EQ(Text(107), L"");
  LogCapture capture;
  ASSERT_TRUE(hivora::Load_MUI_Resource());
  HMODULE first = hivora::ResourceModuleHandle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Text(107), L"Registry Scanner");
  EXPECT_EQ(Text(2056), L"Checking help file: ");

  // A second call loads nothing again: same handle, and one FreeLibrary releases it.
  ASSERT_TRUE(hivora::Load_MUI_Resource());
  EXPECT_EQ(hivora::ResourceModuleHandle(), first);
  hivora::Free_MUI_Resource();
  EXPECT_EQ(hivora::ResourceModuleHandle(), nullptr);
  EXPECT_EQ(Text(107), L"");
  EXPECT_TRUE(capture.Lines().empty());

  // The buffer and the last error start with other values, so the checks below prove that the
  // failing call itself empties the buffer and sets the error.
  wchar_t buffer[4] = L"abc";
  SetLastError(0);
  EXPECT_EQ(hivora::LoadResourceText(107, buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ResourceModuleTest, MissingTextGivesNothing) {
#ifndef _WIN32
  ASSERT_TRUE(machine_.Load());
#endif
  ASSERT_TRUE(hivora::Load_MUI_Resource());
  wchar_t buffer[16] = L"abc";
  SetLastError(0);
  EXPECT_EQ(hivora::LoadResourceText(737, buffer, 16), 0);  // no description 737
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // A buffer size of 0 leaves no room even for a terminator, so an id that does exist still
  // returns 0.
  EXPECT_EQ(hivora::LoadResourceText(107, buffer, 0), 0);
}

TEST_F(ResourceModuleTest, AModuleWithoutFileNameLogsLine90) {
#ifndef _WIN32
  ASSERT_TRUE(machine_.Load());
#endif
  LogCapture capture;
  ASSERT_TRUE(capture.Installed());
  // This handle value stands for no loaded module, so finding the module's directory fails before
  // a resource file is looked for. The single log line shows that the load stops at that step.
  hivora::SetModuleInstance(reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x5670000)));
  EXPECT_FALSE(hivora::Load_MUI_Resource());
  EXPECT_EQ(hivora::ResourceModuleHandle(), nullptr);
  std::vector<std::wstring> expected = {
      L"E Hivora Load_MUI_Resource(90) : Unable to GetModuleDirectory for Hivora resource file"};
  EXPECT_EQ(capture.Lines(), expected);
}

#ifndef _WIN32
TEST_F(ResourceModuleTest, TheUsersInterfaceLanguageChoosesTheFile) {
  struct Case {
    const char* language;
    const wchar_t* name;
    const wchar_t* itemText;
  } cases[] = {
      {"1033", L"Registry Scanner", L"Checking font: "},
      {"1031", L"Registrierungspr\u00fcfung", L"Schriftart wird gepr\u00fcft: "},
      {"2055", L"Registrierungspr\u00fcfung", L"Schriftart wird gepr\u00fcft: "},  // German (Switzerland)
      {"1036", L"Registry Scanner", L"Checking font: "},  // French is not shipped: English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Each language needs its own machine, because the setting is written into the ini before
    // Load. The fixture's machine_ stays unloaded in this test.
    hv::test::TempMachine machine;
    machine.Ini("system", "ui_language", c.language);
    ASSERT_TRUE(machine.Load());
    ASSERT_TRUE(hivora::Load_MUI_Resource());
    EXPECT_EQ(Text(107), c.name);
    EXPECT_EQ(Text(2055), c.itemText);
    // Without this the next language would get the module already held, since a repeated
    // Load_MUI_Resource keeps the existing handle.
    hivora::Free_MUI_Resource();
  }
}

TEST_F(ResourceModuleTest, WithoutTheClientLibraryNothingLoads) {
  // The registered folder does not exist on the machine, so the search for the client library ends
  // there and no resource module is loaded.
  machine_.Reg("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps]\n\"Kbase Runtime\"=\"C:\\\\Nowhere\"\n");
  ASSERT_TRUE(machine_.Load());
  EXPECT_FALSE(hivora::Load_MUI_Resource());
  EXPECT_EQ(hivora::ResourceModuleHandle(), nullptr);
}

// The module's folder holds no resource file (108), or one that cannot be loaded (102).
TEST_F(ResourceModuleTest, FailedStepsLogTheirLines) {
  // Each module.loc is a minimal valid strings file, so that LoadLibraryExW below yields a real
  // module handle whose folder is the one under test. Only what stands beside it, under the name
  // KvIntRes.loc, differs: nothing, unreadable content or a folder.
  machine_.File(L"C:\\Empty\\module.loc", "HVSTRINGS 1\n1\tx\n");
  machine_.File(L"C:\\Broken\\module.loc", "HVSTRINGS 1\n1\tx\n");
  machine_.File(L"C:\\Broken\\KvIntRes.loc", "not a resource file");
  machine_.Dir(L"C:\\Folder\\KvIntRes.loc");
  machine_.File(L"C:\\Folder\\module.loc", "HVSTRINGS 1\n1\tx\n");
  ASSERT_TRUE(machine_.Load());
  struct Case {
    const wchar_t* module;
    const wchar_t* line;
  } cases[] = {
      {L"C:\\Empty\\module.loc",
       L"E Hivora Load_MUI_Resource(108) : Unable to GetResourceModulePath for Hivora resource file"},
      {L"C:\\Folder\\module.loc",  // a folder of that name is no file
       L"E Hivora Load_MUI_Resource(108) : Unable to GetResourceModulePath for Hivora resource file"},
      {L"C:\\Broken\\module.loc", L"E Hivora Load_MUI_Resource(102) : Unable to LoadLibrary Hivora resource file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hv::ToUtf8(c.module));
    HMODULE module = LoadLibraryExW(c.module, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    hivora::SetModuleInstance(module);
    // A new capture for each case keeps the previous case's line out of the comparison, which
    // expects exactly one line.
    LogCapture capture;
    EXPECT_FALSE(hivora::Load_MUI_Resource());
    EXPECT_EQ(hivora::ResourceModuleHandle(), nullptr);
    std::vector<std::wstring> expected = {c.line};
    EXPECT_EQ(capture.Lines(), expected);
    // The instance is cleared before its module is freed, so the component never holds a handle
    // that is no longer valid.
    hivora::SetModuleInstance(nullptr);
    FreeLibrary(module);
  }
}
#endif

}  // namespace
