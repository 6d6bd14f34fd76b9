// The path check on the command lines registries hold, on a machine with fixed, optical,
// removable and network drives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "problems/process_state.h"
#include "problems/protection_check.h"
#include "scan_test_fixture.h"
#include "scans/com/path_check.h"

namespace hivora {
namespace {

using hv::test::Narrow;

// Checks how a command line or registry value is split into file and arguments and judged present,
// missing or not checked. The fixture builds a small machine for each test and sets two pieces of
// process-wide state, the drive choice and the exclusion list, which it resets afterwards. The
// table test sends each line through the check's functions side by side. A derived fixture adds an
// open registry key and covers the step before the check, reading and expanding a value into a
// 640-character buffer. The last test feeds overlong and odd texts to the same functions.
class PathCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    hv::test::UseScanDrives(machine_);
    // protected.dll is listed as protected but never created with File, so it can only count as
    // present through the protection test.
    machine_.Ini("protection", "files", "C:\\Windows\\system32\\protected.dll")
        .File(L"C:\\Windows\\system32\\rundll32.exe")
        .File(L"C:\\Windows\\system32\\shell32.dll")
        .File(L"C:\\Windows\\system32\\tool.exe")
        .File(L"C:\\Windows\\notepad.exe")
        .File(L"C:\\Tools\\app.exe")
        .File(L"C:\\Program Files\\App\\app.exe")
        .File(L"C:\\Program Files\\My App\\run.exe")
        .Dir(L"C:\\Windows\\Help")
        .File(L"D:\\setup.exe")
        .File(L"E:\\setup.exe");
    ASSERT_TRUE(machine_.Load());
    // With 0 the drive filter is active, so D:, E:, F: and network paths are skipped; tests that
    // want every drive switch to 1 themselves.
    SetScanAllDrives(0);
    // The list starts with one entry that is not a path, which lets a test tell an exclusion apart
    // from a drive skip: "%1" is excluded although the drive filter does not skip it.
    UserExclusionList().Add(L"%1");
  }
  // Both settings outlive the fixture object. Without the reset, a path one test excludes would
  // still be excluded in the next one.
  void TearDown() override {
    UserExclusionList().Clear();
    SetScanAllDrives(-1);
  }

  hv::test::TempMachine machine_;
};

struct CommandLineCase {
  const wchar_t* text;
  // The raw numbers match the named results used further down: 0 is kPathPresent, 1 is
  // kPathMissing and 11 is kPathNotChecked. CheckPath applies neither the exclusion list nor the
  // drive filter, so "D:\setup.exe" gives 0 here and 11 in the last column.
  PathCheckResult result;    // CheckPath
  // Empty in each row whose result is 1: a failed check hands back no partial path.
  const wchar_t* filePart;
  const wchar_t* arguments;  // of CheckPath
  // Accepts a file alone or a file with a comma and index, so "shell32.dll,4" gives 0. Text after
  // a blank makes it fail even when the program exists, as with "tool /s".
  PathCheckResult icon;      // CheckIconFile
  // Found from the text alone, without asking whether the file exists: "gone.exe /x" still yields
  // "gone.exe". A name without an extension is not cut, so "tool /s" stays whole here while
  // CheckPath splits it into "tool" and " /s".
  const wchar_t* program;    // GetProgramName
  // Keeps the separator in front, a blank or a comma. Unlike CheckPath it also returns what
  // follows a quoted path: ",3" after the quoted shell32.dll, where CheckPath gives an empty text.
  const wchar_t* argumentsOf;  // GetArguments
  bool skipped;              // IsSkippedDrive
  // Equal to the CheckPath result unless the text is excluded or its drive is skipped; then it is
  // 11 whether or not the file exists.
  PathCheckResult standard;  // exclusion list ("%1"), drive filter, CheckPath
};

