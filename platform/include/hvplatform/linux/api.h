// The Win32 functions the component, the client library and the host call, served by the
// current machine (hvplatform/machine.h). Signatures and results follow the Windows
// documentation; only what this code base uses is declared.
#pragma once

#include "com.h"

// Two halves of one 64-bit count, so a comparison has to look at dwHighDateTime first; the low
// half alone wraps about every 429 seconds (2^32 steps of 100 ns).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;

// Repeats the fields of OSVERSIONINFOW in the same order, so a pointer to it can be cast for
// GetVersionExW. The caller fills dwOSVersionInfoSize first, because that size is what tells the
// two layouts apart.
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;

// Each version is four 16-bit numbers packed in two DWORDs: 5.1.2600.0 is MS 0x00050001 and LS
// 0x0A280000. Comparing MS and then LS as unsigned numbers orders versions correctly.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// cFileName holds the bare name without its directory, so a caller has to join it to the searched
// directory before opening the file. The full size is nFileSizeHigh * 2^32 + nFileSizeLow.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

// LowPart comes first so that on a little-endian machine both views agree: HighPart 1 with LowPart
// 0 reads as QuadPart 4294967296.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;

// Declared but not defined here, which is enough for the pointer parameters below; callers that
// want default security pass null.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

extern "C" {

// ---- Errors ----
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- Registry ----
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
// Registry functions return their error code directly, so test the result against ERROR_SUCCESS
// and not GetLastError. This one opens the key if it exists and creates it otherwise; disposition
// tells which happened.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
// nameSize goes in as the buffer's capacity in characters with the null and comes out as the
// length without it, so it must be set again before each call. Deleting a subkey shifts the later
// indexes down: a loop that deletes should stay at the same index or run from the last one
// backwards.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classSize, FILETIME* lastWrite);
// The two sizes use different units: nameSize counts characters, dataSize counts bytes.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);
// dataSize is in bytes, and stored string data need not end in a null, so a reader has to
// terminate the text itself before using it as a string.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
// The maximum name lengths leave out the terminating null: a longest subkey name of 10 characters
// needs a buffer of 11. maxValueLen is in bytes.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                         LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                         FILETIME* lastWrite);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegSetValueW(HKEY key, LPCWSTR subkey, DWORD type, LPCWSTR data, DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Refuses a key that still has subkeys, so a tree has to be deleted from the leaves upwards.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subkey);
LSTATUS RegCloseKey(HKEY key);

// ---- Files and drives ----
DWORD GetFileAttributesW(LPCWSTR path);
// Zero means not found; a result of bufferLength or more means the buffer was too small and holds
// no usable path. Only a value between the two is a length.
DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength,
                  LPWSTR buffer, LPWSTR* filePart);
// One bit per drive letter, A: being bit 0; a machine with only C: and D: answers 0xC.
DWORD GetLogicalDrives();
UINT GetDriveTypeW(LPCWSTR rootPath);
// Failure is INVALID_HANDLE_VALUE, not null, and the handle is closed with FindClose, not
// CloseHandle.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_COPY_ALLOWED 0x2
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4
#define MOVEFILE_WRITE_THROUGH 0x8
// Replaces the whole attribute set. To change one bit, read the current set with
// GetFileAttributesW and write it back with that bit altered.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree);
// Free bytes are the product of the first three outputs and need 64-bit arithmetic: 8 sectors *
// 512 bytes * 2000000 clusters is 8192000000, more than a DWORD holds.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);
BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize);
// Returns the previous mode, which the caller should keep and put back, since the setting applies
// to the whole process.
UINT SetErrorMode(UINT mode);
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
// _wsplitpath: any output may be null; buffers must hold _MAX_* characters.
void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext);
#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// ---- Environment, versions, system ----
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
// The result changes meaning with the fit: for a value of 7 characters, a buffer of 8 gives 7
// (null not counted), a buffer of 7 gives 8 (the size needed, null counted).
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL GetVersionExW(LPOSVERSIONINFOW info);
int GetSystemMetrics(int index);
UINT GetACP();
// The thread's locale is the machine's user locale; LOCALE_IDEFAULTANSICODEPAGE answers its ANSI
// code page as decimal digits. Other types are not known (0, ERROR_INVALID_FLAGS).
LCID GetThreadLocale();
int GetLocaleInfoA(LCID locale, DWORD type, LPSTR data, int size);
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
// A scan of ANSI text must step over two bytes after a lead byte, because a trail byte can have
// the value of a backslash.
BOOL IsDBCSLeadByte(BYTE c);
LANGID GetUserDefaultUILanguage();

