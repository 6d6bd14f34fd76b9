// The protection check against machines of different Windows versions (Linux: the machine's
// own protection library answers from machine.ini).
#include <gtest/gtest.h>

#include "problems/protection_check.h"
#include "problems/registry_problem.h"
#ifndef _WIN32
#include "support/temp_machine.h"
#endif

using namespace hivora;

namespace {

#ifndef _WIN32

// Checks how the Windows version and platform decide whether files and keys count as protected.
// The tests for 6.1 and 5.1 share the same lists, so differing answers come from the version
// alone. The query functions take no handle, yet their answers depend on LoadProtectionLibrary
// having succeeded and on FreeProtectionLibrary not having been called.
void ProtectedMachine(hv::test::TempMachine& machine, const char* version, const char* platform = "nt") {
  machine.Ini("system", "platform", platform)
      .Ini("system", "version", version)
      .Ini("protection", "files", "C:\\Windows\\System32\\kernel32.dll; C:\\Windows\\regedit.exe")
      .Ini("protection", "keys", "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\*; HKCR\\CLSID\\{X}");
}

TEST(ProtectionCheck, AVersionSixMachineAnswersFromItsLists) {
  hv::test::TempMachine machine;
  ProtectedMachine(machine, "6.1");
  ASSERT_TRUE(machine.Load());
  HMODULE library = nullptr;
  ASSERT_TRUE(LoadProtectionLibrary(&library));
  EXPECT_NE(library, nullptr);
  // File names match without regard to case.
  EXPECT_NE(IsProtectedFile(L"c:\\windows\\system32\\KERNEL32.DLL"), 0);
  EXPECT_EQ(IsProtectedFile(L"C:\\Windows\\System32\\other.dll"), 0);
  // The list names the root in full and ends in a star, which covers the keys beneath. The HKCR
  // entry below has no star and is matched by its short root name.
  EXPECT_NE(IsProtectedKey(kRootLocalMachine, L"Software\\Microsoft\\Windows NT\\CurrentVersion"), 0);
  EXPECT_NE(IsProtectedKey(kRootClasses, L"CLSID\\{X}"), 0);
  EXPECT_EQ(IsProtectedKey(kRootClasses, L"CLSID\\{Y}"), 0);
  // The same path under another root is not protected: the root is part of the match.
  EXPECT_EQ(IsProtectedKey(kRootCurrentUser, L"Software\\Microsoft\\Windows NT"), 0);
  // Preparing the check again keeps one handle.
  ASSERT_TRUE(LoadProtectionLibrary(&library));
  FreeProtectionLibrary(&library);
  EXPECT_EQ(library, nullptr);
  // With no handle left, nothing counts as protected any more.
  EXPECT_EQ(IsProtectedFile(L"C:\\Windows\\regedit.exe"), 0);
  EXPECT_EQ(IsOlderWindowsFamily(), 0);
}

TEST(ProtectionCheck, AnOlderMachineProtectsNothing) {
  hv::test::TempMachine machine;
  ProtectedMachine(machine, "5.1");
  ASSERT_TRUE(machine.Load());
  HMODULE library = nullptr;
  EXPECT_FALSE(LoadProtectionLibrary(&library));
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(IsProtectedFile(L"C:\\Windows\\regedit.exe"), 0);
  EXPECT_EQ(IsProtectedKey(kRootClasses, L"CLSID\\{X}"), 0);
  // A null handle pointer is refused with false.
  EXPECT_FALSE(LoadProtectionLibrary(nullptr));
}

TEST(ProtectionCheck, TheOlderFamilyIsTheNineXPlatform) {
  hv::test::TempMachine machine;
  // The platform decides the family, not the version alone: the 5.1 and 6.1 machines above are set
  // up as "nt".
  machine.Ini("system", "platform", "9x").Ini("system", "version", "4.10");
  ASSERT_TRUE(machine.Load());
  EXPECT_EQ(IsOlderWindowsFamily(), 1);
}

#else

TEST(ProtectionCheck, TheSystemIsOfTheNtFamily) { EXPECT_EQ(IsOlderWindowsFamily(), 0); }

#endif

}  // namespace
