// The HKEY_CLASSES_ROOT scans through scan roots of categories 0 and 1 with a recording sink,
// on machines built inside the tests: class servers, ProgIDs and file extensions with the lists
// their problems go to (and the dependents they join), class subkeys, the settings lists they
// create, and their status-line and progress protocol.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hvplatform/machine.h>

#include "core/category_items.h"
#include "core/owned_handles.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "scan_test_fixture.h"
#include "scans/com/class_lookup.h"
#include "scans/com/class_subkeys_scan.h"
#include "scans/com/exclusion_lists.h"

namespace hivora {
namespace {

using hv::test::Narrow;
using hv::test::RootUnderTest;
using hv::test::StatusEvent;

constexpr DWORD kEmptyClasses = 0x80;
constexpr DWORD kAllDrives = 0x10;

// A problem in one line: sub-kind, flag, type, category item, then texts 3, 5, 1, 2, 6, 7.
std::string Line(const RegistryProblem* p) {
  int item = p->CategoryItem() == CategoryItem(1) ? 1 : p->CategoryItem() == CategoryItem(2) ? 2 : 0;
  auto t = [](const OwnedText& text) { return text.IsAbsent() ? std::string("(absent)") : Narrow(text.Get()); };
  return std::to_string(p->category) + "." + std::to_string(p->subKind) + " f" + std::to_string(p->valueFlag) + " t" +
         std::to_string(p->type) + " i" + std::to_string(item) + " | " + t(p->keyPath) + " | " + t(p->valueName) +
         " | " + t(p->fileName) + " | " + t(p->arguments) + " | " + t(p->data) + " | " + t(p->target);
}

std::vector<std::string> Lines(const ProblemList& list) {
  std::vector<std::string> lines;
  for (RegistryProblem* p = list.Head(); p != nullptr; p = p->next) lines.push_back(Line(p));
  return lines;
}

std::vector<std::string> KeyPaths(const ProblemList& list) {
  std::vector<std::string> keys;
  for (RegistryProblem* p = list.Head(); p != nullptr; p = p->next) keys.push_back(Narrow(p->keyPath.Get()));
  return keys;
}

RegistryProblem* FindByKey(const ProblemList& list, const std::string& key) {
  for (RegistryProblem* p = list.Head(); p != nullptr; p = p->next) {
    if (Narrow(p->keyPath.Get()) == key) return p;
  }
  return nullptr;
}

std::string Description(const RegistryProblem* p) { return p->description.IsAbsent() ? "" : Narrow(p->description.Get()); }

const char* const kFiles[] = {"C:\\Program Files\\Northwind\\nwcore.dll", "C:\\Program Files\\Northwind\\nwapp.exe",
                              "C:\\Program Files\\Northwind\\Icons\\a,b.ico", "C:\\Windows\\system32\\shell32.dll",
                              "C:\\Windows\\notepad.exe"};

class ClassesRootScanTest : public testing::Test {
 protected:
  void Load(const std::string& reg) {
    hv::test::UseScanDrives(machine_);
    for (const char* file : kFiles) machine_.File(std::wstring(file, file + std::char_traits<char>::length(file)));
    machine_.Reg(reg);
    ASSERT_TRUE(machine_.Load());
  }
  hv::test::TempMachine machine_;
};

// ---- class servers ----

const char* const kServers = R"(
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\Program Files\\Northwind\\nwcore.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\Program Files\\Northwind\\gone.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}\LocalServer32]
@="\"C:\\Program Files\\Northwind\\nwapp.exe\" /automation"
[HKEY_CLASSES_ROOT\CLSID\{00000004-0000-0000-0000-000000000000}\LocalServer32]
@="\"C:\\Program Files\\Northwind\\gonesrv.exe\" -Embedding"
[HKEY_CLASSES_ROOT\CLSID\{00000004-0000-0000-0000-000000000000}\InprocHandler]
@="C:\\Program Files\\Northwind\\gonehandler.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000005-0000-0000-0000-000000000000}\InprocServer32]
@="\\\\fileserver\\share\\net.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000006-0000-0000-0000-000000000000}\InprocServer32]
@="E:\\Tools\\removable.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000007-0000-0000-0000-000000000000}\InprocServer32]
@="D:\\Setup\\optical.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000007-0000-0000-0000-000000000000}\LocalServer]
@="C:\\Program Files\\Northwind\\gone16.exe"
[HKEY_CLASSES_ROOT\CLSID\{00000008-0000-0000-0000-000000000000}]
@="No servers at all"
[HKEY_CLASSES_ROOT\CLSID\{00000009-0000-0000-0000-000000000000}\InprocServer32]
@=""
[HKEY_CLASSES_ROOT\CLSID\{000C0A0A-0000-0000-C000-000000000046}\InprocServer32]
@="C:\\excluded\\by\\default.dll"
)";

