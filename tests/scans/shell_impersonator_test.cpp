// The console user's impersonation on machines whose sessions, processes and profiles the test
// describes, with the log lines read back from the client library.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/client_test_support.h"
#include "scan_test_fixture.h"
#include "core/shell_impersonator.h"

namespace hivora {
namespace {

using hv::test::Narrow;

// Start of the lines logged with the letter E. The line for an empty console begins with N and is
// therefore written out in full in its case.
const std::wstring kPrefix = L"E Hivora CShellImpersonator::";

// Asks Windows for the name instead of the object under test, so the answer changes with the
// identity the thread really runs under. A failed call gives "?", which matches no user in these
// tests.
std::wstring OwnUserName() {
  wchar_t name[258] = {};
  DWORD size = 258;
  return GetUserNameW(name, &size) ? name : L"?";
}

class ShellImpersonatorTest : public testing::Test {
 protected:
  // `act`: the client library says the component acts for the console user.
  void Load(bool act, const std::string& consoleSession, std::vector<std::pair<std::string, std::string>> processes) {
    // The ini entries describe the machine and must be complete before machine_.Load(); the
    // registry value follows it. Each process reads as image name, session, user and, in some
    // cases, a flag that makes one step fail.
    machine_.Ini("system", "console_session", consoleSession).Ini("system", "user_name", "Service");
    for (auto& [id, process] : processes) machine_.Ini("processes", id, process);
    ASSERT_TRUE(machine_.Load());
    if (act) {
      DWORD yes = 1;
      hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\Kbase", L"ActForConsoleUser", REG_DWORD, &yes,
                            sizeof(yes));
    }
  }