// clang-format off
const CommandLineCase kCommandLines[] = {
  // empty text
  {L"", 0, L"", L"", 0, L"", L"", false, 0},
  // quoted program path with arguments: the quoted part is the file, CheckPath drops the rest
  {L"\"C:\\Program Files\\App\\app.exe\" /min", 0, L"C:\\Program Files\\App\\app.exe", L"", 9,
   L"app.exe", L" /min", false, 0},
  {L"\"C:\\Windows\\notepad.exe\" \"%1\"", 0, L"C:\\Windows\\notepad.exe", L"", 9, L"notepad.exe", L" \"%1\"", false, 0},
  // rundll32 lines: the search path finds the program, the second pass cuts before the blank
  {L"rundll32.exe shell32.dll,Control_RunDLL", 0, L"rundll32.exe", L" shell32.dll,Control_RunDLL", 9,
   L"rundll32.exe", L" shell32.dll,Control_RunDLL", false, 0},
  {L"C:\\Windows\\system32\\rundll32.exe shell32.dll,Control_RunDLL", 0, L"C:\\Windows\\system32\\rundll32.exe",
   L" shell32.dll,Control_RunDLL", 9, L"rundll32.exe", L" shell32.dll,Control_RunDLL", false, 0},
  // unquoted paths with blanks
  {L"C:\\Program Files\\My App\\run.exe data", 0, L"C:\\Program Files\\My App\\run.exe", L" data", 9, L"run.exe",
   L" data", false, 0},
  {L"C:\\Program Files\\Gone App\\gone.exe /x", 1, L"", L"", 9, L"gone.exe", L" /x", false, 1},
  // cuts only the second pass finds: the search path completes the name with ".exe"
  {L"tool /s", 0, L"tool", L" /s", 9, L"tool /s", L"", false, 0},
  {L"C:\\Windows\\system32\\tool -x", 0, L"C:\\Windows\\system32\\tool", L" -x", 9, L"tool -x", L"", false, 0},
  {L"C:\\Windows\\system32\\tool", 0, L"C:\\Windows\\system32\\tool", L"", 0, L"tool", L"", false, 0},
  // the "%1" placeholder: on the default exclusion list
  {L"%1", 1, L"", L"", 9, L"%1", L"", false, 11},
  // network paths
  {L"\\\\server\\share\\help\\app.hlp", 1, L"", L"", 9, L"app.hlp", L"", true, 11},
  // relative names: never skipped by the drive filter
  {L"notepad", 0, L"notepad", L"", 0, L"notepad", L"", false, 0},
  {L"app.hlp", 1, L"", L"", 9, L"app.hlp", L"", false, 1},
  // icon indexes
  {L"C:\\Windows\\system32\\shell32.dll,-101", 0, L"C:\\Windows\\system32\\shell32.dll", L",-101", 0,
   L"shell32.dll", L",-101", false, 0},
  {L"\"C:\\Windows\\system32\\shell32.dll\",3", 0, L"C:\\Windows\\system32\\shell32.dll", L"", 0, L"shell32.dll",
   L",3", false, 0},
  {L"shell32.dll,4", 0, L"shell32.dll", L",4", 0, L"shell32.dll", L",4", false, 0},
  {L"C:\\Windows\\gone.ico,0", 1, L"", L"", 9, L"gone.ico", L",0", false, 1},
  // an existing directory is no file (and the icon search looks for "Help.exe")
  {L"C:\\Windows\\Help", 1, L"", L"", 9, L"Help", L"", false, 1},
  // optical, removable and network drives are not checked; drive letters compare without case
  {L"D:\\setup.exe", 0, L"D:\\setup.exe", L"", 0, L"setup.exe", L"", true, 11},
  // (the attribute query ignores trailing blanks, so the cut after the blank already succeeds)
  {L"E:\\setup.exe /auto", 0, L"E:\\setup.exe ", L"/auto", 9, L"setup.exe", L" /auto", true, 11},
  {L"F:\\share\\x.exe", 1, L"", L"", 9, L"x.exe", L"", true, 11},
  {L"c:\\tools\\app.exe", 0, L"c:\\tools\\app.exe", L"", 0, L"app.exe", L"", false, 0},
  // a lone quote leaves nothing to find
  {L"\"", 1, L"", L"", 9, L"", L"", false, 1},
};
// clang-format on