TEST_F(ClassesRootScanTest, ServerChecksFillTheClassServerListAndTheClassLists) {
  Load(kServers);
  RootUnderTest root(0);
  ASSERT_EQ(root.Scan(), S_OK);
  EXPECT_EQ(Lines(ClassServerProblemList()),
            (std::vector<std::string>{
                "0.0 f1 t15 i1 | CLSID\\{00000007-0000-0000-0000-000000000000}\\LocalServer |  | gone16.exe |  | "
                "C:\\Program Files\\Northwind\\gone16.exe | C:\\Program Files\\Northwind\\gone16.exe",
                "0.0 f1 t15 i1 | CLSID\\{00000004-0000-0000-0000-000000000000}\\InprocHandler |  | gonehandler.dll |  | "
                "C:\\Program Files\\Northwind\\gonehandler.dll | C:\\Program Files\\Northwind\\gonehandler.dll",
                "0.0 f1 t15 i1 | CLSID\\{00000004-0000-0000-0000-000000000000}\\LocalServer32 |  | gonesrv.exe |  "
                "-Embedding | \"C:\\Program Files\\Northwind\\gonesrv.exe\" -Embedding | "
                "\"C:\\Program Files\\Northwind\\gonesrv.exe\" -Embedding",
                "0.0 f1 t15 i1 | CLSID\\{00000002-0000-0000-0000-000000000000}\\InprocServer32 |  | gone.dll |  | "
                "C:\\Program Files\\Northwind\\gone.dll | C:\\Program Files\\Northwind\\gone.dll",
            }));
  RegistryProblem* gone = FindByKey(ClassServerProblemList(), "CLSID\\{00000002-0000-0000-0000-000000000000}\\InprocServer32");
  ASSERT_NE(gone, nullptr);
  EXPECT_NE(Description(gone).find("C:\\Program Files\\Northwind\\gone.dll"), std::string::npos) << Description(gone);
  EXPECT_TRUE(MainProblemList().IsEmpty());

  // Which class list each class landed in. Valid: all six checks gave 0, including no server
  // and an empty value, and the excluded class. A missing server keeps a class out of the valid
  // and the unchecked lists, even beside an unchecked one (7). Network and removable servers:
  // neither valid nor reported against.
  enum Verdict { kValid, kBroken, kUnchecked };
  const struct {
    const wchar_t* clsid;
    Verdict verdict;
  } classes[] = {
      {L"{00000001-0000-0000-0000-000000000000}", kValid},   {L"{00000003-0000-0000-0000-000000000000}", kValid},
      {L"{00000008-0000-0000-0000-000000000000}", kValid},   {L"{00000009-0000-0000-0000-000000000000}", kValid},
      {L"{000c0a0a-0000-0000-c000-000000000046}", kValid},   {L"{00000002-0000-0000-0000-000000000000}", kBroken},
      {L"{00000004-0000-0000-0000-000000000000}", kBroken},  {L"{00000007-0000-0000-0000-000000000000}", kBroken},
      {L"{00000005-0000-0000-0000-000000000000}", kUnchecked}, {L"{00000006-0000-0000-0000-000000000000}", kUnchecked},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(Narrow(c.clsid));
    EXPECT_EQ(IsValidClass(c.clsid), c.verdict == kValid);
    EXPECT_EQ(IsBrokenClassReference(c.clsid), c.verdict == kBroken);
    EXPECT_EQ(IsUncheckedClass(c.clsid), c.verdict == kUnchecked);
  }
  EXPECT_TRUE(IsValidClass(L"CLSID\\{00000001-0000-0000-0000-000000000000}"));  // braced part of a longer text
  EXPECT_TRUE(IsValidClass(L"00000001-0000-0000-0000-000000000000"));           // put in braces
}

