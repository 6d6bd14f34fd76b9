// The fix actions as a host drives them: Apply on solutions of hand-made problems over a
// machine, the registry read back afterwards, the fix reports the sink received, and the undo
// journal's records, which imported newest first must give back the registry as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <hivora/undo_journal.h>
#include <hvplatform/text.h>

#include "core/resource_module.h"
#include "problems/fix_actions.h"
#include "problems/protection_check.h"
#include "problems/registry_problem.h"
#include "problems/repair_primitives.h"
#include "problems/solution.h"
#ifndef _WIN32
#include <hvplatform/machine.h>

#include "support/recording_sink.h"
#include "support/temp_machine.h"
#endif

using namespace hivora;

namespace {

// ---- pure text primitives (both targets) ----

TEST(ReplaceText, ReplacesEveryOccurrenceAndRefusesEmptyTexts) {
  // The result tells whether the arguments were usable, not whether something was replaced: a
  // source without a match still answers true and comes back unchanged. An empty source, search or
  // replacement answers false.
  struct Case {
    const wchar_t* source;
    const wchar_t* find;
    const wchar_t* replace;
    bool result;
    const wchar_t* out;
  } cases[] = {
      {L"D:\\Old;D:\\Other;D:\\Old", L"D:\\Old", L"E:\\New", true, L"E:\\New;D:\\Other;E:\\New"},
      {L"D:\\Other", L"D:\\Old", L"E:\\New", true, L"D:\\Other"},
      {L"D:\\Old;x", L"D:\\Old", L"d:\\old", true, L"D:\\Old;x"},  // same but for case: unchanged
      {L"d:\\old", L"D:\\Old", L"E:\\New", true, L"d:\\old"},      // the search itself is case-sensitive
      {L"", L"a", L"b", false, L""},
      {L"abc", L"", L"b", false, L""},
      {L"abc", L"a", L"", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hv::ToUtf8(c.source) + " / " + hv::ToUtf8(c.find));
    // Starts with a text that no case expects, so a call that refuses its arguments must still
    // clear the output and not leave it as it was.
    std::wstring out = L"junk";
    EXPECT_EQ(ReplaceText(c.source, c.find, c.replace, &out), c.result);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_FALSE(ReplaceText(L"a", L"a", L"b", nullptr));
}

// An entry matches as a whole, ignoring case and one trailing backslash: in
// "C:\App;C:\App2\bin;c:\app\" the first and third entries are replaced and the middle one stays.
// Empty entries at either end survive. Unlike ReplaceText, the result here does tell whether a
// match was found, and without one the list is copied unchanged.
TEST(ReplaceListEntries, ReplacesWholeEntriesOnly) {
  struct Case {
    const wchar_t* list;
    bool replaced;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\App;C:\\App2\\bin;c:\\app\\", true, L"D:\\New;C:\\App2\\bin;D:\\New"},
      {L"C:\\App2\\bin;C:\\Apps", false, L"C:\\App2\\bin;C:\\Apps"},
      {L";C:\\App;", true, L";D:\\New;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hv::ToUtf8(c.list));
    std::wstring out;
    EXPECT_EQ(ReplaceListEntries(c.list, L"C:\\App", L"D:\\New", &out), c.replaced);
    EXPECT_EQ(out, c.out);
  }
}

#ifndef _WIN32

// Reads the bytes as they stand, since RegistryDump decodes the UTF-16 itself. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A name for this test process's own files: two runs at once never share one.
const std::string& RunSuffix() {
  static const std::string suffix = std::to_string(std::random_device{}());
  return suffix;
}

// The whole registry as a registry-editor export (the bytes of the file).
std::string RegistryDump() {
  // The export goes through a file, which is removed once its bytes are in memory, so repeated
  // dumps within one test can use the same name.
  std::string file = testing::TempDir() + "/hv-fix-dump-" + RunSuffix() + ".reg";
  std::string error;
  EXPECT_TRUE(hv::ExportRegistry(file, error)) << error;
  std::string bytes = ReadFile(file);
  std::remove(file.c_str());
  // UTF-16LE of mostly ASCII text: the low bytes read well in a failure message.
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i + 1] == 0 && bytes[i] != '\r') text += bytes[i];
    else if (bytes[i + 1] != 0) text += '?';
  }
  return text;
}

// Any failure to open counts as missing, a refused access included. The handle is closed at once
// because the fixture compares open handle counts at the end.
bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value's data as text: REG_SZ as it stands, REG_DWORD as a decimal; "<absent>" otherwise.
std::wstring ValueText(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  // The buffer is zeroed and the size passed on is one character short of it, so the text is
  // terminated even when the stored data carries no terminator. Data that does not fit makes the
  // query fail and reads as "<absent>".
  wchar_t data[1024] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<absent>";
  if (type == REG_DWORD) {
    DWORD number = 0;
    // The number was read into a character buffer, so it is copied out bytewise and not through a
    // cast pointer.
    std::memcpy(&number, data, sizeof(number));
    return std::to_wstring(number);
  }
  return data;
}