TEST_F(PathCheckTest, CommandLinesOfRealShapes) {
  for (const CommandLineCase& c : kCommandLines) {
    SCOPED_TRACE(Narrow(c.text));
    // The buffers start with junk so that a row expecting an empty text proves that the function
    // wrote one, not that it left the buffer alone.
    wchar_t filePart[kPathChars] = L"junk";
    wchar_t arguments[kPathChars] = L"junk";
    EXPECT_EQ(CheckPath(c.text, filePart, arguments), c.result);
    EXPECT_EQ(Narrow(filePart), Narrow(c.filePart));
    EXPECT_EQ(Narrow(arguments), Narrow(c.arguments));
    EXPECT_EQ(CheckIconFile(c.text), c.icon);
    wchar_t program[kPathChars] = L"junk";
    GetProgramName(c.text, program);
    EXPECT_EQ(Narrow(program), Narrow(c.program));
    wchar_t argumentsOf[kPathChars] = L"junk";
    GetArguments(c.text, argumentsOf);
    EXPECT_EQ(Narrow(argumentsOf), Narrow(c.argumentsOf));
    EXPECT_EQ(IsSkippedDrive(c.text), c.skipped);
    // Runs last because it reuses the two CheckPath buffers, whose contents have been compared by
    // now.
    EXPECT_EQ(CheckPathText(c.text, filePart, arguments), c.standard);
  }
}

TEST_F(PathCheckTest, EveryDriveIsCheckedWhenTheHostAsksForIt) {
  // Replaces the 0 from SetUp; TearDown resets it for the tests that follow.
  SetScanAllDrives(1);
  wchar_t filePart[kPathChars];
  wchar_t arguments[kPathChars];
  EXPECT_FALSE(IsSkippedDrive(L"\\\\server\\share\\x.dll"));
  // The path is now really looked up, so a share that does not exist counts as missing instead of
  // not checked.
  EXPECT_EQ(CheckPathText(L"\\\\server\\share\\x.dll", filePart, arguments), kPathMissing);
  EXPECT_EQ(CheckPathText(L"D:\\setup.exe", filePart, arguments), kPathPresent);
  EXPECT_EQ(CheckPathText(L"E:\\gone.exe", filePart, arguments), kPathMissing);
  // The exclusion list still applies.
  EXPECT_EQ(CheckPathText(L"%1", filePart, arguments), kPathNotChecked);
}

TEST_F(PathCheckTest, FixedDriveListHoldsTheFixedDisksOnly) {
  // This call has to come first: the list is filled by the first drive test, and until then it
  // would not contain even "C:".
  EXPECT_TRUE(IsSkippedDrive(L"D:\\x"));
  EXPECT_TRUE(FixedDriveList().Contains(L"C:"));
  EXPECT_FALSE(FixedDriveList().Contains(L"D:"));
  EXPECT_FALSE(FixedDriveList().Contains(L"E:"));
  EXPECT_FALSE(FixedDriveList().Contains(L"F:"));
}

// The comparison ignores case but needs the full text: a parent directory, the bare file name or
// one trailing blank is enough to miss the entry.
TEST_F(PathCheckTest, ExclusionMatchesWholeTextsOnly) {
  UserExclusionList().Add(L"C:\\Windows\\Help\\app.hlp");
  EXPECT_TRUE(IsExcludedPath(L"c:\\windows\\help\\APP.HLP"));
  EXPECT_FALSE(IsExcludedPath(L"C:\\Windows\\Help"));
  EXPECT_FALSE(IsExcludedPath(L"C:\\Windows\\Help\\app.hlp "));
  EXPECT_FALSE(IsExcludedPath(L"app.hlp"));
}

