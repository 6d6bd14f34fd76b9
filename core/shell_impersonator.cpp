/*
 * Lends the caller the registry branch of whoever is logged on at the console, by borrowing the
 * identity of that session's shell process. ImpersonateShell gets the token and the user's name,
 * RevertToSystem gives the identity back, and GetUserRegistryBranch loads the profile with both,
 * so each step leaves in the object what a later one needs. The token has to outlive the loaded
 * profile, since unloading takes it too. ConsoleUserBranch runs the steps in its constructor and
 * releases the branch in its destructor.
 */
#include "core/shell_impersonator.h"

#include <new>

#ifdef _WIN32
#include <tlhelp32.h>
#include <userenv.h>
#endif

#include "core/client_library.h"
#include "core/diagnostics_log.h"
#include "core/owned_handles.h"

namespace hivora {
namespace {

// READ_CONTROL and every token right but TOKEN_QUERY_SOURCE: enough to impersonate, duplicate
// and load the profile with.
constexpr DWORD kShellTokenRights = 0x201EF;

// The client library's context object, ended on every way out of ImpersonateShell.
class SessionContext {
 public:
  SessionContext() { ClientSessionCreate(&context_); }
  ~SessionContext() { ClientSessionEnd(&context_); }
  // A copy would end the same client context twice.
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;
  bool ActForConsoleUser() { return ClientSessionActForConsoleUser(&context_); }

 private:
  KbaseSessionContext context_{};
};

bool IsShellImage(const wchar_t* image) { return hv::EqualsNoCaseAZ(image, L"explorer.exe"); }

// The first shell process of the session in snapshot order; 0 when there is none.
DWORD FindShellProcess(HANDLE snapshot, PROCESSENTRY32W& entry, DWORD session) {
  // The caller has already filled the entry with the first process, so it is tested before the
  // next one is fetched.
  do {
    DWORD processSession = 0;
    if (IsShellImage(entry.szExeFile) && ProcessIdToSessionId(entry.th32ProcessID, &processSession) &&
        processSession == session) {
      return entry.th32ProcessID;
    }
  } while (Process32NextW(snapshot, &entry));
  return 0;
}

}  // namespace

CShellImpersonator::~CShellImpersonator() {
  // Logged first, because the two calls below can overwrite the stored code.
  if (lastError_ != 0) {
    LogError(L"CShellImpersonator::~CShellImpersonator(55) : Last CShellImpersonator Error Code: %d", lastError_);
  }
  if (impersonating_) RevertToSystem();
  if (userBranch_ != nullptr) ReleaseUserRegistryBranch();
  delete[] userName_;
}

DWORD CShellImpersonator::ImpersonateShell() {
  SessionContext context;
  actForConsoleUser_ = context.ActForConsoleUser();
  mediaPathChoice_ = ClientAskOption(1);
  if (actForConsoleUser_) {
    DWORD code = Impersonate();
    // Having no console session is no error here: the method goes on to read the name and ends
    // with kNotImpersonating.
    if (code != 0 && code != kNoConsoleSession) {
      LogError(L"CShellImpersonator::ImpersonateShell(83) : Shell Impersonation Error Code: %d", code);
      return code;
    }
  }
  delete[] userName_;
  userName_ = new (std::nothrow) wchar_t[kUserNameChars];
  if (userName_ != nullptr) {
    DWORD size = kUserNameChars;
    // While impersonating, this gives the console user's name, otherwise the name the thread
    // already runs under, so it has to come before RevertToSystem. A failure leaves the return
    // value alone, but the null name makes GetUserRegistryBranch refuse later.
    if (!GetUserNameW(userName_, &size)) {
      LogError(L"CShellImpersonator::ImpersonateShell(101) : Get user name failed");
      delete[] userName_;
      userName_ = nullptr;
    }
  }
  return impersonating_ ? 0 : kNotImpersonating;
}

DWORD CShellImpersonator::Impersonate() {
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) {
    LogNotice(L"CShellImpersonator::Impersonate(117) : No active user session");
    return kNoConsoleSession;
  }
  DWORD processId = 0;
  {
    OwnedSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
      // Read before logging, which could change the thread's last error.
      DWORD error = GetLastError();
      LogError(L"CShellImpersonator::Impersonate(124) : Unable to get process list");
      return error;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set.
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.Get(), &entry)) {
      DWORD error = GetLastError();
      LogError(L"CShellImpersonator::Impersonate(133) : Unable to get first process");
      return error;
    }
    processId = FindShellProcess(snapshot.Get(), entry, session);
  }
  if (processId == 0) {
    LogError(L"CShellImpersonator::Impersonate(157) : Explorer Process Not Found");
    return kNoShellProcess;
  }
  {
    // The process handle is needed only to reach the token and closes with this block.
    OwnedHandle process(OpenProcess(MAXIMUM_ALLOWED, FALSE, processId));
    if (!process) {
      LogError(L"CShellImpersonator::Impersonate(164) : Unable to open Explorer Process");
      return kNoShellProcess;
    }
    // A token taken before is kept when this one cannot be opened.
    HANDLE token = nullptr;
    if (!OpenProcessToken(process.Get(), kShellTokenRights, &token)) {
      DWORD error = GetLastError();
      LogError(L"CShellImpersonator::Impersonate(174) : Unable to open Explorer process token");
      return error;
    }
    token_.Reset(token);
  }
  // A refused impersonation keeps the token until the object ends.
  if (!ImpersonateLoggedOnUser(token_.Get())) {
    DWORD error = GetLastError();
    LogError(L"CShellImpersonator::Impersonate(180) : Unable to impersonate logged on user");
    return error;
  }
  impersonating_ = true;
  return 0;
}