// A sink that also keeps the undo journal, in memory, and can refuse records.
class JournalSinkObject final : public hv::test::RecordingSink, public IVexRSUndoJournal {
 public:
  explicit JournalSinkObject(DWORD options) : RecordingSink(options) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The journal is an interface the recording base does not know, so it is answered here and
    // every other request goes to the base. The cast selects the journal part of the object, whose
    // address may differ from that of the event part, and the caller receives a counted reference
    // as COM requires.
    if (IsEqualIID(iid, IID_IVexRSUndoJournal)) {
      *out = static_cast<IVexRSUndoJournal*>(this);
      AddRef();
      return S_OK;
    }
    return RecordingSink::QueryInterface(iid, out);
  }
  // Both interfaces must share one reference count, whichever pointer a caller holds, so both
  // calls go to the recording base.
  ULONG STDMETHODCALLTYPE AddRef() override { return RecordingSink::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return RecordingSink::Release(); }
  HRESULT STDMETHODCALLTYPE RecordRegistry(const wchar_t* text) override {
    // Refusing comes before storing, so a refused record leaves nothing in the list and a test can
    // tell from the lists what was accepted.
    if (refuse) return E_FAIL;
    records.push_back(text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RecordCreatedFile(const wchar_t* path) override {
    if (refuse) return E_FAIL;
    files.push_back(path);
    return S_OK;
  }

  std::vector<std::wstring> records;
  std::vector<std::wstring> files;
  bool refuse = false;
};

// Owns one sink object on behalf of a test and gives it up with a single Release in the
// destructor. Copying is deleted because a copy would release the same object a second time. Tests
// hand Events() to a solution, apply it, then look at the reports, records and files, and may call
// Restore() to undo the change.
class JournalSink {
  JournalSinkObject* sink_;  // first: the references below are bound to it

 public:
  explicit JournalSink(DWORD options = 0) : sink_(new JournalSinkObject(options)) {}
  ~JournalSink() { sink_->Release(); }
  JournalSink(const JournalSink&) = delete;
  JournalSink& operator=(const JournalSink&) = delete;

  IVexRSEvents* Events() { return sink_; }
  std::string Reports() const { return sink_->Text("fix"); }
  // Direct views of the sink object's members, so a test can read the records or set refuse
  // without going through the COM interface. They are valid for as long as the object behind sink_
  // lives.
  std::vector<std::wstring>& records = sink_->records;
  std::vector<std::wstring>& files = sink_->files;
  bool& refuse = sink_->refuse;

  // Imports the records, newest first, and deletes the created files: the undo.
  void Restore() {
    std::string file = testing::TempDir() + "/hv-fix-undo-" + RunSuffix() + ".reg";
    // The header makes the joined text a complete registry file. The records are appended
    // untouched, so each has to bring its own key line and line ends.
    std::wstring text = L"Windows Registry Editor Version 5.00\r\n\r\n";
    // With two changes to one value, from 1 to 2 and then from 2 to 3, the records hold 1 and then
    // 2. Importing them newest first sets 2 and then 1, the state before both; the other way round
    // would end at 2.
    for (auto record = records.rbegin(); record != records.rend(); ++record) text += *record;
    std::string utf8 = hv::ToUtf8(text);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the import opens it.
    std::ofstream(file, std::ios::binary) << utf8;
    std::string error;
    EXPECT_TRUE(hv::ImportRegFile(file, error)) << error << "\n" << utf8;
    std::remove(file.c_str());
    // Each recorded path must name a file that really exists, because a deletion that fails is
    // reported as a test failure.
    for (const std::wstring& path : files) EXPECT_TRUE(DeleteFileW(path.c_str()));
  }
};

// The parts of a problem that a test may want to set, with defaults for the others. Tests fill it
// with designated initialisers, which must follow the order of the fields here, so moving a field
// breaks those calls. Texts default to empty and not to null.
struct ProblemSpec {
  DWORD root = kRootLocalMachine;
  DWORD valueFlag = 1;
  DWORD type = 15;
  DWORD category = 0;
  DWORD subKind = kSubKindOther;
  const wchar_t* keyPath = L"";
  const wchar_t* valueName = L"";
  const wchar_t* data = L"";
  const wchar_t* fileName = L"";
  const wchar_t* arguments = L"";
};

// Supplies the machine, the problems and the solutions, and checks that no handle leaks. A test
// describes registry and files on machine_, calls Load(), and then builds problems and solutions
// through the helpers. The helpers keep the references, so a test does not release what they
// return. Tests that loop over cases use a machine of their own for each case and leave Load()
// out.
class Fixes : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Ini("folders", "fonts", "C:\\Windows\\Fonts").Dir(L"C:\\Windows\\Fonts"); }
  void TearDown() override {
    // Solutions go before the problems they act on, and the handle count is compared after
    // everything has been let go, so that nothing still held by the fixture shows up as a leak.
    ReleaseSolutions();
    for (RegistryProblem* problem : problems_) problem->Release();
    problems_.clear();
    FreeProtectionLibrary(&protection_);
    Free_MUI_Resource();
    // Every key and kernel handle the fixes opened is closed again.
    if (handlesAtLoad_) {
      EXPECT_EQ(hv::CountOpenHandles(), *handlesAtLoad_);
    }
  }

  // Kept apart from SetUp so that a test can first add its registry text, files and settings to
  // machine_. A failed assertion ends this function only and not the calling test. The handle
  // count is taken last, so it does not include what loading itself opened and closed.
  void Load() {
    ASSERT_TRUE(machine_.Load());
    ASSERT_TRUE(Load_MUI_Resource());
    LoadProtectionLibrary(&protection_);
    handlesAtLoad_ = hv::CountOpenHandles();
  }

  // Builds a problem with the given texts and attaches candidate paths to it. AddCandidate works
  // on a list and finds the problem there by file name, so a list with this one problem is set up
  // just for that. The caller gets a borrowed pointer, since problems_ holds the reference that
  // TearDown releases.
  RegistryProblem* Problem(const ProblemSpec& spec, std::initializer_list<const wchar_t*> candidates = {}) {
    RegistryProblem* problem =
        CreateProblem(spec.root, spec.valueFlag, spec.type, spec.category, spec.subKind, nullptr, 3);
    SetProblemTexts(problem, spec.fileName, spec.arguments, spec.keyPath, L"described", spec.valueName, spec.data,
                    spec.data);
    ProblemList list;
    // This second reference is meant for the local list; the one from CreateProblem stays with
    // problems_.
    problem->AddRef();
    list.PushFront(problem);
    for (const wchar_t* path : candidates) AddCandidate(list, spec.fileName, path);
    problems_.push_back(problem);
    return problem;
  }

  // A solution of `kind` (the repair with the newest candidate), connected to `sink`.
  CoVexRSSolution* Solution(RegistryProblem* problem, DWORD kind, JournalSink* sink) {
    // The last argument picks the candidate in front, which is the one added last. The reference
    // taken on the next line belongs to solutions_ and is returned by ReleaseSolutions.
    CoVexRSSolution* solution = CoVexRSSolution::New(kind, problem, 0);
    solution->AddRef();
    solutions_.push_back(solution);
    // Without a sink the solution has neither a place for reports nor an undo journal, which suits
    // tests that look only at the registry or the return value.
    if (sink) {
      DWORD cookie = 0;
      EXPECT_EQ(solution->Point().Advise(sink->Events(), &cookie), S_OK);
      // The cookie is the only way to end the connection again, so it is kept together with its
      // solution.
      sinkSolutions_.push_back({solution, cookie});
    }
    return solution;
  }

  // Disconnects the sinks first, while the solutions that own the connection points are still
  // alive, and then releases the solutions. Both lists are emptied, so a second call finds nothing
  // to do; it runs inside looping tests, in TearDown and in the destructor.
  void ReleaseSolutions() {
    for (auto& [solution, cookie] : sinkSolutions_) solution->Point().Unadvise(cookie);
    sinkSolutions_.clear();
    for (CoVexRSSolution* solution : solutions_) solution->Release();
    solutions_.clear();
  }

  // By this time TearDown has normally emptied the lists, so the call has an effect only if
  // something was added or left over after it.
  ~Fixes() override { ReleaseSolutions(); }

  hv::test::TempMachine machine_;
  HMODULE protection_ = nullptr;
  std::optional<hv::OpenHandleCounts> handlesAtLoad_;
  std::vector<RegistryProblem*> problems_;
  std::vector<CoVexRSSolution*> solutions_;
  std::vector<std::pair<CoVexRSSolution*, DWORD>> sinkSolutions_;
};

// ---- DeleteKeyTree and the clean-ups ----

TEST_F(Fixes, DeleteKeyTreeEdgeCases) {
  // Each name alone is within the registry's limit of 255 characters for a key name, but three of
  // them below SOFTWARE\Deep make a path of 14 + 200 + 1 + 200 + 1 + 200 = 616 characters.
  std::wstring longName(200, L'k');
  machine_.Reg(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\A\\B]\n\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\C]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep\\" + hv::ToUtf8(longName) + "\\" + hv::ToUtf8(longName) + "\\" +
      hv::ToUtf8(longName) + "]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep\\short]\n");
  Load();
  EXPECT_EQ(DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"), 1);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"));
  EXPECT_EQ(DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"), 0);  // nothing there

  // A path within the tree beyond the buffers: refused before anything is deleted.
  std::string before = RegistryDump();
  EXPECT_EQ(DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Deep"), 0);
  // Comparing the whole registry also covers the sibling "short", which could have been deleted
  // without trouble. It must survive too, so the length has to be checked over the full tree
  // before the first deletion.
  EXPECT_EQ(RegistryDump(), before);

  // The empty path empties the root but keeps it; with nothing left it answers 1.
  HKEY root = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Scratch\\X\\Y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(root);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Scratch", 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
  // The handle itself stands for the key here. An empty path therefore means everything below that
  // key, which is why callers have to refuse a path that has been cut down to nothing.
  EXPECT_EQ(DeleteKeyTree(root, L""), 1);
  EXPECT_FALSE(KeyExists(root, L"X"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Scratch"));
  // An already empty key is a success with the empty path, whereas a named key that does not exist
  // answered 0 above.
  EXPECT_EQ(DeleteKeyTree(root, L""), 1);
  RegCloseKey(root);
}

TEST_F(Fixes, EmptyClassAndShellKeysGoOnlyWhenEmpty) {
  // The server and verb keys named by the problems are absent from this text: it is the state
  // after a deletion, which is when the clean-up runs. The keys are written under
  // HKEY_LOCAL_MACHINE\SOFTWARE\Classes and checked through HKEY_CLASSES_ROOT, which shows the
  // same keys.
  machine_.Reg(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000001}]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000002}]\n\"AppID\"=\"{x}\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000003}\\TreatAs]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Only.Verb\\shell]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Two.Verbs\\shell\\print]\n");
  Load();
  // The problem key names the part already gone and the checked key its parent or class. Any value
  // or subkey left there must keep it: an AppID value, a TreatAs subkey or another verb is enough.
  struct Case {
    const char* name;
    bool shellKey;            // RemoveEmptyShellKey on a problem of the key, else RemoveEmptyClassKey
    const wchar_t* problemKey;
    const wchar_t* checked;   // the key the clean-up may remove
    bool removed;
  } cases[] = {
      {"a class with nothing left", false, L"CLSID\\{11111111-0000-0000-0000-000000000001}\\InprocServer32",
       L"CLSID\\{11111111-0000-0000-0000-000000000001}", true},
      {"a class kept by its AppID", false, L"CLSID\\{11111111-0000-0000-0000-000000000002}\\InprocServer32",
       L"CLSID\\{11111111-0000-0000-0000-000000000002}", false},
      {"a class kept by a registration subkey", false,
       L"CLSID\\{11111111-0000-0000-0000-000000000003}\\InprocServer32",
       L"CLSID\\{11111111-0000-0000-0000-000000000003}", false},
      {"a shell key without verbs", true, L"Only.Verb\\shell\\open", L"Only.Verb\\shell", true},
      {"a shell key with another verb", true, L"Two.Verbs\\shell\\open", L"Two.Verbs\\shell", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shellKey) {
      RemoveEmptyShellKey(*Problem({.root = kRootClasses, .keyPath = c.problemKey}), nullptr);
    } else {
      RemoveEmptyClassKey(c.problemKey, nullptr);
    }
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, c.checked), !c.removed);
  }
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Only.Verb"));  // the ProgID itself stays
}