TEST_F(PathCheckTest, ProtectedFileCountsAsPresentOnceTheProtectionTestIsBound) {
  const wchar_t* path = L"C:\\Windows\\system32\\protected.dll";
  // No such file exists on the machine, so the answer is false until the library is loaded.
  EXPECT_FALSE(IsAbsoluteFilePresent(path));
  HMODULE library = nullptr;
  ASSERT_TRUE(LoadProtectionLibrary(&library));
  EXPECT_TRUE(IsAbsoluteFilePresent(path));
  // Binding the library does not make other missing files present; only the listed name changes
  // its answer.
  EXPECT_FALSE(IsAbsoluteFilePresent(L"C:\\Windows\\system32\\other.dll"));
  wchar_t filePart[kPathChars];
  wchar_t arguments[kPathChars];
  // The protection test also counts while CheckPath tries its cuts: the text up to the blank names
  // the protected file, so the cut succeeds there.
  EXPECT_EQ(CheckPath(L"C:\\Windows\\system32\\protected.dll data", filePart, arguments), kPathPresent);
  EXPECT_EQ(Narrow(filePart), "C:\\Windows\\system32\\protected.dll");
  // The binding reaches IsAbsoluteFilePresent without being passed in, so it is process-wide and
  // has to be released before other tests run.
  FreeProtectionLibrary(&library);
  EXPECT_FALSE(IsAbsoluteFilePresent(path));
}

TEST_F(PathCheckTest, FileAndDirectoryTests) {
  EXPECT_TRUE(IsAbsoluteFilePresent(L"C:\\Tools\\app.exe"));
  EXPECT_FALSE(IsAbsoluteFilePresent(L"C:\\Tools"));
  EXPECT_FALSE(IsAbsoluteFilePresent(L"app.exe"));  // not absolute, never queried
  // A drive letter without a backslash after the colon is relative to that drive's current
  // directory, so it does not count as absolute.
  EXPECT_FALSE(IsAbsoluteFilePresent(L"C:Tools\\app.exe"));
  // The search completes the name with ".exe" and finds C:\Windows\notepad.exe; a full path is
  // accepted as well, but a directory is not.
  EXPECT_TRUE(FindOnSearchPath(L"notepad"));
  EXPECT_TRUE(FindOnSearchPath(L"C:\\Tools\\app.exe"));
  EXPECT_FALSE(FindOnSearchPath(L"C:\\Windows\\Help"));
  EXPECT_FALSE(FindOnSearchPath(L""));
  EXPECT_FALSE(FindOnSearchPath(nullptr));
  EXPECT_TRUE(IsDirectory(L"C:\\Windows\\Help"));
  EXPECT_FALSE(IsDirectory(L"C:\\Tools\\app.exe"));
  EXPECT_FALSE(IsDirectory(L""));
}

TEST_F(PathCheckTest, SmallTextOperations) {
  wchar_t out[kPathChars];
  // The result keeps its last backslash, so a file name can be appended directly. A text without a
  // backslash gives an empty result, which overwrites the earlier one.
  GetDirectoryPart(L"C:\\Windows\\system32\\x.dll", out);
  EXPECT_EQ(Narrow(out), "C:\\Windows\\system32\\");
  GetDirectoryPart(L"x.dll", out);
  EXPECT_EQ(Narrow(out), "");
  GetDirectoryPart(L"\\\\server\\share\\x.dll", out);
  EXPECT_EQ(Narrow(out), "\\\\server\\share\\");

  // The first "{" up to the "}" after it is taken as it stands, so "{a}{b}" gives "{a}". Without
  // such a pair the whole text is wrapped, even if it holds a stray brace: "{ab" becomes "{{ab}".
  // The content is not checked for being a GUID.
  struct { const wchar_t* text; const char* braced; } guids[] = {
      {L"x{ab}y", "{ab}"}, {L"ab", "{ab}"}, {L"{ab", "{{ab}"}, {L"a}b{c", "{a}b{c}"}, {L"{a}{b}", "{a}"}, {L"", "{}"},
  };
  for (const auto& g : guids) {
    EXPECT_TRUE(MakeBracedGuid(g.text, out));
    EXPECT_EQ(Narrow(out), g.braced) << Narrow(g.text);
  }

  // Only the part after "->" is used; then the directory and the arguments are dropped, which
  // leaves "app.exe".
  GetProgramName(L"x,y->C:\\Tools\\app.exe /q", out);
  EXPECT_EQ(Narrow(out), "app.exe");
  GetArguments(L"x,y->C:\\Tools\\app.exe /q", out);  // no "->" handling here
  EXPECT_EQ(Narrow(out), ",y->C:\\Tools\\app.exe /q");

  // Case matters here, unlike in the exclusion list and the drive letters.
  EXPECT_TRUE(IsSameCharacter(L'a', L'a'));
  EXPECT_FALSE(IsSameCharacter(L'a', L'A'));
}