TEST_F(ClassesRootScanTest, EveryDriveAskedForChecksRemovableAndOpticalServers) {
  Load(kServers);
  RootUnderTest root(0, kAllDrives);
  root.Scan();
  std::vector<std::string> keys = KeyPaths(ClassServerProblemList());
  for (const char* key : {"CLSID\\{00000006-0000-0000-0000-000000000000}\\InprocServer32",
                          "CLSID\\{00000007-0000-0000-0000-000000000000}\\InprocServer32",
                          "CLSID\\{00000005-0000-0000-0000-000000000000}\\InprocServer32"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  EXPECT_EQ(keys.size(), 7u);
}

TEST_F(ClassesRootScanTest, EmptyClassCheckReportsClassesWithoutAnyRegistration) {
  Load(R"(
[HKEY_CLASSES_ROOT\CLSID\{0000000A-0000-0000-0000-000000000000}]
@="Only a name"
[HKEY_CLASSES_ROOT\CLSID\{0000000A-0000-0000-0000-000000000000}\ProgID]
@="Not.A.Registration"
[HKEY_CLASSES_ROOT\CLSID\{0000000B-0000-0000-0000-000000000000}]
"AppID"=""
[HKEY_CLASSES_ROOT\CLSID\{0000000C-0000-0000-0000-000000000000}\Ole1Class]
[HKEY_CLASSES_ROOT\CLSID\{0000000D-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\gone.dll"
[HKEY_CLASSES_ROOT\CLSID\CLSID]
)");
  {
    RootUnderTest root(0);
    root.Scan();
    // Off: only the missing server; a class without servers is valid.
    EXPECT_EQ(KeyPaths(ClassServerProblemList()),
              (std::vector<std::string>{"CLSID\\{0000000D-0000-0000-0000-000000000000}\\InprocServer32"}));
    EXPECT_TRUE(IsValidClass(L"{0000000A-0000-0000-0000-000000000000}"));
  }
  RootUnderTest root(0);
  root.Scan(kEmptyClasses);
  EXPECT_EQ(Lines(ClassServerProblemList()),
            (std::vector<std::string>{"0.0 f1 t15 i1 | CLSID\\{0000000D-0000-0000-0000-000000000000}\\InprocServer32 |  | "
                                      "gone.dll |  | C:\\gone.dll | C:\\gone.dll",
                                      "0.0 f0 t9 i1 | CLSID\\{0000000A-0000-0000-0000-000000000000} |  |  |  |  | "
                                      "CLSID\\{0000000A-0000-0000-0000-000000000000}"}));
  RegistryProblem* unregistered = ClassServerProblemList().At(1);
  EXPECT_NE(Description(unregistered).find("CLSID\\{0000000A-0000-0000-0000-000000000000}"), std::string::npos)
      << Description(unregistered);
  EXPECT_FALSE(IsValidClass(L"{0000000A-0000-0000-0000-000000000000}"));
  EXPECT_TRUE(IsValidClass(L"{0000000B-0000-0000-0000-000000000000}"));
  EXPECT_TRUE(IsValidClass(L"{0000000C-0000-0000-0000-000000000000}"));
  EXPECT_FALSE(IsValidClass(L"{CLSID}"));  // the key named CLSID gets no server checks at all
}

TEST_F(ClassesRootScanTest, ClassExclusionsAreCreatedOnceAndThenOnlyRead) {
  Load(R"(
[HKEY_CLASSES_ROOT\CLSID\{000C0A18-0000-0000-C000-000000000046}\InprocServer32]
@="C:\\gone18.dll"
[HKEY_CLASSES_ROOT\CLSID\{000C0A19-0000-0000-C000-000000000046}\InprocServer32]
@="C:\\gone19.dll"
[HKEY_CLASSES_ROOT\.frg]
@="Nowhere.Type"
[HKEY_CLASSES_ROOT\.nwgone]
@="Nowhere.Type"
)");
  auto listKeyPath = [](const wchar_t* list) { return std::wstring(kSettingsKeyPath) + L"\\" + list; };
  auto valueNames = [&](const wchar_t* list) {
    std::vector<std::string> names;
    OwnedKey key;
    if (!OpenKeyForRead(key, HKEY_CURRENT_USER, listKeyPath(list).c_str())) return names;
    wchar_t name[640];
    DWORD size = 640;
    for (DWORD i = 0; size = 640, RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) == 0;
         ++i) {
      names.push_back(Narrow(name));
    }
    return names;
  };
  {
    RootUnderTest root(0);
    root.Scan();
    EXPECT_TRUE(ClassServerProblemList().IsEmpty());
    EXPECT_EQ(KeyPaths(ShellExtensionProblemList()), (std::vector<std::string>{".nwgone"}));
  }
  EXPECT_EQ(valueNames(kClassExclusionKey).size(), 6u);
  EXPECT_EQ(valueNames(kExtensionExclusionKey).size(), 5u);
  // The user takes one class and one extension out of the lists: the second run reads the
  // lists as they stand and writes nothing back.
  const struct {
    const wchar_t* list;
    const wchar_t* entry;
  } takenOut[] = {{kClassExclusionKey, L"{000C0A18-0000-0000-C000-000000000046}"}, {kExtensionExclusionKey, L".frg"}};
  for (const auto& taken : takenOut) {
    OwnedKey key;
    ASSERT_EQ(OpenKey(key, HKEY_CURRENT_USER, listKeyPath(taken.list).c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS)
        << Narrow(taken.list);
    EXPECT_EQ(RegDeleteValueW(key.Get(), taken.entry), ERROR_SUCCESS) << Narrow(taken.entry);
  }
  RootUnderTest root(0);
  root.Scan();
  EXPECT_EQ(KeyPaths(ClassServerProblemList()),
            (std::vector<std::string>{"CLSID\\{000C0A18-0000-0000-C000-000000000046}\\InprocServer32"}));
  EXPECT_EQ(KeyPaths(ShellExtensionProblemList()), (std::vector<std::string>{".nwgone", ".frg"}));
  EXPECT_EQ(valueNames(kClassExclusionKey).size(), 5u);
  EXPECT_EQ(valueNames(kExtensionExclusionKey).size(), 4u);
}

// ---- ProgIDs and file extensions ----

const char* const kFileTypes = R"(
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\Program Files\\Northwind\\nwcore.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\Program Files\\Northwind\\gone.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000005-0000-0000-0000-000000000000}\InprocServer32]
@="\\\\fileserver\\share\\net.dll"
[HKEY_CLASSES_ROOT\Northwind.Document]
[HKEY_CLASSES_ROOT\Northwind.Document\CLSID]
@="{00000001-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\Northwind.Document\DefaultIcon]
@="C:\\Program Files\\Northwind\\nwcore.dll,1"
[HKEY_CLASSES_ROOT\Northwind.Document\shell\open\command]
@="\"C:\\Program Files\\Northwind\\nwapp.exe\" \"%1\""
[HKEY_CLASSES_ROOT\Northwind.Document\shell\edit\command]
@="C:\\Program Files\\Northwind\\goneedit.exe %1"
[HKEY_CLASSES_ROOT\Northwind.Document\shell\print\command]
@="C:\\Program Files\\Northwind\\goneprint.exe /p"
[HKEY_CLASSES_ROOT\Northwind.Broken\CLSID]
@="{00000002-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\Northwind.Orphan\CLSID]
@="{000000FF-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\Northwind.Remote\CLSID]
@="{00000005-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\Northwind.Icon\DefaultIcon]
@="C:\\Program Files\\Northwind\\goneicon.ico"
[HKEY_CLASSES_ROOT\Northwind.Shell\DefaultIcon]
@="%1"
[HKEY_CLASSES_ROOT\*\DefaultIcon]
@="C:\\gonestar.ico"
[HKEY_CLASSES_ROOT\*\shell\gone\command]
@="C:\\gonestar.exe"
[HKEY_CLASSES_ROOT\.nwd]
@="Northwind.Document"
[HKEY_CLASSES_ROOT\.nwgone]
@="Nowhere.Type"
[HKEY_CLASSES_ROOT\.nwshx]
@="Nowhere.Type"
[HKEY_CLASSES_ROOT\.nwshx\ShellEx]
[HKEY_CLASSES_ROOT\.nwbad]
@="northwind.orphan"
[HKEY_CLASSES_ROOT\.nwbroken]
@="Northwind.Broken"
[HKEY_CLASSES_ROOT\.nwcls]
@="CLSID\\{00000002-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\.nwcls2]
@="CLSID\\{000000FD-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\.nwcls3]
@="CLSID\\{00000001-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\.nwrem]
@="Northwind.Remote"
[HKEY_CLASSES_ROOT\.frg]
@="Nowhere.Type"
)";

TEST_F(ClassesRootScanTest, ProblemsGoToTheirListsOrJoinTheProblemTheyFollowFrom) {
  Load(kFileTypes);
  RootUnderTest root(0);
  root.Scan();

  EXPECT_EQ(KeyPaths(ClassServerProblemList()),
            (std::vector<std::string>{"CLSID\\{00000002-0000-0000-0000-000000000000}\\InprocServer32"}));
  RegistryProblem* server = ClassServerProblemList().Head();
  // The ProgID and the braced extension naming the class with the missing server; the
  // extension naming that ProgID hangs under the ProgID's problem.
  EXPECT_EQ(Lines(server->dependents),
            (std::vector<std::string>{"0.4 f1 t9 i2 | .nwcls |  |  |  | CLSID\\{00000002-0000-0000-0000-000000000000} | ",
                                      "0.1 f0 t13 i1 | Northwind.Broken |  |  |  | {00000002-0000-0000-0000-000000000000} | "}));
  EXPECT_EQ(KeyPaths(server->dependents.At(1)->dependents), (std::vector<std::string>{".nwbroken"}));

  // The edit verb names a missing program too, but its first percent sign is followed by a
  // digit; the verbs of "*" are not walked.
  EXPECT_EQ(Lines(ProgIdProblemList()),
            (std::vector<std::string>{
                "0.1 f0 t13 i1 | Northwind.Orphan |  |  |  | {000000FF-0000-0000-0000-000000000000} | ",
                "0.2 f1 t15 i1 | Northwind.Icon\\DefaultIcon |  | goneicon.ico |  | "
                "C:\\Program Files\\Northwind\\goneicon.ico | C:\\Program Files\\Northwind\\goneicon.ico",
                "0.3 f0 t15 i1 | Northwind.Document\\shell\\print\\command |  | goneprint.exe |  /p | "
                "C:\\Program Files\\Northwind\\goneprint.exe /p | C:\\Program Files\\Northwind\\goneprint.exe /p",
                "0.2 f1 t15 i1 | *\\DefaultIcon |  | gonestar.ico |  | C:\\gonestar.ico | C:\\gonestar.ico",
            }));
  // Matched without regard to case.
  EXPECT_EQ(KeyPaths(FindByKey(ProgIdProblemList(), "Northwind.Orphan")->dependents), (std::vector<std::string>{".nwbad"}));
  EXPECT_EQ(KeyPaths(ShellExtensionProblemList()), (std::vector<std::string>{".nwgone", ".nwcls2"}));
  RegistryProblem* nowhere = ShellExtensionProblemList().Head();
  EXPECT_EQ(Line(nowhere), "0.4 f0 t9 i2 | .nwgone |  |  |  | Nowhere.Type | ");
  EXPECT_NE(Description(nowhere).find("Nowhere.Type"), std::string::npos) << Description(nowhere);
  EXPECT_TRUE(MainProblemList().IsEmpty());

  for (const wchar_t* progId : {L"Northwind.Document", L"Northwind.Remote", L"Northwind.Icon", L"*", L"Nowhere.Type"}) {
    EXPECT_EQ(IsValidProgId(progId), std::wstring(progId) != L"Nowhere.Type") << Narrow(progId);
  }
  EXPECT_FALSE(IsValidProgId(L"Northwind.Orphan"));

  // The search request joins the side lists to the main list: class servers first (with their
  // dependents still attached), then ProgIDs, then extensions.
  EXPECT_EQ(root.Control(kCommandSearch), S_OK);
  EXPECT_EQ(KeyPaths(MainProblemList()),
            (std::vector<std::string>{"CLSID\\{00000002-0000-0000-0000-000000000000}\\InprocServer32",
                                      "Northwind.Orphan", "Northwind.Icon\\DefaultIcon",
                                      "Northwind.Document\\shell\\print\\command", "*\\DefaultIcon", ".nwgone",
                                      ".nwcls2"}));
}

TEST_F(ClassesRootScanTest, CategoryZeroSendsItsThreeWalksInOrder) {
  Load(R"(
[HKEY_CLASSES_ROOT\.a]
@="A.Type"
[HKEY_CLASSES_ROOT\A.Type]
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\Program Files\\Northwind\\nwcore.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}]
[HKEY_CLASSES_ROOT\.b]
@="A.Type"
[HKEY_CLASSES_ROOT\Z.Type]
)");
  RootUnderTest root(0);
  DWORD before = GetTickCount();
  root.Scan();
  EXPECT_EQ(GetTickCount() - before, 1500u);  // a pause after each of the three counts
  // Keys in order: .a .b A.Type CLSID Z.Type. ProgIDs report the keys walked before them over
  // all five; extensions the keys walked before them over the two extensions (0 is never a
  // first progress).
  std::string expected = "options 0x0 -> 0x0\nstate 8\n" + StatusEvent(2000) + "\n" +
                         StatusEvent(2050, "{00000001-0000-0000-0000-000000000000}") + "\nprogress 50\n" +
                         StatusEvent(2050, "{00000002-0000-0000-0000-000000000000}") + "\nprogress 100\n" + StatusEvent(2003) +
                         "\n" + StatusEvent(2053, "A.Type") + "\nprogress 40\n" + StatusEvent(2053, "Z.Type") +
                         "\nprogress 80\n" + StatusEvent(2002) + "\n" + StatusEvent(2052, ".a") + "\nprogress 0\n" +
                         StatusEvent(2052, ".b") + "\nprogress 50\nstate 3";
  EXPECT_EQ(root.Sink().Text(), expected);
}