// ---- Events, waits, time ----
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// A timeout of 0 only polls. Success is WAIT_OBJECT_0, which is zero, so the result must not be
// tested as a BOOL.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);
// Wraps to zero after about 49.7 days. Unsigned subtraction still gives the elapsed time: 0x10 -
// 0xFFFFFFF0 is 0x20, or 32 ms.
DWORD GetTickCount();
#define EVENT_ALL_ACCESS 0x1F0003
#define EVENT_MODIFY_STATE 0x0002
#define SYNCHRONIZE 0x00100000

// ---- Modules and string resources ----
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);  // MAKEINTRESOURCEA(n) asks by ordinal
BOOL FreeLibrary(HMODULE module);
// A path that does not fit is cut off and the result equals size, instead of the size needed; a
// caller has to grow the buffer and ask again.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// Takes no reference on the module, so its result must not be passed to FreeLibrary.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
BOOL DisableThreadLibraryCalls(HMODULE module);

// ---- Text ----
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);
HLOCAL LocalAlloc(UINT flags, size_t bytes);
#define LMEM_FIXED 0
#define LMEM_ZEROINIT 0x40
#define LPTR 0x40
// A length of -1 converts up to and including the null; an explicit length adds no null to the
// output. An outSize of 0 only returns the size needed.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);
UINT GetOEMCP();
// Null-terminated conversions between the OEM code page and wide text; the destination must
// be large enough.
BOOL OemToCharW(LPCSTR source, LPWSTR destination);
BOOL CharToOemW(LPCWSTR source, LPSTR destination);

// ---- Sessions, processes, tokens, user profiles ----
DWORD WTSGetActiveConsoleSessionId();
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();
// dwSize must be set before Process32FirstW, which fails otherwise.
struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
typedef PROCESSENTRY32W* LPPROCESSENTRY32W;
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Affects the calling thread until RevertToSelf, which therefore has to run on every way out,
// failures included.
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
// hProfile is filled by LoadUserProfileW and has to be handed back to UnloadUserProfile with the
// same token.
struct PROFILEINFOW {
  DWORD dwSize;
  DWORD dwFlags;
  LPWSTR lpUserName;
  LPWSTR lpProfilePath;
  LPWSTR lpDefaultPath;
  LPWSTR lpServerName;
  LPWSTR lpPolicyPath;
  HANDLE hProfile;
};
typedef PROFILEINFOW* LPPROFILEINFOW;
BOOL LoadUserProfileW(HANDLE token, LPPROFILEINFOW profile);
BOOL UnloadUserProfile(HANDLE token, HANDLE profile);
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;
// The caller owns both handles and closes each of them; closing them does not end the process.
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;
// Programs of the machine are Windows programs: CreateProcessW finds the program, records the
// start (hv::TakeStartedProcesses) and answers a process that has ended at once; nothing runs
// on the host.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
#define NORMAL_PRIORITY_CLASS 0x00000020
#define STILL_ACTIVE 259
#define TH32CS_SNAPPROCESS 0x00000002
#define MAXIMUM_ALLOWED 0x02000000
#define PROCESS_QUERY_INFORMATION 0x0400
#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_ADJUST_GROUPS 0x0040
#define TOKEN_ADJUST_DEFAULT 0x0080
#define TOKEN_ADJUST_SESSIONID 0x0100
#define READ_CONTROL 0x00020000
#define PI_NOUI 1
// Leaves out the null, so a buffer for GetUserNameW takes UNLEN + 1 = 257 characters.
#define UNLEN 256

// ---- Window messages (a thread's queue; the machine has no windows) ----
struct POINT {
  LONG x;
  LONG y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;
// Returns nonzero for WM_QUIT as well, so a loop has to test the message itself to notice the end.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetCurrentThreadId();
// Top-level windows of the machine ([windows] of machine.ini).
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
// The callback returns FALSE to stop early, and EnumWindows then returns FALSE too, so that result
// alone does not prove an error.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);
int GetClassNameW(HWND window, LPWSTR className, int maxCount);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_USER 0x0400

// ---- Shell ----
struct ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
// The caller owns the returned list and frees it with CoTaskMemFree once SHGetPathFromIDListW has
// read it.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
void CoTaskMemFree(void* memory);

// ---- Version resources ----
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// Sets buffer to point into block instead of copying, so the block must outlive each use of the
// result. For string values length counts characters; for the root block it counts bytes.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

}  // extern "C"