// ---- The standard check's read ----

class StandardCheckReadTest : public PathCheckTest {
 protected:
  // The base comes first because the key is created on the machine that it loads.
  void SetUp() override {
    PathCheckTest::SetUp();
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    PathCheckTest::TearDown();
  }
  void Set(const wchar_t* name, DWORD type, const std::wstring& text) {
    hv::test::SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", name, type, text);
  }
  // A read into exactly kPathChars characters, so that the sanitizer sees any overrun.
  bool Read(const wchar_t* name, std::wstring& text) {
    // The '#' filling shows up in the text if the read does not write its own terminator; a
    // zero-filled buffer would hide that.
    std::vector<wchar_t> data(kPathChars, L'#');
    bool read = ReadCheckedValue(key_, name, data.data());
    // A failed read clears the text, so a value left from an earlier read cannot satisfy a later
    // comparison.
    text = read ? std::wstring(data.data()) : std::wstring();
    return read;
  }
  // Starts as null because TearDown runs even when creating the key fails, and must not pass on an
  // uninitialized handle.
  HKEY key_ = nullptr;
};

TEST_F(StandardCheckReadTest, ExpandsStringDataWhenTheExpansionFits) {
  std::wstring text;
  Set(L"expand", REG_EXPAND_SZ, L"%SystemRoot%\\Help");
  ASSERT_TRUE(Read(L"expand", text));
  EXPECT_EQ(Narrow(text.c_str()), "C:\\Windows\\Help");
  // REG_SZ data is expanded just like REG_EXPAND_SZ data.
  Set(L"sz", REG_SZ, L"%SystemRoot%\\notepad.exe");
  ASSERT_TRUE(Read(L"sz", text));
  EXPECT_EQ(Narrow(text.c_str()), "C:\\Windows\\notepad.exe");
  Set(L"unknown", REG_SZ, L"%NoSuchVariable%\\x");
  ASSERT_TRUE(Read(L"unknown", text));
  EXPECT_EQ(Narrow(text.c_str()), "%NoSuchVariable%\\x");
  // An expansion longer than the buffer leaves the data as read.
  std::wstring longer;
  for (int i = 0; i < 25; ++i) longer += L"%PATH%";  // 150 characters that expand to 750
  Set(L"long", REG_EXPAND_SZ, longer);
  // The 150 characters themselves fit, so the read still succeeds; the comparison with the stored
  // text shows that no partly expanded text is left in the buffer.
  ASSERT_TRUE(Read(L"long", text));
  EXPECT_EQ(text, longer);
  // Other types are taken as text, unchanged.
  Set(L"multi", REG_MULTI_SZ, std::wstring(L"%SystemRoot%\\a\0b\0", 18));
  // The explicit length of 18 keeps the embedded zeros: 12 for the variable, 2 for "\a", a zero,
  // "b" and two closing zeros. The text ends at the first zero, so only the first string is
  // returned.
  ASSERT_TRUE(Read(L"multi", text));
  EXPECT_EQ(Narrow(text.c_str()), "%SystemRoot%\\a");
}