TEST_F(ClassesRootScanTest, AMachineWithoutClassesSendsTheStartLinesOfTheWalksThatNeedNoKey) {
  Load("");  // no HKEY_CLASSES_ROOT key at all, neither the user's nor the machine's
  RootUnderTest classes(0);
  RootUnderTest subkeys(1);
  classes.Scan();
  subkeys.Scan();
  // Without a CLSID key the class-server and class-subkey scans end at once; the other two walk
  // HKEY_CLASSES_ROOT itself and find nothing.
  EXPECT_EQ(classes.Sink().Text(),
            "options 0x0 -> 0x0\nstate 8\n" + StatusEvent(2003) + "\n" + StatusEvent(2002) + "\nstate 3");
  EXPECT_EQ(subkeys.Sink().Text(), "state 8\nstate 3");
  EXPECT_TRUE(ShellExtensionProblemList().IsEmpty());
}

// ---- class subkeys ----

const char* const kSubkeys = R"(
[HKEY_CLASSES_ROOT\AppID\{0000A001-0000-0000-0000-000000000000}]
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}]
"AppID"="{0000a001-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\Program Files\\Northwind\\nwcore.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\DefaultIcon]
@="C:\\Program Files\\Northwind\\Icons\\a,b.ico"
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\ToolBoxBitmap32]
@="shell32.dll,-101"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}]
"AppID"="{0000A002-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\gone.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}\DefaultIcon]
@="%1"
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}]
"AppID"="0000A001-0000-0000-0000-000000000000"
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}\TreatAs]
@=""
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}\AutoConvertTo]
@="{00000002-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}\AutoTreatAs]
@="{00000005-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}\DefaultIcon]
@="C:\\Program Files\\Northwind\\goneicon.dll,3"
[HKEY_CLASSES_ROOT\CLSID\{00000003-0000-0000-0000-000000000000}\ToolBoxBitmap32]
@="\"C:\\Program Files\\Northwind\\gone.bmp\""
[HKEY_CLASSES_ROOT\CLSID\{00000004-0000-0000-0000-000000000000}\TreatAs]
@="{00000001-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\CLSID\{00000005-0000-0000-0000-000000000000}\InprocServer32]
@="E:\\Tools\\removable.dll"
)";