// ---- Apply: protection and the report ----

TEST_F(Fixes, ProtectedKeyIsRefusedWithItsReportUnlessOverridden) {
  // The protected key is part of the machine's settings, so it must be given before Load(), which
  // loads the protection library.
  machine_.Ini("protection", "keys", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Guarded")
      .Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Guarded]\n\"Run\"=\"C:\\\\gone.exe\"\n");
  Load();
  RegistryProblem* problem =
      Problem({.category = kCategoryStartup, .keyPath = L"SOFTWARE\\Guarded", .valueName = L"Run"});
  JournalSink sink;
  CoVexRSSolution* deletion = Solution(problem, kSolutionDeletion, &sink);
  std::string before = RegistryDump();
  // S_FALSE sets a refusal apart from E_UNEXPECTED, the answer of a fix that failed. No journal
  // record may exist either, because nothing was changed that an undo would have to restore.
  EXPECT_EQ(deletion->Apply(0), S_FALSE);
  EXPECT_EQ(RegistryDump(), before);
  EXPECT_TRUE(sink.records.empty());
  std::string reports = sink.Reports();
  EXPECT_NE(reports.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Guarded"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("Run"), std::string::npos) << "the 1140 texts name the key only";

  // The same solution object is applied again, so a refusal must not use it up. The flag alone
  // makes the difference.
  EXPECT_EQ(deletion->Apply(kApplyIgnoreProtection), S_OK);
  EXPECT_EQ(ValueText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Guarded", L"Run"), L"<absent>");
}

TEST_F(Fixes, ReportNamesTheDefaultValueAndCanBeSuppressed) {
  machine_.Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\App]\n@=\"C:\\\\gone.hlp\"\n\"Other\"=\"x\"\n");
  Load();
  // No value name is given, which means the key's default value. The report has to show a readable
  // name for it and not an empty one.
  RegistryProblem* problem = Problem({.category = kCategoryHelpFiles, .keyPath = L"SOFTWARE\\App"});
  JournalSink sink;
  EXPECT_EQ(Solution(problem, kSolutionDeletion, &sink)->Apply(0), S_OK);
  EXPECT_NE(sink.Reports().find("(Default)"), std::string::npos) << sink.Reports();

  RegistryProblem* other = Problem({.category = kCategoryHelpFiles, .keyPath = L"SOFTWARE\\App", .valueName = L"Other"});
  // The option belongs to the sink and not to the solution. It silences the report only: the value
  // is still deleted and the call still answers S_OK.
  JournalSink quiet(kScanOptionNoFixReport);
  EXPECT_EQ(Solution(other, kSolutionDeletion, &quiet)->Apply(0), S_OK);
  EXPECT_EQ(quiet.Reports(), "");
  EXPECT_EQ(ValueText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\App", L"Other"), L"<absent>");
}

// ---- every category's repair and deletion, undone from the journal ----

struct Expect {
  // One thing to look up after a fix, either a key or a single value. For a key, text has to be
  // the constant kPresent or kNoKey itself, because the test compares the pointers; for a value
  // the characters are compared.
  HKEY root;
  const wchar_t* key;
  const wchar_t* value;  // null: the key itself, "<present>" or "<no key>"
  const wchar_t* text;
};

// One row of the table: the registry before the fix, the problem found in it, the solution to
// apply and what must hold afterwards. A row with a candidate is a repair and one without is a
// deletion. The member with a default comes last so that most rows can leave it out.
struct FixCase {
  const char* name;
  std::string reg;
  ProblemSpec problem;
  const wchar_t* candidate;  // null: no candidate
  DWORD kind;
  HRESULT result;
  std::vector<Expect> expects;
  const wchar_t* dependentProgId = nullptr;  // a ProgID problem that follows from this one
};

// Compared by address in the test, so a row must use this constant and not a literal with the same
// characters.
const wchar_t* kPresent = L"<present>";
const wchar_t* kNoKey = L"<no key>";