TEST_F(StandardCheckReadTest, DataOfOtherTypesIsReadAsSixteenBitUnits) {
  std::wstring text;
  // Eight bytes form four units, low byte first, and no terminator is stored, so the read has to
  // end the text itself.
  const BYTE binary[] = {'C', 0, ':', 0, '\\', 0, 'x', 0};
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"bin", REG_BINARY, binary, sizeof(binary));
  ASSERT_TRUE(Read(L"bin", text));
  EXPECT_EQ(Narrow(text.c_str()), "C:\\x");
  const BYTE odd[] = {'a', 0, 'b'};  // a trailing byte reads as a unit padded with zero
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"odd", REG_BINARY, odd, sizeof(odd));
  ASSERT_TRUE(Read(L"odd", text));
  EXPECT_EQ(Narrow(text.c_str()), "ab");
  // Stored low byte first as 42 00 41 00, which reads as 'B' and then 'A'.
  DWORD number = 0x00410042;  // 'B', 'A'
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"dword", REG_DWORD, &number, sizeof(number));
  ASSERT_TRUE(Read(L"dword", text));
  EXPECT_EQ(Narrow(text.c_str()), "BA");
  DWORD zero = 0;
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"zero", REG_DWORD, &zero, sizeof(zero));
  EXPECT_FALSE(Read(L"zero", text));  // empty text: nothing to check
}

TEST_F(StandardCheckReadTest, DataThatDoesNotFitIsPassedOver) {
  std::wstring text;
  // 639 characters and their terminator fill the 640-character buffer exactly; one character more
  // is refused, not cut short.
  Set(L"639", REG_SZ, std::wstring(639, L'a'));
  ASSERT_TRUE(Read(L"639", text));
  EXPECT_EQ(text.size(), 639u);
  Set(L"640", REG_SZ, std::wstring(640, L'a'));
  EXPECT_FALSE(Read(L"640", text));
  Set(L"5000", REG_SZ, std::wstring(5000, L'a'));
  EXPECT_FALSE(Read(L"5000", text));
  // 640 characters stored without a terminator fill the buffer: no room to end the text.
  std::wstring full(640, L'b');
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"unterminated", REG_SZ, full.data(),
                        DWORD(full.size() * sizeof(wchar_t)));
  EXPECT_FALSE(Read(L"unterminated", text));
  // 1280 bytes are 640 units and leave no room for a terminator; 1278 bytes are 639 units and just
  // fit.
  std::vector<BYTE> bytes(1280, 'z');
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"binary1280", REG_BINARY, bytes.data(), 1280);
  EXPECT_FALSE(Read(L"binary1280", text));
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"binary1278", REG_BINARY, bytes.data(), 1278);
  ASSERT_TRUE(Read(L"binary1278", text));
  EXPECT_EQ(text.size(), 639u);
  Set(L"empty", REG_SZ, L"");
  // An empty value and an absent one give the same answer, so a caller cannot tell them apart.
  EXPECT_FALSE(Read(L"empty", text));
  EXPECT_FALSE(Read(L"absent", text));
}

TEST_F(StandardCheckReadTest, RunsTheWholeStandardCheck) {
  wchar_t data[kPathChars];
  wchar_t filePart[kPathChars];
  wchar_t arguments[kPathChars];
  Set(L"present", REG_EXPAND_SZ, L"%SystemRoot%\\notepad.exe data");
  EXPECT_EQ(RunStandardCheck(key_, L"present", data, filePart, arguments), kPathPresent);
  EXPECT_EQ(Narrow(filePart), "C:\\Windows\\notepad.exe");
  EXPECT_EQ(Narrow(arguments), " data");
  Set(L"missing", REG_SZ, L"C:\\Gone\\gone.exe");
  EXPECT_EQ(RunStandardCheck(key_, L"missing", data, filePart, arguments), kPathMissing);
  // The data buffer holds the value's text as read, in addition to the split parts.
  EXPECT_EQ(Narrow(data), "C:\\Gone\\gone.exe");
  Set(L"excluded", REG_SZ, L"%1");
  EXPECT_EQ(RunStandardCheck(key_, L"excluded", data, filePart, arguments), kPathNotChecked);
  Set(L"network", REG_SZ, L"\\\\server\\x.exe");
  EXPECT_EQ(RunStandardCheck(key_, L"network", data, filePart, arguments), kPathNotChecked);
  // A value that cannot be read counts as present, so it is not taken for a missing file.
  EXPECT_EQ(RunStandardCheck(key_, L"absent", data, filePart, arguments), kPathPresent);
}

