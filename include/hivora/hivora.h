// Hivora registry scanner: the public interface of the component, as a host sees it.
// The class, every interface in slot order, and the numbers that travel through them.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// ---- Class and ProgIDs ----
inline const CLSID CLSID_CoVexRS = {0x8104DFEA, 0xD444, 0x11d1, {0x94, 0xB4, 0x00, 0x60, 0x08, 0xA1, 0xAC, 0x2F}};
inline constexpr const wchar_t* kProgId = L"Hivora.Hivora.1";
inline constexpr const wchar_t* kVersionIndependentProgId = L"Hivora.Hivora";

// ---- Interface identifiers ----
inline const IID IID_IVexRSItem = {0xCEEFBA1F, 0xD262, 0x11D0, {0x84, 0x2E, 0x00, 0xC0, 0x4F, 0xD7, 0x93, 0xB2}};
inline const IID IID_IVexRS = {0xCEEFBA20, 0xD262, 0x11D0, {0x84, 0x2E, 0x00, 0xC0, 0x4F, 0xD7, 0x93, 0xB2}};
inline const IID IID_IVexRSRoot = {0xCEEFBA23, 0xD262, 0x11D0, {0x84, 0x2E, 0x00, 0xC0, 0x4F, 0xD7, 0x93, 0xB2}};
inline const IID IID_IVexRSEvents = {0x4EFEEDA0, 0xE0E5, 0x11D0, {0xAB, 0x45, 0x00, 0xA0, 0x24, 0x01, 0xD6, 0x18}};
inline const IID IID_IVexRSProblem = {0xE2075F82, 0xD675, 0x11D0, {0xB2, 0xDE, 0x00, 0xC0, 0x4F, 0xD7, 0x93, 0xB2}};
inline const IID IID_IVexRSSolution = {0xE2075F86, 0xD675, 0x11D0, {0xB2, 0xDE, 0x00, 0xC0, 0x4F, 0xD7, 0x93, 0xB2}};
inline const IID IID_IVexRSFileInfo = {0x526C1080, 0x0DEA, 0x11D1, {0x9B, 0xBF, 0x00, 0x20, 0xAF, 0x06, 0x22, 0x6B}};
// An older identifier that the same file-information interface also answers.
inline const IID IID_IVexRSFileInfoOld = {0x516C1080, 0x0DEA, 0x11D1, {0x9B, 0xBF, 0x00, 0x20, 0xAF, 0x06, 0x22, 0x6B}};
inline const IID IID_IVexRSRegInfo = {0xCD1666C4, 0x127A, 0x11D1, {0x9B, 0xC1, 0x00, 0x20, 0xAF, 0x06, 0x22, 0x6B}};
inline const IID IID_IVexRSCategoryItem = {0xA548AFC0, 0x01E5, 0x11D1, {0xAB, 0x68, 0x00, 0xA0, 0x24, 0x01, 0xD6, 0x18}};

// ---- Scan categories (a root's ScanCategory; the order EnumRoots hands roots out in) ----
enum ScanCategory : DWORD {
  kCategoryClassServers = 0,  // class servers, ProgIDs, file extensions
  kCategoryClassSubkeys = 1,
  kCategoryAppPaths = 2,
  kCategoryFonts = 3,
  kCategoryStaticDrivers = 4,  // Windows 9x family only
  kCategoryHelpFiles = 5,
  kCategoryStartup = 6,
  kCategorySoundEvents = 7,
  kCategorySharedUsage = 8,
  kCategoryUninstall = 9,
  kCategorySharedLibraries = 10,
  kCategoryReserved9x = 11,  // Windows 9x family only; scans nothing
  kCategoryCount = 12,
};

// ---- States a root sends through OnStateChange ----
enum ScanState : DWORD {
  kStateCancelled = 2,
  kStateFinished = 3,
  kStatePaused = 4,
  kStateStopped = 5,
  kStateRunning = 8,
  kStateSearchStatus = 10,  // carries a text; sent around the file-system search
};

// ---- Commands of IVexRSRoot::Control ----
enum ControlCommand : DWORD {
  kCommandStop = 0,
  kCommandCancel = 1,
  kCommandPause = 2,
  kCommandResume = 3,
  kCommandSearch = 4,
};

// ---- Bits ----
inline constexpr DWORD kScanOptionAllDrives = 0x10;     // GetScanOptions: check paths on every drive
inline constexpr DWORD kScanOptionNoFixReport = 0x20;   // GetScanOptions: send no OnFixReport
inline constexpr DWORD kScanFlagEmptyClassCheck = 0x80; // IVexRSRoot::Scan, category 0
inline constexpr DWORD kApplyIgnoreProtection = 0x100;  // IVexRSSolution::Apply