// The repairs show what each kind of entry stores. Commands keep their arguments, and a path with
// a blank is quoted: C:\Program Files\Srv\srv.exe with " /auto" becomes "C:\Program
// Files\Srv\srv.exe" /auto, while D:\Found\srv.dll stays bare. Arguments start with their own
// blank, since none is added. Help files and shared-usage keys store the folder alone, so
// D:\Docs\app.hlp gives D:\Docs. Fonts store the bare file name, because the file is copied into
// the fonts folder.
std::vector<FixCase> FixCases() {
  // Left open without a closing bracket: each row appends the rest of its key path and the
  // bracket.
  const std::string classes = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  // Shared libraries keep the path as the value's name and the usage count as its data, so a
  // repair renames the value. Registry value names ignore case: when C:\LIB\lib.dll is found as
  // C:\lib\LIB.DLL, writing the new name and then deleting the old one would remove the value just
  // written. Those rows check that the count 4 survives. Deletions differ as well: a driver loses
  // its whole key, a start-up entry only its value, and a sound event keeps its value with an
  // empty text.
  return {
      {"class server repaired",
       classes + "CLSID\\{A0000000-0000-0000-0000-000000000001}\\InprocServer32]\n@=\"C:\\\\Old\\\\srv.dll\"\n"
                 "\"ThreadingModel\"=\"Both\"\n",
       {.root = kRootClasses, .category = 0, .subKind = kSubKindClassServer,
        .keyPath = L"CLSID\\{A0000000-0000-0000-0000-000000000001}\\InprocServer32", .data = L"C:\\Old\\srv.dll",
        .fileName = L"srv.dll"},
       L"D:\\Found\\srv.dll", kSolutionRepair, S_OK,
       {{HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000001}\\InprocServer32", L"",
         L"D:\\Found\\srv.dll"}}},
      {"local server found under a folder with a blank is quoted",
       classes + "CLSID\\{A0000000-0000-0000-0000-000000000002}\\LocalServer32]\n@=\"C:\\\\Old\\\\srv.exe /auto\"\n",
       {.root = kRootClasses, .category = 0, .subKind = kSubKindClassServer,
        .keyPath = L"CLSID\\{A0000000-0000-0000-0000-000000000002}\\LocalServer32",
        .data = L"C:\\Old\\srv.exe /auto", .fileName = L"srv.exe", .arguments = L" /auto"},
       L"C:\\Program Files\\Srv\\srv.exe", kSolutionRepair, S_OK,
       {{HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000002}\\LocalServer32", L"",
         L"\"C:\\Program Files\\Srv\\srv.exe\" /auto"}}},
      {"class server deleted with its emptied class and its dependents",
       classes + "CLSID\\{A0000000-0000-0000-0000-000000000003}\\InprocServer32]\n@=\"C:\\\\gone.dll\"\n" + classes +
           "Dep.ProgId]\n@=\"dependent\"\n" + classes + "Dep.ProgId\\CLSID]\n@=\"{A0000000-0000-0000-0000-000000000003}\"\n",
       {.root = kRootClasses, .category = 0, .subKind = kSubKindClassServer,
        .keyPath = L"CLSID\\{A0000000-0000-0000-0000-000000000003}\\InprocServer32", .data = L"C:\\gone.dll",
        .fileName = L"gone.dll"},
       nullptr, kSolutionDeletion, S_OK,
       {{HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000003}", nullptr, kNoKey},
        {HKEY_CLASSES_ROOT, L"Dep.ProgId", nullptr, kNoKey}},
       L"Dep.ProgId"},
      {"class with another working server keeps its key and dependents",
       classes + "CLSID\\{A0000000-0000-0000-0000-000000000004}\\InprocServer32]\n@=\"C:\\\\gone.dll\"\n" + classes +
           "CLSID\\{A0000000-0000-0000-0000-000000000004}\\LocalServer32]\n@=\"C:\\\\Windows\\\\srv.exe\"\n" + classes +
           "Kept.ProgId\\CLSID]\n@=\"{A0000000-0000-0000-0000-000000000004}\"\n",
       {.root = kRootClasses, .category = 0, .subKind = kSubKindClassServer,
        .keyPath = L"CLSID\\{A0000000-0000-0000-0000-000000000004}\\InprocServer32", .data = L"C:\\gone.dll",
        .fileName = L"gone.dll"},
       nullptr, kSolutionDeletion, S_OK,
       {{HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000004}\\InprocServer32", nullptr, kNoKey},
        {HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000004}\\LocalServer32", nullptr, kPresent},
        {HKEY_CLASSES_ROOT, L"Kept.ProgId", nullptr, kPresent}},
       L"Kept.ProgId"},
      {"shell command repaired, quoted",
       classes + "Doc.File\\shell\\open\\command]\n@=\"C:\\\\Old\\\\ed.exe \\\"%1\\\"\"\n",
       {.root = kRootClasses, .valueFlag = 0, .category = 0, .subKind = kSubKindShellCommand,
        .keyPath = L"Doc.File\\shell\\open\\command", .data = L"C:\\Old\\ed.exe \"%1\"", .fileName = L"ed.exe",
        .arguments = L" \"%1\""},
       L"C:\\Program Files\\Ed\\ed.exe", kSolutionRepair, S_OK,
       {{HKEY_CLASSES_ROOT, L"Doc.File\\shell\\open\\command", L"", L"\"C:\\Program Files\\Ed\\ed.exe\" \"%1\""}}},
      {"only verb deleted with its emptied shell key",
       classes + "Doc.File\\shell\\open\\command]\n@=\"C:\\\\gone.exe\"\n" + classes + "Doc.File]\n@=\"Document\"\n",
       {.root = kRootClasses, .valueFlag = 0, .category = 0, .subKind = kSubKindShellCommand,
        .keyPath = L"Doc.File\\shell\\open\\command", .data = L"C:\\gone.exe", .fileName = L"gone.exe"},
       nullptr, kSolutionDeletion, S_OK,
       {{HKEY_CLASSES_ROOT, L"Doc.File\\shell", nullptr, kNoKey},
        {HKEY_CLASSES_ROOT, L"Doc.File", L"", L"Document"}}},
      {"class subkey value repaired",
       classes + "CLSID\\{A0000000-0000-0000-0000-000000000005}\\DefaultIcon]\n@=\"C:\\\\Old\\\\i.ico\"\n",
       {.root = kRootClasses, .valueFlag = 0, .category = 1,
        .keyPath = L"CLSID\\{A0000000-0000-0000-0000-000000000005}\\DefaultIcon", .data = L"C:\\Old\\i.ico",
        .fileName = L"i.ico"},
       L"D:\\i.ico", kSolutionRepair, S_OK,
       {{HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000005}\\DefaultIcon", L"", L"D:\\i.ico"}}},
      {"class subkey value deleted, class kept by its server",
       classes + "CLSID\\{A0000000-0000-0000-0000-000000000006}]\n\"AppID\"=\"{gone}\"\n" + classes +
           "CLSID\\{A0000000-0000-0000-0000-000000000006}\\InprocServer32]\n@=\"C:\\\\Windows\\\\x.dll\"\n",
       {.root = kRootClasses, .valueFlag = 1, .category = 1,
        .keyPath = L"CLSID\\{A0000000-0000-0000-0000-000000000006}", .valueName = L"AppID"},
       nullptr, kSolutionDeletion, S_OK,
       {{HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000006}", L"AppID", L"<absent>"},
        {HKEY_CLASSES_ROOT, L"CLSID\\{A0000000-0000-0000-0000-000000000006}\\InprocServer32", nullptr, kPresent}}},
      {"application repaired with its own Path entries",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Paths\\app.exe]\n@=\"C:\\\\App\\\\app.exe\"\n"
       "\"Path\"=\"C:\\\\App;C:\\\\App2\\\\bin;C:\\\\App\\\\\"\n",
       {.valueFlag = 0, .category = 2, .keyPath = L"SOFTWARE\\Paths\\app.exe", .data = L"C:\\App\\app.exe",
        .fileName = L"app.exe"},
       L"D:\\New\\app.exe", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Paths\\app.exe", L"", L"D:\\New\\app.exe"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Paths\\app.exe", L"Path", L"D:\\New;C:\\App2\\bin;D:\\New"}}},
      {"application deleted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Paths\\app.exe\\Sub]\n@=\"x\"\n",
       {.valueFlag = 0, .category = 2, .keyPath = L"SOFTWARE\\Paths\\app.exe"}, nullptr, kSolutionDeletion, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Paths\\app.exe", nullptr, kNoKey},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Paths", nullptr, kPresent}}},
      {"font with a full path copied into the fonts folder",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fonts]\n\"A (TrueType)\"=\"C:\\\\Old\\\\a.ttf\"\n\"B\"=\"b.ttf\"\n",
       {.category = 3, .keyPath = L"SOFTWARE\\Fonts", .valueName = L"A (TrueType)", .data = L"C:\\Old\\a.ttf",
        .fileName = L"a.ttf"},
       L"D:\\Found\\a.ttf", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fonts", L"A (TrueType)", L"a.ttf"}}},
      {"font value deleted, the values after it kept in order",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fonts]\n\"A\"=\"a.ttf\"\n\"B\"=\"b.ttf\"\n\"C\"=dword:00000007\n",
       {.category = 3, .keyPath = L"SOFTWARE\\Fonts", .valueName = L"A"}, nullptr, kSolutionDeletion, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fonts", L"A", L"<absent>"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fonts", L"C", L"7"}}},
      {"driver repaired",
       "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\VxD\\drv]\n\"StaticVxd\"=\"C:\\\\old.vxd\"\n",
       {.category = 4, .keyPath = L"System\\CurrentControlSet\\Services\\VxD\\drv", .valueName = L"StaticVxd",
        .data = L"C:\\old.vxd", .fileName = L"drv.vxd"},
       L"D:\\drv.vxd", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\VxD\\drv", L"StaticVxd", L"D:\\drv.vxd"}}},
      {"driver deleted",
       "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\VxD\\drv]\n\"StaticVxd\"=\"C:\\\\old.vxd\"\n",
       {.category = 4, .keyPath = L"System\\CurrentControlSet\\Services\\VxD\\drv", .valueName = L"StaticVxd"},
       nullptr, kSolutionDeletion, S_OK,
       {{HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\VxD\\drv", nullptr, kNoKey}}},
      {"help file repaired with the directory found",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Help]\n\"app.hlp\"=\"C:\\\\Old\"\n",
       {.category = 5, .keyPath = L"SOFTWARE\\Help", .valueName = L"app.hlp", .data = L"C:\\Old",
        .fileName = L"app.hlp"},
       L"D:\\Docs\\app.hlp", kSolutionRepair, S_OK, {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Help", L"app.hlp", L"D:\\Docs"}}},
      {"start-up entry repaired, quoted, its arguments kept",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\n\"Tool\"=\"C:\\\\Old\\\\tool.exe -min\"\n",
       {.category = 6, .keyPath = L"SOFTWARE\\Run", .valueName = L"Tool", .data = L"C:\\Old\\tool.exe -min",
        .fileName = L"tool.exe", .arguments = L" -min"},
       L"C:\\Program Files\\Tool\\tool.exe", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", L"Tool", L"\"C:\\Program Files\\Tool\\tool.exe\" -min"}}},
      {"start-up entry deleted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\n\"Tool\"=\"C:\\\\gone.exe\"\n\"Next\"=\"C:\\\\x.exe\"\n",
       {.category = 6, .keyPath = L"SOFTWARE\\Run", .valueName = L"Tool"}, nullptr, kSolutionDeletion, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", L"Tool", L"<absent>"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", L"Next", L"C:\\x.exe"}}},
      {"sound event repaired",
       "[HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current]\n@=\"C:\\\\old.wav\"\n",
       {.root = kRootCurrentUser, .category = 7, .keyPath = L"AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current",
        .data = L"C:\\old.wav", .fileName = L"ding.wav"},
       L"D:\\ding.wav", kSolutionRepair, S_OK,
       {{HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current", L"", L"D:\\ding.wav"}}},
      {"sound event emptied",
       "[HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current]\n@=\"C:\\\\old.wav\"\n",
       {.root = kRootCurrentUser, .category = 7, .keyPath = L"AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current"},
       nullptr, kSolutionDeletion, S_OK,
       {{HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current", L"", L""}}},
      {"shared-usage key repaired",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Comp]\n\"Path\"=\"C:\\\\Old\"\n",
       {.valueFlag = 0, .category = 8, .keyPath = L"SOFTWARE\\Shared\\Comp", .valueName = L"Path",
        .data = L"C:\\Old\\c.dll", .fileName = L"c.dll"},
       L"D:\\Lib\\c.dll", kSolutionRepair, S_OK, {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared\\Comp", L"Path", L"D:\\Lib"}}},
      {"shared-usage key deleted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Comp]\n\"Path\"=\"C:\\\\Old\"\n",
       {.valueFlag = 0, .category = 8, .keyPath = L"SOFTWARE\\Shared\\Comp"}, nullptr, kSolutionDeletion, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared\\Comp", nullptr, kNoKey}}},
      {"shared-usage value problem is never deleted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Comp]\n\"Path\"=\"C:\\\\Old\"\n",
       {.valueFlag = 1, .category = 8, .keyPath = L"SOFTWARE\\Shared\\Comp", .valueName = L"Path"}, nullptr,
       kSolutionDeletion, E_UNEXPECTED, {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared\\Comp", L"Path", L"C:\\Old"}}},
      {"uninstall string repaired, quoted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Uninstall\\App]\n\"UninstallString\"=\"C:\\\\Old\\\\unins000.exe /S\"\n",
       {.valueFlag = 0, .category = 9, .keyPath = L"SOFTWARE\\Uninstall\\App", .valueName = L"UninstallString",
        .data = L"C:\\Old\\unins000.exe /S", .fileName = L"unins000.exe", .arguments = L" /S"},
       L"C:\\Program Files\\App\\unins000.exe", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Uninstall\\App", L"UninstallString",
         L"\"C:\\Program Files\\App\\unins000.exe\" /S"}}},
      {"uninstall entry deleted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Uninstall\\App]\n\"UninstallString\"=\"C:\\\\gone.exe\"\n",
       {.valueFlag = 0, .category = 9, .keyPath = L"SOFTWARE\\Uninstall\\App", .valueName = L"UninstallString"},
       nullptr, kSolutionDeletion, S_OK, {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Uninstall\\App", nullptr, kNoKey}}},
      {"shared library renamed with its count",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\Old\\\\lib.dll\"=dword:00000003\n"
       "\"C:\\\\Keep.dll\"=dword:00000001\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\Old\\lib.dll",
        .data = L"C:\\Old\\lib.dll", .fileName = L"lib.dll"},
       L"D:\\lib.dll", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"D:\\lib.dll", L"3"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"C:\\Old\\lib.dll", L"<absent>"}}},
      {"shared library found under its own name but for case keeps its value",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\LIB\\\\lib.dll\"=dword:00000004\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\LIB\\lib.dll",
        .data = L"C:\\LIB\\lib.dll", .fileName = L"lib.dll"},
       L"C:\\lib\\LIB.DLL", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"C:\\lib\\LIB.DLL", L"4"}}},
      {"shared library found under its own name but for a case beyond A to Z keeps its count",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\\xc3\x84PP\\\\lib.dll\"=dword:00000004\n"
       "\"C:\\\\After.dll\"=dword:00000001\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\\u00c4PP\\lib.dll",
        .data = L"C:\\\u00c4PP\\lib.dll", .fileName = L"lib.dll"},
       L"C:\\\u00e4pp\\lib.dll", kSolutionRepair, S_OK,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"C:\\\u00e4pp\\lib.dll", L"4"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"C:\\After.dll", L"1"}}},
      {"shared library without a readable count changes nothing",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\Other.dll\"=dword:00000001\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\Old\\lib.dll",
        .data = L"C:\\Old\\lib.dll", .fileName = L"lib.dll"},
       L"D:\\lib.dll", kSolutionRepair, E_UNEXPECTED,
       {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"D:\\lib.dll", L"<absent>"}}},
      {"shared library deleted",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\A.dll\"=dword:00000001\n\"C:\\\\B.dll\"=dword:00000002\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\A.dll"}, nullptr, kSolutionDeletion,
       S_OK, {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\SharedDLLs", L"C:\\A.dll", L"<absent>"}}},
  };
}

