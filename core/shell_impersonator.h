// CShellImpersonator: the registry branch of the user logged on at the console. It finds the
// desktop shell ("explorer.exe") of the active console session, takes its token, impersonates
// the user just long enough to read the user's name, returns to its own identity and loads the
// user's profile, whose root key then stands in for HKEY_CURRENT_USER. Whether any of this is
// needed is the client library's answer. Every failure is logged; callers then work with
// HKEY_CURRENT_USER of their own thread.
//
// One object serves one operation, on the caller's stack, in this order:
//   CShellImpersonator shell;
//   if (shell.ImpersonateShell() == 0 && shell.RevertToSystem() == 0 && shell.GetUserRegistryBranch() == 0) ...
// ConsoleUserBranch below runs that pattern.
#pragma once

#include <hvplatform/win32.h>

#include "core/owned_handles.h"

namespace hivora {

// Result codes besides 0 (success) and the platform's own error values.
inline constexpr DWORD kNoConsoleSession = 1158;     // there is no active console session
inline constexpr DWORD kNoShellProcess = 1362;       // no shell in the console session, or not openable
inline constexpr DWORD kNotImpersonating = 216;      // ImpersonateShell ended without impersonating
inline constexpr DWORD kBranchNotAllowed = 12;       // GetUserRegistryBranch in a state that forbids it

class CShellImpersonator {
 public:
  CShellImpersonator() = default;
  // Logs the last error when there is one, returns the thread to its own identity and unloads
  // the profile; the token is closed after that.
  virtual ~CShellImpersonator();
  CShellImpersonator(const CShellImpersonator&) = delete;
  CShellImpersonator& operator=(const CShellImpersonator&) = delete;

  // Asks the client library whether to act for the console user (and the media-path choice),
  // impersonates the console user when so, and reads the thread's user name. 0 when
  // impersonating, kNotImpersonating when not needed or there is no console session, otherwise
  // the code of Impersonate.
  DWORD ImpersonateShell();
  // Finds the console session's shell process, takes its token and impersonates with it.
  DWORD Impersonate();
  // Ends the impersonation; the platform error when returning to the own identity fails.
  DWORD RevertToSystem();
  // Loads the user's profile (not while impersonating) and keeps its root key.
  DWORD GetUserRegistryBranch();
  // Unloads the profile loaded by GetUserRegistryBranch.
  DWORD ReleaseUserRegistryBranch();

  HKEY UserBranch() const { return userBranch_; }
  bool MediaPathUnexpanded() const { return mediaPathChoice_; }
  bool ActsForConsoleUser() const { return actForConsoleUser_; }
  bool Impersonating() const { return impersonating_; }
  const wchar_t* UserName() const { return userName_; }
  DWORD LastError() const { return lastError_; }

 private:
  static constexpr DWORD kUserNameChars = 258;

  wchar_t* userName_ = nullptr;
  bool actForConsoleUser_ = false;
  bool mediaPathChoice_ = false;
  HKEY userBranch_ = nullptr;
  bool impersonating_ = false;
  OwnedHandle token_;  // the shell's token, from Impersonate to the end of the object
  DWORD lastError_ = 0;
};

// The calling pattern of the users of the console user's branch: ImpersonateShell, then
// RevertToSystem, then GetUserRegistryBranch, each only when the one before gave 0; Root() is
// the loaded branch or HKEY_CURRENT_USER. The branch is released when all three gave 0, then
// the object ends.
class ConsoleUserBranch {
 public:
  ConsoleUserBranch();
  ~ConsoleUserBranch();
  ConsoleUserBranch(const ConsoleUserBranch&) = delete;
  ConsoleUserBranch& operator=(const ConsoleUserBranch&) = delete;

  HKEY Root() const { return shell_.UserBranch() != nullptr ? shell_.UserBranch() : HKEY_CURRENT_USER; }
  bool MediaPathUnexpanded() const { return shell_.MediaPathUnexpanded(); }
  // The console user's name when the branch is theirs (null otherwise).
  const wchar_t* UserName() const { return shell_.UserBranch() != nullptr ? shell_.UserName() : nullptr; }
  // The first non-zero code of the three calls, or 0.
  DWORD Result() const { return result_; }

 private:
  CShellImpersonator shell_;
  DWORD result_ = 0;
};

}  // namespace hivora