// ---- Property names ----
inline constexpr const wchar_t* kPropertyScanFileSystem = L"Scan File System For Solutions";
inline constexpr const wchar_t* kPropertyUserInteraction = L"BGMode User Interaction Required";
inline constexpr const wchar_t* kPropertyDeleteSolution = L"Call Delete Solution";
// Set by the component when it makes the object, for hosts to read: on a root, how many
// scanners its category runs in this build (0: the category is not checked at all); on the
// engine, the component's version as (major << 16) | minor.
inline constexpr const wchar_t* kPropertyScannerCount = L"Scanners In This Build";
inline constexpr const wchar_t* kPropertyComponentVersion = L"Component Version";

// The named manual-reset event every scan step waits on.
inline constexpr const wchar_t* kPauseEventName = L"!!!REG_PAUSE_EVENT!!!";

// ---- Interfaces, in slot order ----

// Texts of any object: engine, root, category item, problem, solution.
struct IVexRSItem : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWeight(DWORD* value) = 0;
};

struct IVexRS : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumRoots(DWORD reserved, IEnumUnknown** roots) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) = 0;
};

struct IVexRSRoot : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Scan(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Control(DWORD command, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumProblems(DWORD reserved, IEnumUnknown** problems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) = 0;
};

// Implemented by the host and connected to an object's connection point.
struct IVexRSEvents : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnProgress(DWORD percent) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEventA(DWORD a, DWORD b, DWORD c, DWORD d) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStateChange(DWORD state, const wchar_t* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanOptions(DWORD* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStatusText(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEventB(DWORD a, DWORD b) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFixReport(const wchar_t* summary, const wchar_t* details, DWORD result,
                                                DWORD r0, DWORD r1, DWORD r2, DWORD r3, DWORD r4, DWORD r5,
                                                DWORD r6, DWORD r7, DWORD r8, DWORD r9) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEventD(DWORD a) = 0;
};

struct IVexRSProblem : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3(DWORD a, DWORD b) = 0;  // E_NOTIMPL
  virtual HRESULT STDMETHODCALLTYPE EnumSolutions(DWORD reserved, IEnumUnknown** solutions) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5(void** out) = 0;  // E_POINTER or E_NOTIMPL
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Status(DWORD status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Level(DWORD* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Level(DWORD level) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CategoryItem(IUnknown** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CategoryItem(IUnknown* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSolution(IUnknown* solution) = 0;
};

struct IVexRSSolution : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Apply(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Status(DWORD status) = 0;
};

struct IVexRSFileInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_File(BSTR* file) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4(DWORD a) = 0;  // E_NOTIMPL
};

struct IVexRSRegInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Key(BSTR* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ValueName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5(DWORD a, DWORD b, DWORD c) = 0;  // E_NOTIMPL
};

// The eleven category items handed to problems.
struct IVexRSCategoryItem : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItemNumber(DWORD* number) = 0;
  virtual HRESULT STDMETHODCALLTYPE Init(DWORD nameId, DWORD descriptionId, DWORD detailId, DWORD number) = 0;
};

// ---- Extensions of our own, beyond the COM contract ----
// A host that knows this component may ask for these; a host that does not never sees them.

// The path a repair solution would put in place. The contract hands a candidate's path out only
// inside the localized texts of a solution; a host that needs the path itself (to show it,
// write it to a file, or choose among candidates) asks the solution for this interface instead
// of reading the texts. The path is the one the solution was made with: a later search adding
// candidates to the problem does not change it.
inline const IID IID_IHivoraSolutionPath = {0x6A1C3E52, 0x94D7, 0x4B0E, {0x8F, 0x21, 0x5C, 0x3B, 0xA9, 0x70, 0xD4, 0x16}};
struct IHivoraSolutionPath : IUnknown {
  // S_OK with a new BSTR holding the candidate's full path for a repair solution; S_FALSE with
  // a null *path for every other kind; E_POINTER for a null out pointer; E_OUTOFMEMORY.
  virtual HRESULT STDMETHODCALLTYPE GetCandidatePath(BSTR* path) = 0;
  // The same for the candidate's "FileVersion" text (as the solution's texts show it; "N/A"
  // for a file without one).
  virtual HRESULT STDMETHODCALLTYPE GetCandidateVersion(BSTR* version) = 0;
};

// ---- Library entry points ----
typedef HRESULT(STDMETHODCALLTYPE* DllGetClassObjectFn)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT(STDMETHODCALLTYPE* DllCanUnloadNowFn)();
typedef HRESULT(STDMETHODCALLTYPE* DllRegisterServerFn)();
typedef HRESULT(STDMETHODCALLTYPE* DllUnregisterServerFn)();

}  // namespace hivora