// Runs each row through the same round: build the machine, dump the registry, apply the solution,
// check the expected keys and values, undo from the journal and dump again. The second dump must
// equal the first, for rows that fail as well as for rows that succeed.
TEST_F(Fixes, EveryCategoryFixesAndTheJournalUndoesIt) {
  for (const FixCase& c : FixCases()) {
    SCOPED_TRACE(c.name);
    // A new machine for each row keeps its keys from reaching the next one. The fixture's Load()
    // is not used, so the row loads the resources and compares the handle counts itself.
    hv::test::TempMachine machine;
    // The font is the only candidate that exists as a file, because its repair has to copy it. The
    // other repairs are expected to write the candidate's path without needing the file.
    machine.Ini("folders", "fonts", "C:\\Windows\\Fonts").Dir(L"C:\\Windows\\Fonts").File(L"D:\\Found\\a.ttf", "font");
    machine.Reg(c.reg);
    ASSERT_TRUE(machine.Load());
    ASSERT_TRUE(Load_MUI_Resource());
    const hv::OpenHandleCounts handles = hv::CountOpenHandles();
    RegistryProblem* problem = c.candidate ? Problem(c.problem, {c.candidate}) : Problem(c.problem);
    if (c.dependentProgId) {
      RegistryProblem* dependent = CreateProblem(kRootClasses, 0, 13, 0, kSubKindProgIdClass, nullptr, 3);
      SetProblemTexts(dependent, L"", L"", c.dependentProgId, L"", L"", L"", L"");
      // Hands the reference from CreateProblem over to the list of dependents, so no release
      // follows here and the dependent is not entered in problems_.
      problem->dependents.PushFront(dependent);
    }
    std::string before = RegistryDump();
    JournalSink sink;
    CoVexRSSolution* solution = Solution(problem, c.kind, &sink);
    EXPECT_EQ(solution->Apply(0), c.result);
    for (const Expect& e : c.expects) {
      SCOPED_TRACE(hv::ToUtf8(e.key) + " " + (e.value ? hv::ToUtf8(e.value) : std::string("(key)")));
      if (!e.value) {
        // Compares addresses and not characters: only the constant kPresent stands for an existing
        // key, and any other text means that the key must be gone.
        EXPECT_EQ(KeyExists(e.root, e.key), e.text == kPresent);
      } else {
        EXPECT_EQ(ValueText(e.root, e.key, e.value), e.text);
      }
    }
    // Ties the report to the result in both directions: a successful fix must report something and
    // a failed one must stay silent.
    EXPECT_EQ(sink.Reports().empty(), c.result != S_OK) << sink.Reports();
    if (c.result == S_OK) {
      EXPECT_FALSE(sink.records.empty());
    }
    // Called for failing rows too. Their journal may be empty, and importing a file with just the
    // header must then change nothing.
    sink.Restore();
    // The full export is compared, not only the values the row names, so a side effect in another
    // key or a value that the undo left out would show here.
    EXPECT_EQ(RegistryDump(), before);
    // The font repair copies a file into this folder, and Restore() has to delete it again by its
    // recorded path. In the other rows the file never appears.
    EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\Fonts\\a.ttf"), INVALID_FILE_ATTRIBUTES);
    // Has to happen within the round: the sink is a local of this loop and the solutions are still
    // connected to it, and the handle count below should not include anything they hold.
    ReleaseSolutions();
    EXPECT_EQ(hv::CountOpenHandles(), handles) << "a handle of the fix or its undo was left open";
    Free_MUI_Resource();
  }
}