DWORD CShellImpersonator::RevertToSystem() {
  if (!impersonating_) return 0;
  impersonating_ = false;
  if (!RevertToSelf()) {
    lastError_ = GetLastError();
    LogError(L"CShellImpersonator::RevertToSystem(197) : Revert to self failed");
    return lastError_;
  }
  return 0;
}

DWORD CShellImpersonator::GetUserRegistryBranch() {
  // The profile is loaded under the caller's own identity, because impersonation does not lend the
  // rights LoadUserProfileW asks for. The name and token must be left from ImpersonateShell, and a
  // second load without a release is refused.
  if (impersonating_ || userBranch_ != nullptr || userName_ == nullptr || !token_) {
    return kBranchNotAllowed;
  }
  PROFILEINFOW profile{};
  profile.dwSize = sizeof(profile);
  profile.dwFlags = PI_NOUI;
  profile.lpUserName = userName_;
  if (!LoadUserProfileW(token_.Get(), &profile)) {
    lastError_ = GetLastError();
    LogError(L"CShellImpersonator::GetUserRegistryBranch(220) : Unable to load the users profile");
    return lastError_;
  }
  userBranch_ = static_cast<HKEY>(profile.hProfile);
  return 0;
}

DWORD CShellImpersonator::ReleaseUserRegistryBranch() {
  if (userBranch_ == nullptr) return 0;
  // On failure the branch stays set, so the destructor tries once more.
  if (!UnloadUserProfile(token_.Get(), userBranch_)) {
    lastError_ = GetLastError();
    LogError(L"CShellImpersonator::ReleaseUserRegistryBranch(237) : Unloading user profile failed");
    return lastError_;
  }
  userBranch_ = nullptr;
  return 0;
}

ConsoleUserBranch::ConsoleUserBranch() {
  result_ = shell_.ImpersonateShell();
  if (result_ == 0) result_ = shell_.RevertToSystem();
  if (result_ == 0) result_ = shell_.GetUserRegistryBranch();
}

ConsoleUserBranch::~ConsoleUserBranch() {
  // Runs before the member shell_ is destroyed, whose destructor then finds no branch left to
  // unload unless this call failed.
  if (result_ == 0) shell_.ReleaseUserRegistryBranch();
}

}  // namespace hivora