const std::vector<std::string> kSubkeyProblemsAfterCategoryZero = {
    "1.5 f0 t15 i1 | CLSID\\{00000003-0000-0000-0000-000000000000}\\ToolBoxBitmap32 |  | gone.bmp |  | "
    "\"C:\\Program Files\\Northwind\\gone.bmp\" | \"C:\\Program Files\\Northwind\\gone.bmp\"",
    "1.5 f0 t15 i1 | CLSID\\{00000003-0000-0000-0000-000000000000}\\DefaultIcon |  | goneicon.dll | ,3 | "
    "C:\\Program Files\\Northwind\\goneicon.dll,3 | C:\\Program Files\\Northwind\\goneicon.dll,3",
    "1.5 f0 t13 i1 | CLSID\\{00000003-0000-0000-0000-000000000000}\\TreatAs |  |  |  |  | TreatAs",
    "1.5 f0 t13 i1 | CLSID\\{00000003-0000-0000-0000-000000000000}\\AutoConvertTo |  |  |  | "
    "{00000002-0000-0000-0000-000000000000} | {00000002-0000-0000-0000-000000000000}",
    "1.5 f1 t13 i1 | CLSID\\{00000003-0000-0000-0000-000000000000} | AppID | 0000A001-0000-0000-0000-000000000000 |  | "
    "0000A001-0000-0000-0000-000000000000 | 0000A001-0000-0000-0000-000000000000",
    "1.5 f1 t13 i1 | CLSID\\{00000002-0000-0000-0000-000000000000} | AppID | {0000A002-0000-0000-0000-000000000000} |  | "
    "{0000A002-0000-0000-0000-000000000000} | {0000A002-0000-0000-0000-000000000000}",
};