TEST_F(Fixes, JournalThatCannotStoreStopsTheChange) {
  // The font key holds the value A, while the font problem below names B. A repair that went ahead
  // would add a value, which the dump comparison would show.
  machine_.Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Paths\\app.exe]\n@=\"C:\\\\gone.exe\"\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fonts]\n\"A\"=\"C:\\\\Old\\\\a.ttf\"\n")
      .File(L"D:\\a.ttf", "font");
  Load();
  std::string before = RegistryDump();
  JournalSink sink;
  // From here on both journal calls answer E_FAIL. A fix has to record a change before making it,
  // so a refused record must stop it while the registry and the fonts folder are still untouched.
  sink.refuse = true;
  // A tree deletion, and a font repair that writes a value and copies a file.
  CoVexRSSolution* refused[] = {
      Solution(Problem({.valueFlag = 0, .category = 2, .keyPath = L"SOFTWARE\\Paths\\app.exe"}), kSolutionDeletion,
               &sink),
      Solution(Problem({.category = 3, .keyPath = L"SOFTWARE\\Fonts", .valueName = L"B", .data = L"a.ttf",
                        .fileName = L"a.ttf"},
                       {L"D:\\a.ttf"}),
               kSolutionRepair, &sink),
  };
  for (CoVexRSSolution* solution : refused) EXPECT_EQ(solution->Apply(0), E_UNEXPECTED);
  EXPECT_EQ(RegistryDump(), before);
  // The font repair changes two things, a value and a file. Checking the registry alone would miss
  // a copy that was made before the journal refused.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\Fonts\\a.ttf"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(sink.Reports(), "");
}