// ---- No input overruns a buffer ----

TEST_F(PathCheckTest, NoInputRunsPastTheBuffers) {
  std::vector<std::wstring> texts;
  // The lengths are the longest text that fits with its terminator, the first that does not, and
  // one far beyond.
  for (size_t length : {size_t(639), size_t(640), size_t(2000)}) {
    texts.push_back(std::wstring(length, L'a'));
    texts.push_back(std::wstring(length, L' '));
    texts.push_back(std::wstring(length, L','));
    texts.push_back(std::wstring(length, L'"'));
    texts.push_back(std::wstring(length, L'\\'));
    texts.push_back(L"\"" + std::wstring(length, L'a'));
    texts.push_back(L"C:\\" + std::wstring(length, L'x'));
    // The path of an existing file, 16 characters, is followed by blanks, so the whole text is too
    // long although the file in front can be found.
    texts.push_back(L"C:\\Tools\\app.exe" + std::wstring(length, L' '));
    texts.push_back(L"\\\\" + std::wstring(length, L'.'));
    texts.push_back(std::wstring(length, L'a') + L"->");
    texts.push_back(std::wstring(length, L'{'));
    // The first pair spans half the text and one more character: at length 2000 that is 1001
    // characters, too many for the output, so the copy of a braced part is tested as well as the
    // wrapping.
    texts.push_back(std::wstring(length / 2, L'{') + std::wstring(length / 2, L'}'));
    std::wstring mixed;
    while (mixed.size() < length) mixed += L"a.b /c -d,e %f [g;\"h\\";
    texts.push_back(mixed.substr(0, length));
  }
  // Short texts put a separator at the very start or end, where looking one character back or
  // ahead would leave the text.
  texts.push_back(L"a ");
  texts.push_back(L"a  ");
  texts.push_back(L"a");
  texts.push_back(L" ");
  texts.push_back(L"\"\"");
  texts.push_back(L"->");
  texts.push_back(L"C:");
  texts.push_back(L"\\");

  for (const std::wstring& text : texts) {
    SCOPED_TRACE(text.size());
    // Outputs of exactly kPathChars characters on the heap, so any write past them is seen.
    std::vector<wchar_t> a(kPathChars), b(kPathChars);
    CheckPath(text.c_str(), a.data(), b.data());
    // A length below kPathChars means that the terminator lies inside the buffer. The vectors
    // start zeroed, so an output left untouched passes too.
    EXPECT_LT(std::wcslen(a.data()), kPathChars);
    EXPECT_LT(std::wcslen(b.data()), kPathChars);
    CheckPathText(text.c_str(), a.data(), b.data());
    CheckIconFile(text.c_str());
    GetProgramName(text.c_str(), a.data());
    EXPECT_LT(std::wcslen(a.data()), kPathChars);
    GetArguments(text.c_str(), a.data());
    EXPECT_LT(std::wcslen(a.data()), kPathChars);
    GetDirectoryPart(text.c_str(), a.data());
    EXPECT_LT(std::wcslen(a.data()), kPathChars);
    // The return value is ignored, since an overlong text may be refused; only the state of the
    // output matters.
    MakeBracedGuid(text.c_str(), a.data());
    EXPECT_LT(std::wcslen(a.data()), kPathChars);
    // These calls have no output to compare; they run so that a read or write outside their own
    // buffers shows up.
    IsSkippedDrive(text.c_str());
    IsExcludedPath(text.c_str());
    IsAbsoluteFilePresent(text.c_str());
    FindOnSearchPath(text.c_str());
    IsDirectory(text.c_str());
  }
}

}  // namespace
}  // namespace hivora