  hv::test::TempMachine machine_;
};

TEST_F(ShellImpersonatorTest, WithoutTheNeedToActNoProcessIsSearched) {
  // The shell given here would be a match, session 1 and all; only the missing ActForConsoleUser
  // value keeps it from being used.
  Load(false, "1", {{"2000", "explorer.exe, 1, Alice"}});
  hv::test::LogCapture log;
  ASSERT_TRUE(log.Installed());
  {
    CShellImpersonator shell;
    EXPECT_EQ(shell.ImpersonateShell(), kNotImpersonating);
    EXPECT_FALSE(shell.ActsForConsoleUser());
    EXPECT_EQ(Narrow(shell.UserName()), "Service");
    ConsoleUserBranch branch;
    EXPECT_EQ(branch.Result(), kNotImpersonating);
    EXPECT_EQ(branch.Root(), HKEY_CURRENT_USER);
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ShellImpersonatorTest, TheConsoleUsersProfileStandsInForTheCurrentUser) {
  // Bob's explorer.exe comes first but runs in session 2, and System is no shell, so process 2000
  // is the one to find.
  Load(true, "1", {{"4", "System, 0, SYSTEM"}, {"1900", "explorer.exe, 2, Bob"}, {"2000", "Explorer.EXE, 1, Alice"}});
  // The mark exists only in Alice's branch, so reading it back further down proves which profile
  // was opened.
  hv::test::SetStringValue(HKEY_USERS, L"Alice\\AppEvents", L"mark", REG_SZ, L"alice");
  hv::test::LogCapture log;
  {
    CShellImpersonator shell;
    EXPECT_EQ(shell.ImpersonateShell(), 0u);
    EXPECT_TRUE(shell.Impersonating());
    EXPECT_EQ(OwnUserName(), L"Alice");  // the first shell of the console session, case ignored
    EXPECT_EQ(Narrow(shell.UserName()), "Alice");
    EXPECT_EQ(shell.GetUserRegistryBranch(), kBranchNotAllowed);  // not while impersonating
    // The branch is available only after reverting: the same call is refused before this line and
    // succeeds after it.
    EXPECT_EQ(shell.RevertToSystem(), 0u);
    EXPECT_EQ(OwnUserName(), L"Service");
    EXPECT_EQ(shell.GetUserRegistryBranch(), 0u);
    ASSERT_NE(shell.UserBranch(), nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(shell.UserBranch(), L"AppEvents", 0, KEY_READ, &key), ERROR_SUCCESS);
    wchar_t data[16] = {};
    DWORD size = sizeof(data);
    EXPECT_EQ(RegQueryValueExW(key, L"mark", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Narrow(data), "alice");
    EXPECT_EQ(shell.GetUserRegistryBranch(), kBranchNotAllowed);  // one branch at a time
    EXPECT_EQ(shell.ReleaseUserRegistryBranch(), 0u);
    EXPECT_EQ(shell.UserBranch(), nullptr);
  }
  // Read after the block so that anything the destructor logs would be seen too.
  EXPECT_TRUE(log.Lines().empty());
}

// The failing steps of the impersonation: each logs its line, and only the failures after the
// impersonation are logged again when the object ends.
TEST_F(ShellImpersonatorTest, EachFailureLogsItsLine) {
  // `result` is what impersonating alone gives; `lines` is the whole log in order, including what
  // is written while the object ends.
  struct Case {
    const char* name;
    std::string consoleSession;
    std::vector<std::pair<std::string, std::string>> processes;
    DWORD result;  // of ImpersonateShell
    std::vector<std::wstring> lines;
  };
  // The cases fail one step later each time: no session, no matching process, process not opened,
  // token not opened, impersonation refused, profile not loaded. The number in the
  // ImpersonateShell line is the result itself, for example 5 for ERROR_ACCESS_DENIED.
  const std::vector<Case> cases = {
      {"nobody at the console", "none", {{"2000", "explorer.exe, 1, Alice"}}, kNotImpersonating,
       {L"N Hivora CShellImpersonator::Impersonate(117) : No active user session"}},
      {"the shell in another session", "1", {{"2000", "explorer.exe, 2, Alice"}}, kNoShellProcess,
       {kPrefix + L"Impersonate(157) : Explorer Process Not Found",
        kPrefix + L"ImpersonateShell(83) : Shell Impersonation Error Code: 1362"}},
      {"the shell cannot be opened", "1", {{"2000", "explorer.exe, 1, Alice, no_open"}}, kNoShellProcess,
       {kPrefix + L"Impersonate(164) : Unable to open Explorer Process",
        kPrefix + L"ImpersonateShell(83) : Shell Impersonation Error Code: 1362"}},
      {"its token cannot be opened", "1", {{"2000", "explorer.exe, 1, Alice, no_token"}}, ERROR_ACCESS_DENIED,
       {kPrefix + L"Impersonate(174) : Unable to open Explorer process token",
        kPrefix + L"ImpersonateShell(83) : Shell Impersonation Error Code: 5"}},
      {"impersonation refused", "1", {{"2000", "explorer.exe, 1, Alice, no_impersonate"}}, ERROR_ACCESS_DENIED,
       {kPrefix + L"Impersonate(180) : Unable to impersonate logged on user",
        kPrefix + L"ImpersonateShell(83) : Shell Impersonation Error Code: 5"}},
      {"the profile cannot be loaded", "1", {{"2000", "explorer.exe, 1, Alice, no_profile"}}, 0,
       {kPrefix + L"GetUserRegistryBranch(220) : Unable to load the users profile",
        kPrefix + L"~CShellImpersonator(55) : Last CShellImpersonator Error Code: 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a machine of its own, which hides the fixture's unused one, so no process or
    // registry value carries over to the next.
    hv::test::TempMachine machine;
    machine.Ini("system", "console_session", c.consoleSession).Ini("system", "user_name", "Service");
    for (auto& [id, process] : c.processes) machine.Ini("processes", id, process);
    ASSERT_TRUE(machine.Load());
    DWORD yes = 1;
    hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\Kbase", L"ActForConsoleUser", REG_DWORD, &yes,
                          sizeof(yes));
    hv::test::LogCapture log;
    {
      ConsoleUserBranch branch;
      // In the profile case impersonation succeeds, so the table holds 0, but the branch as a
      // whole still fails with ERROR_ACCESS_DENIED, the 5 in its last log line.
      EXPECT_EQ(branch.Result(), c.result == 0 ? DWORD{ERROR_ACCESS_DENIED} : c.result);
      EXPECT_EQ(branch.Root(), HKEY_CURRENT_USER);  // every failure leaves the caller its own branch
      EXPECT_EQ(OwnUserName(), L"Service");
    }
    // Compared only after the branch is gone, because the ~CShellImpersonator line is written at
    // its end.
    EXPECT_EQ(log.Lines(), c.lines);
  }
}

TEST_F(ShellImpersonatorTest, EndingWhileImpersonatingReturnsToTheOwnIdentity) {
  Load(true, "1", {{"2000", "explorer.exe, 1, Alice"}});
  {
    // RevertToSystem is deliberately not called: the end of the block alone has to bring back
    // Service.
    CShellImpersonator shell;
    ASSERT_EQ(shell.ImpersonateShell(), 0u);
    EXPECT_EQ(OwnUserName(), L"Alice");
  }
  EXPECT_EQ(OwnUserName(), L"Service");
}

}  // namespace
}  // namespace hivora