TEST_F(Fixes, SoundEventIsEmptiedInTheConsoleUsersBranch) {
  // The process runs as Service, but the explorer.exe entry carries session 1, the console
  // session, and the name Alice. With ActForConsoleUser set to 1, a fix for the current user has
  // to go to Alice's branch under HKEY_USERS.
  machine_.Ini("system", "console_session", "1")
      .Ini("system", "user_name", "Service")
      .Ini("processes", "2000", "explorer.exe, 1, Alice")
      .Reg("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Kbase]\n\"ActForConsoleUser\"=dword:00000001\n"
           "[HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\Desk\\Ding\\.Current]\n@=\"C:\\\\service.wav\"\n"
           "[HKEY_USERS\\Alice\\AppEvents\\Schemes\\Apps\\Desk\\Ding\\.Current]\n@=\"C:\\\\alice.wav\"\n");
  Load();
  std::string before = RegistryDump();
  RegistryProblem* problem = Problem({.root = kRootCurrentUser, .category = kCategorySoundEvents,
                                      .keyPath = L"AppEvents\\Schemes\\Apps\\Desk\\Ding\\.Current"});
  JournalSink sink;
  EXPECT_EQ(Solution(problem, kSolutionDeletion, &sink)->Apply(0), S_OK);
  EXPECT_EQ(ValueText(HKEY_USERS, L"Alice\\AppEvents\\Schemes\\Apps\\Desk\\Ding\\.Current", L""), L"");
  // The calling account has a value at the same path with different data, so a fix that went to
  // the wrong branch would be noticed here.
  EXPECT_EQ(ValueText(HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Desk\\Ding\\.Current", L""), L"C:\\service.wav");
  // One value is changed, so there is one record. It must name the branch really written to and
  // not HKEY_CURRENT_USER, or the undo would restore Alice's sound into the service account.
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_NE(sink.records[0].find(L"[HKEY_USERS\\Alice\\AppEvents"), std::wstring::npos);
  sink.Restore();
  EXPECT_EQ(RegistryDump(), before);
}

// ---- the mended faults ----

// The registry call that fails while a failing case runs: the key it opens or the value it
// writes or deletes ("" the default value), by name.
struct RefusedCall {
  hv::RegistryCall call;
  const wchar_t* name;
  LSTATUS status;
};
// RefuseNamedCall receives only the call and the name, so the case to refuse is passed to it
// through this pointer. Null lets every call through.
const RefusedCall* g_refused = nullptr;
// ERROR_SUCCESS means that the call goes ahead, and any other status is what the caller gets in
// its place. The name is compared exactly, case included, so a row has to spell it the way the fix
// passes it to the registry.
LSTATUS RefuseNamedCall(hv::RegistryCall call, const wchar_t* name) {
  return g_refused && call == g_refused->call && std::wcscmp(name, g_refused->name) == 0 ? g_refused->status
                                                                                          : ERROR_SUCCESS;
}

// Fixes that cannot open their key (missing, or refused) or write their value answer failure,
// report nothing and leave the registry as it was: the count of a shared library whose new
// value cannot be written stays, and an application's "Path" list is not touched when its main
// value could not be written, and a font is neither copied over a file of the fonts folder nor
// left there when its entry cannot name it. A class-subkey key that is already gone counts as
// deleted.
TEST_F(Fixes, FailedChangesAnswerFailureAndChangeNothing) {
  const std::string classes = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  // A path of 606 characters. It is a named local because a row stores its c_str(), which must
  // stay valid until the loop has finished.
  const std::wstring tooLong = L"CLSID\\" + std::wstring(600, L'x');
  // A row without a candidate is applied as a deletion and a row with one as a repair. The refused
  // call is optional, as some rows fail through the state of the registry or the files alone.
  struct Case {
    const char* name;
    std::string reg;
    ProblemSpec problem;
    const wchar_t* candidate;  // null: the deletion
    std::optional<RefusedCall> refused;
    HRESULT result;
    const wchar_t* keyPath = nullptr;  // replaces problem.keyPath (a path beyond the problem's buffers)
    std::vector<const wchar_t*> files = {};  // on the machine's drives
  } cases[] = {
      {"shell-command repair without its key", "",
       {.root = kRootClasses, .valueFlag = 0, .category = 0, .subKind = kSubKindShellCommand,
        .keyPath = L"No.Such\\shell\\open\\command", .fileName = L"ed.exe"},
       L"D:\\ed.exe", std::nullopt, E_UNEXPECTED},
      {"shell-command repair whose write fails", classes + "Doc.File\\shell\\open\\command]\n@=\"C:\\\\gone.exe\"\n",
       {.root = kRootClasses, .valueFlag = 0, .category = 0, .subKind = kSubKindShellCommand,
        .keyPath = L"Doc.File\\shell\\open\\command", .data = L"C:\\gone.exe", .fileName = L"ed.exe"},
       L"D:\\ed.exe", RefusedCall{hv::RegistryCall::SetValue, L"", ERROR_ACCESS_DENIED}, E_UNEXPECTED},
      {"class-subkey deletion of a key too long for the buffers", "",
       {.root = kRootClasses, .valueFlag = 0, .category = 1, .keyPath = L"x"}, nullptr, std::nullopt, E_UNEXPECTED,
       tooLong.c_str()},
      {"class-subkey deletion of a key the user may not open",
       classes + "CLSID\\{B0000000-0000-0000-0000-000000000001}\\TreatAs]\n@=\"{gone}\"\n",
       {.root = kRootClasses, .valueFlag = 0, .category = 1,
        .keyPath = L"CLSID\\{B0000000-0000-0000-0000-000000000001}\\TreatAs"},
       nullptr,
       RefusedCall{hv::RegistryCall::OpenKey, L"CLSID\\{B0000000-0000-0000-0000-000000000001}\\TreatAs",
                   ERROR_ACCESS_DENIED},
       E_UNEXPECTED},
      {"class-subkey deletion of a key already gone", "",
       {.root = kRootClasses, .valueFlag = 0, .category = 1,
        .keyPath = L"CLSID\\{B0000000-0000-0000-0000-000000000009}\\TreatAs"},
       nullptr, std::nullopt, S_OK},
      {"shared-library repair whose new value cannot be written",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\Old\\\\lib.dll\"=dword:00000003\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\Old\\lib.dll",
        .data = L"C:\\Old\\lib.dll", .fileName = L"lib.dll"},
       L"D:\\lib.dll", RefusedCall{hv::RegistryCall::SetValue, L"D:\\lib.dll", ERROR_ACCESS_DENIED}, E_UNEXPECTED},
      {"shared-library repair with a count that is not a number",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SharedDLLs]\n\"C:\\\\Old\\\\lib.dll\"=\"three users\"\n",
       {.category = 10, .keyPath = L"SOFTWARE\\SharedDLLs", .valueName = L"C:\\Old\\lib.dll",
        .data = L"C:\\Old\\lib.dll", .fileName = L"lib.dll"},
       L"D:\\lib.dll", std::nullopt, E_UNEXPECTED},
      {"application repair whose main write fails",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Paths\\app.exe]\n@=\"C:\\\\App\\\\app.exe\"\n\"Path\"=\"C:\\\\App;C:\\\\Other\"\n",
       {.valueFlag = 0, .category = 2, .keyPath = L"SOFTWARE\\Paths\\app.exe", .data = L"C:\\App\\app.exe",
        .fileName = L"app.exe"},
       L"D:\\New\\app.exe", RefusedCall{hv::RegistryCall::SetValue, L"", ERROR_ACCESS_DENIED}, E_UNEXPECTED},
      {"font repair that would copy over a file in the fonts folder",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fonts]\n\"A\"=\"C:\\\\Old\\\\a.ttf\"\n",
       {.category = 3, .keyPath = L"SOFTWARE\\Fonts", .valueName = L"A", .data = L"C:\\Old\\a.ttf",
        .fileName = L"a.ttf"},
       L"D:\\Found\\a.ttf", std::nullopt, E_UNEXPECTED, nullptr,
       {L"D:\\Found\\a.ttf", L"C:\\Windows\\Fonts\\a.ttf"}},
      {"font repair whose copy fails",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fonts]\n\"A\"=\"C:\\\\Old\\\\a.ttf\"\n",
       {.category = 3, .keyPath = L"SOFTWARE\\Fonts", .valueName = L"A", .data = L"C:\\Old\\a.ttf",
        .fileName = L"a.ttf"},
       L"D:\\Gone\\a.ttf", std::nullopt, E_UNEXPECTED},
      {"font repair whose entry cannot be rewritten",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fonts]\n\"A\"=\"C:\\\\Old\\\\a.ttf\"\n",
       {.category = 3, .keyPath = L"SOFTWARE\\Fonts", .valueName = L"A", .data = L"C:\\Old\\a.ttf",
        .fileName = L"a.ttf"},
       L"D:\\Found\\a.ttf", RefusedCall{hv::RegistryCall::SetValue, L"A", ERROR_ACCESS_DENIED}, E_UNEXPECTED,
       nullptr, {L"D:\\Found\\a.ttf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hv::test::TempMachine machine;
    machine.Ini("folders", "fonts", "C:\\Windows\\Fonts").Dir(L"C:\\Windows\\Fonts");
    for (const wchar_t* file : c.files) machine.File(file, "font");
    // The CLSID key is always there, also for rows without registry text of their own. The row
    // about a key already gone therefore tests a missing subkey and not a missing parent.
    machine.Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID]\n" + c.reg);
    ASSERT_TRUE(machine.Load());
    // Remembers the starting state, because one row places a.ttf in the fonts folder beforehand.
    // There the file must remain, and in the other rows it must not appear.
    const bool fontThere = GetFileAttributesW(L"C:\\Windows\\Fonts\\a.ttf") != INVALID_FILE_ATTRIBUTES;
    ASSERT_TRUE(Load_MUI_Resource());
    RegistryProblem* problem = c.candidate ? Problem(c.problem, {c.candidate}) : Problem(c.problem);
    if (c.keyPath) {
      // Set directly on the finished problem, replacing the short path "x" that the row gave to
      // Problem().
      ASSERT_TRUE(problem->keyPath.Set(c.keyPath));
    }
    std::string before = RegistryDump();
    const hv::OpenHandleCounts handles = hv::CountOpenHandles();
    JournalSink sink;
    CoVexRSSolution* solution = Solution(problem, c.candidate ? kSolutionRepair : kSolutionDeletion, &sink);
    // Points into the table row, which outlives the call. Both this pointer and the hook are
    // cleared straight after Apply.
    g_refused = c.refused ? &*c.refused : nullptr;
    // Installed around Apply only. The dumps and checks use the registry as well, and a refusal
    // there would look like a fault of the fix.
    hv::SetRegistryFaultHook(RefuseNamedCall);
    HRESULT result = solution->Apply(0);
    hv::SetRegistryFaultHook(nullptr);
    g_refused = nullptr;
    EXPECT_EQ(result, c.result);
    // Holds for the single S_OK row too: its key was missing from the start, so success changes
    // nothing.
    EXPECT_EQ(RegistryDump(), before);
    // Compared with the earlier state and not with a fixed answer. A font copied before its entry
    // failed to be written must have been removed again.
    EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\Fonts\\a.ttf") != INVALID_FILE_ATTRIBUTES, fontThere);
    // The row that succeeds is left out, since this test makes no demand on whether deleting a
    // missing key is reported.
    if (c.result != S_OK) {
      EXPECT_EQ(sink.Reports(), "");
    }
    ReleaseSolutions();
    EXPECT_EQ(hv::CountOpenHandles(), handles);
    Free_MUI_Resource();
  }
}