TEST_F(ClassesRootScanTest, ClassSubkeysAfterCategoryZero) {
  Load(kSubkeys);
  RootUnderTest classes(0);
  RootUnderTest subkeys(1);
  classes.Scan();
  subkeys.Scan();
  EXPECT_EQ(Lines(MainProblemList()), kSubkeyProblemsAfterCategoryZero);
  RegistryProblem* empty = MainProblemList().At(2);
  EXPECT_NE(Description(empty).find("CLSID\\{00000003-0000-0000-0000-000000000000}\\TreatAs"), std::string::npos)
      << Description(empty);
  // The first progress, 0 before the first class, is never delivered.
  EXPECT_EQ(subkeys.Sink().Text("progress"), "progress 20\nprogress 40\nprogress 60\nprogress 80");
  // (The options were asked by the first root.)
  EXPECT_EQ(subkeys.Sink().Events().at(2), StatusEvent(2051, "{00000001-0000-0000-0000-000000000000}"));
}

TEST_F(ClassesRootScanTest, WithoutCategoryZeroEveryNonEmptyClassReferenceIsReported) {
  Load(kSubkeys);
  RootUnderTest subkeys(1);
  subkeys.Scan();
  std::vector<std::string> keys = KeyPaths(MainProblemList());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "CLSID\\{00000004-0000-0000-0000-000000000000}\\TreatAs",
                      "CLSID\\{00000003-0000-0000-0000-000000000000}\\ToolBoxBitmap32",
                      "CLSID\\{00000003-0000-0000-0000-000000000000}\\DefaultIcon",
                      "CLSID\\{00000003-0000-0000-0000-000000000000}\\TreatAs",
                      "CLSID\\{00000003-0000-0000-0000-000000000000}\\AutoTreatAs",
                      "CLSID\\{00000003-0000-0000-0000-000000000000}\\AutoConvertTo",
                      "CLSID\\{00000003-0000-0000-0000-000000000000}",
                      // Without a category-0 root the user's exclusions ("%1") are not loaded.
                      "CLSID\\{00000002-0000-0000-0000-000000000000}\\DefaultIcon",
                      "CLSID\\{00000002-0000-0000-0000-000000000000}",
                  }));
}