TEST_F(Fixes, SecondShellDeletionActsOnTheSameVerbOnly) {
  // Two verbs share one shell key. Only open is the problem, and print must come through every
  // deletion below.
  machine_.Reg(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Doc.File\\shell\\open\\command]\n@=\"C:\\\\gone.exe\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Doc.File\\shell\\print\\command]\n@=\"C:\\\\Windows\\\\p.exe\"\n");
  Load();
  RegistryProblem* problem = Problem({.root = kRootClasses, .valueFlag = 0, .category = 0,
                                      .subKind = kSubKindShellCommand, .keyPath = L"Doc.File\\shell\\open\\command"});
  CoVexRSSolution* deletion = Solution(problem, kSolutionDeletion, nullptr);
  EXPECT_EQ(deletion->Apply(0), S_OK);
  // The deletion takes the whole verb, so it cuts "\command" off the problem's path and the
  // shorter path stays in the problem. A later Apply must not cut again: from Doc.File\shell\open
  // it would reach Doc.File\shell and take print along.
  EXPECT_STREQ(problem->keyPath.Get(), L"Doc.File\\shell\\open");
  // The verb comes back (another program re-registered it): the next deletion takes it again.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Doc.File\\shell\\open", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(deletion->Apply(0), S_OK);
  // The verb is gone and nobody created it again, so there is nothing to delete. The path checked
  // on the next line must be unchanged even after this failure.
  EXPECT_EQ(deletion->Apply(0), E_UNEXPECTED);
  EXPECT_STREQ(problem->keyPath.Get(), L"Doc.File\\shell\\open");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Doc.File\\shell\\print\\command"));

  // A path that would be cut to nothing is refused and the root stays whole.
  RegistryProblem* bare = Problem({.root = kRootClasses, .valueFlag = 0, .category = 0,
                                   .subKind = kSubKindShellCommand, .keyPath = L"\\command"});
  // Cutting "\command" from this path leaves an empty one, and DeleteKeyTree with an empty path
  // clears everything below the root it is given. The fix has to stop before that call.
  EXPECT_EQ(Solution(bare, kSolutionDeletion, nullptr)->Apply(0), E_UNEXPECTED);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Doc.File\\shell\\print"));
}

TEST_F(Fixes, RepairKeepsTheCandidateItWasMadeWith) {
  machine_.Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\n\"Tool\"=\"C:\\\\gone\\\\tool.exe\"\n");
  Load();
  // A second list holding the same problem, so that AddCandidate can find it again further down;
  // the list inside Problem() is gone by then.
  ProblemList list;
  RegistryProblem* problem = Problem({.category = 6, .keyPath = L"SOFTWARE\\Run", .valueName = L"Tool",
                                      .fileName = L"tool.exe"},
                                     {L"D:\\First\\tool.exe"});
  problem->AddRef();
  list.PushFront(problem);
  IEnumUnknown* enumerator = nullptr;
  // The repair is created here, while D:\First\tool.exe is the only candidate, and so it is bound
  // to that path.
  ASSERT_EQ(problem->EnumSolutions(0, &enumerator), S_OK);
  IUnknown* first = nullptr;
  ASSERT_EQ(enumerator->Next(1, &first, nullptr), S_OK);
  enumerator->Release();
  // A second search puts the same and another path in front.
  AddCandidate(list, L"tool.exe", L"D:\\Second\\tool.exe");
  IVexRSSolution* repair = nullptr;
  // The solution interface is requested before the first reference is released, so the object
  // stays alive in between.
  ASSERT_EQ(first->QueryInterface(IID_IVexRSSolution, reinterpret_cast<void**>(&repair)), S_OK);
  first->Release();
  // D:\Second\tool.exe is now in front. A repair that looked up its candidate by position at this
  // moment would write that path and not the one it was offered with.
  EXPECT_EQ(repair->Apply(0), S_OK);
  repair->Release();
  EXPECT_EQ(ValueText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", L"Tool"), L"D:\\First\\tool.exe");
}

TEST_F(Fixes, AddingAProblemsOwnSolutionBackLeavesNoCycle) {
  Load();
  // Created directly and not through Problem(), so the fixture keeps no reference and the test
  // alone decides when the problem goes.
  RegistryProblem* problem = CreateProblem(kRootLocalMachine, 1, 9, 6, 5, nullptr, 3);
  IEnumUnknown* enumerator = nullptr;
  ASSERT_EQ(problem->EnumSolutions(0, &enumerator), S_OK);
  IUnknown* deletion = nullptr;
  // Without candidates there is no repair to offer, so the first solution is the deletion. Next
  // hands out a counted reference that outlives the enumerator.
  ASSERT_EQ(enumerator->Next(1, &deletion, nullptr), S_OK);
  enumerator->Release();
  // Hands a solution back to the problem that made it. If each kept a counted reference to the
  // other, neither count could reach zero.
  EXPECT_EQ(problem->AddSolution(deletion), S_OK);
  // The problem goes with its last outside reference; the solution it held stays usable.
  problem->Release();
  IVexRSSolution* solution = nullptr;
  ASSERT_EQ(deletion->QueryInterface(IID_IVexRSSolution, reinterpret_cast<void**>(&solution)), S_OK);
  // With the problem released, the solution must answer with a failure and not reach for what is
  // no longer there.
  EXPECT_EQ(solution->Apply(0), E_UNEXPECTED);
  solution->Release();
  // The solution interface was released just before, so this is the last reference. A result of 0
  // shows that nobody else still holds the object, which a cycle would prevent.
  EXPECT_EQ(deletion->Release(), 0u);
}

// ---- navigation ----

// The editor launcher as the build puts it beside the host program (the install folder),
// for as long as the test needs it.
class PlacedLauncher {
 public:
  PlacedLauncher() {
    char buffer[4096];
    // readlink adds no terminator, so the string below is built from the returned length. A
    // negative result means failure and is treated as length 0.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    // Replaces the program's own file name with the launcher's, so /build/tests would give
    // /build/HVEDIT.EXE.
    path_ = self.substr(0, self.rfind('/')) + "/HVEDIT.EXE";
    // A launcher that is already there is left alone. placed_ records whether the file was made
    // here, and only then does the destructor remove it.
    placed_ = !std::ifstream(path_).good();
    if (placed_) std::ofstream(path_, std::ios::binary) << "MZ";
  }
  ~PlacedLauncher() {
    if (placed_) std::remove(path_.c_str());
  }

 private:
  std::string path_;
  bool placed_ = false;
};

// The launcher sits under "C:\Program Files\...": it is started by its full name, quoted in its
// command line, and C:\Program.exe, which an unquoted line would start, is not.
TEST_F(Fixes, NavigationStartsTheLauncherByItsFullNameThenWritesTheValue) {
  machine_.File(L"C:\\Program.exe", "MZ").Reg("[HKEY_CURRENT_USER\\Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit]\n");
  PlacedLauncher launcher;
  Load();
  // Empties the record of started processes, so the count of one below covers this navigation
  // alone.
  hv::TakeStartedProcesses();
  RegistryProblem* problem = Problem({.root = kRootClasses, .keyPath = L"CLSID\\X"});
  CoVexRSSolution* navigation = Solution(problem, kSolutionNavigation, nullptr);
  // Counted directly around Apply, so every handle opened for starting the launcher and writing
  // the value must be closed before it returns.
  const hv::OpenHandleCounts handles = hv::CountOpenHandles();
  // Navigation fixes nothing in the registry entry it points to, and it answers S_FALSE even
  // though it went through.
  EXPECT_EQ(navigation->Apply(0), S_FALSE);
  EXPECT_EQ(hv::CountOpenHandles(), handles);
  // The target is the full name of the root followed by the problem's key path.
  EXPECT_EQ(ValueText(HKEY_CURRENT_USER, L"Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit", L"NavigateTo"),
            L"HKEY_CLASSES_ROOT\\CLSID\\X");
  std::vector<hv::StartedProcess> started = hv::TakeStartedProcesses();
  ASSERT_EQ(started.size(), 1u);
  // The spelling of the path may differ in case, so letters A to Z are compared without regard to
  // it.
  EXPECT_TRUE(hv::EqualsNoCaseAZ(started[0].program.c_str(), L"C:\\Program Files\\Hivora\\HVEDIT.EXE"))
      << hv::ToUtf8(started[0].program);
  // Built from the program name that was reported, so the check is on the quotes and on the
  // absence of arguments, whatever the case of the path.
  EXPECT_EQ(started[0].commandLine, L"\"" + started[0].program + L"\"");
}

#endif  // !_WIN32

}  // namespace