TEST_F(ClassesRootScanTest, IconFilePartNamedWholeIsPresentAndAnIndexIsCutOnlyOtherwise) {
  Load("");
  struct Case {
    const wchar_t* filePart;
    DWORD expected;
  } cases[] = {
      {L"C:\\Program Files\\Northwind\\Icons\\a,b.ico", 0},  // the comma belongs to the name
      {L"C:\\Windows\\system32\\shell32.dll", 0},
      {L"shell32.dll,-101", 0},  // not a file as a whole: the index is cut off
      {L"C:\\Program Files\\Northwind\\Icons\\a", 9},
      {L"C:\\Program Files\\Northwind\\gone.ico,2", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckIconFilePart(c.filePart), c.expected) << Narrow(c.filePart);
}

// ---- handles ----

// A root holds its PauseEvent; its scan opens CLSID, the class and subkey keys, the exclusion
// lists and the AppID walk; the search lists the drives; the problems and their solutions are
// objects of their own. None of it may leave a key or a kernel handle open: not the scan, not
// the search with the host taking every problem and solution, and not the root once released.
TEST_F(ClassesRootScanTest, ScansSearchAndTheirProblemsLeaveNoHandleOpen) {
  Load(std::string(kFileTypes) + kSubkeys);
  for (DWORD category : {kCategoryClassServers, kCategoryClassSubkeys}) {
    SCOPED_TRACE("category " + std::to_string(category));
    const hv::OpenHandleCounts before = hv::CountOpenHandles();
    {
      RootUnderTest root(category);
      const hv::OpenHandleCounts withRoot = hv::CountOpenHandles();
      EXPECT_GT(withRoot.kernel, before.kernel);  // the root's PauseEvent
      ASSERT_EQ(root.Scan(), S_OK);
      hv::test::ExpectOpenHandles(withRoot, "after the scan");
      ASSERT_EQ(root.Control(kCommandSearch), S_OK);
      const hv::test::ProblemsAndSolutions taken = hv::test::TakeEveryProblemAndSolution(root.Root());
      EXPECT_GT(taken.problems, 0u);
      EXPECT_GT(taken.solutions, 0u);
      hv::test::ExpectOpenHandles(withRoot, "after the search and taking every problem and solution");
    }
    hv::test::ExpectOpenHandles(before, "once the root is released");
  }
}

// ---- abort ----

// Stops the root when the sink sees `line`; returns the key paths of every list afterwards.
struct AbortCase {
  const char* name;
  DWORD category;
  UINT statusText;  // the root is stopped when the sink sees this status line with `key`
  const char* key;
  std::vector<std::string> expected;  // class-server, ProgID, shell-extension, main lists in turn
};

TEST_F(ClassesRootScanTest, StopDuringEachWalkEndsItAtTheNextKey) {
  Load(R"(
[HKEY_CLASSES_ROOT\AppID\{0000A001-0000-0000-0000-000000000000}]
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\gone1.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}]
"AppID"="{0000A009-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\CLSID\{00000001-0000-0000-0000-000000000000}\DefaultIcon]
@="C:\\gone1.ico"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}\InprocServer32]
@="C:\\gone2.dll"
[HKEY_CLASSES_ROOT\CLSID\{00000002-0000-0000-0000-000000000000}]
"AppID"="{0000A009-0000-0000-0000-000000000000}"
[HKEY_CLASSES_ROOT\A.Type\DefaultIcon]
@="C:\\goneA.ico"
[HKEY_CLASSES_ROOT\A.Type\shell\open\command]
@="C:\\goneA1.exe"
[HKEY_CLASSES_ROOT\A.Type\shell\print\command]
@="C:\\goneA2.exe"
[HKEY_CLASSES_ROOT\B.Type\DefaultIcon]
@="C:\\goneB.ico"
[HKEY_CLASSES_ROOT\.a]
@="Nowhere.A"
[HKEY_CLASSES_ROOT\.b]
@="Nowhere.B"
)");
  const char* const firstClass = "{00000001-0000-0000-0000-000000000000}";
  const AbortCase cases[] = {
      {"class servers", 0, 2050, firstClass,
       {"CLSID\\{00000001-0000-0000-0000-000000000000}\\InprocServer32"}},
      // The verbs of A.Type are walked after its status line: the walk stops before the first.
      {"ProgIDs", 0, 2053, "A.Type",
       {"CLSID\\{00000002-0000-0000-0000-000000000000}\\InprocServer32",
        "CLSID\\{00000001-0000-0000-0000-000000000000}\\InprocServer32", "A.Type\\DefaultIcon"}},
      {"file extensions", 0, 2052, ".a",
       {"CLSID\\{00000002-0000-0000-0000-000000000000}\\InprocServer32",
        "CLSID\\{00000001-0000-0000-0000-000000000000}\\InprocServer32", "B.Type\\DefaultIcon",
        "A.Type\\shell\\print\\command", "A.Type\\shell\\open\\command", "A.Type\\DefaultIcon", ".a"}},
      // Sent before the first class's checks: its AppID walk is cut short and reports nothing,
      // its other checks run, and the walk stops before the second class.
      {"class subkeys and the AppID walk", 1, 2051, firstClass,
       {"CLSID\\{00000001-0000-0000-0000-000000000000}\\DefaultIcon"}},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    RootUnderTest root(c.category);
    hivora::IVexRSRoot* controlled = root.Root();
    std::string line = StatusEvent(c.statusText, c.key);  // once the root has loaded the texts
    root.Sink().SetOnEvent([controlled, line](const std::string& event) {
      if (event == line) controlled->Control(kCommandStop, 0);
    });
    root.Scan();
    std::vector<std::string> keys;
    for (ProblemList* list : {&ClassServerProblemList(), &ProgIdProblemList(), &ShellExtensionProblemList(),
                              &MainProblemList()}) {
      for (const std::string& key : KeyPaths(*list)) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.expected);
    EXPECT_EQ(root.Sink().Text("state"), "state 8\nstate 5\nstate 3");
  }
}

}  // namespace
}  // namespace hivora
