// The engine, its roots and the class object through the public interfaces, with the
// process-wide state looked at from inside where the host cannot see it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/category_items.h"
#include "core/module_lock.h"
#include "core/resource_module.h"
#include "core/scan_context.h"
#include "core/scan_progress.h"
#include "engine/class_object.h"
#include "engine/scan_dispatch.h"
#include "engine/scan_root.h"
#include "engine_fixture.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "problems/solution.h"

namespace hv::test {
namespace {

using namespace hivora;

// Drives the engine from the class object down to single roots and checks results through return
// codes, the texts a recording sink collects, and process-wide counters and lists. Each test first
// picks its machine, then makes what it needs; making roots sets the search countdown, and
// searches, stops and cancels on those roots lower it or clear it. Problems are put straight into
// the process-wide lists, so a test fills them only once its roots exist and relies on the last
// root's release to empty them again. The resource module comes with an engine, so expected texts
// must be read while that engine lives.
std::wstring ResourceText(UINT id) {
  // Zero-filled, so a load that writes nothing yields an empty string and not stray characters.
  wchar_t buffer[1024] = {};
  LoadResourceText(id, buffer, 1024);
  return buffer;
}

// Goes through IVexRSItem, so it serves engines and roots alike. The caller owns the returned
// BSTR: it is copied by its stored length and then freed, and a null name becomes an empty string.
std::wstring NameOf(IUnknown* object) {
  ComRef<IVexRSItem> item;
  EXPECT_EQ(object->QueryInterface(IID_IVexRSItem, item.OutVoid()), S_OK);
  BSTR name = nullptr;
  EXPECT_EQ(item->GetName(&name), S_OK);
  std::wstring text = name ? std::wstring(name, SysStringLen(name)) : L"";
  SysFreeString(name);
  return text;
}

// The downcast holds because the roots are made in this process as CoVexRSRoot; a pointer to any
// other implementation of the interface must not be passed here.
DWORD CategoryOf(IVexRSRoot* root) { return static_cast<CoVexRSRoot*>(root)->Category(); }

// A problem of `category` pushed in front of `list`, which takes the creation reference.
RegistryProblem* AddProblem(ProblemList& list, DWORD category) {
  RegistryProblem* problem = CreateProblem(kRootClasses, 0, kFixDeletion, category, kSubKindOther, nullptr, 3);
  list.PushFront(problem);
  // The returned pointer is borrowed from the list. A test that uses it after the list may have
  // been emptied must take its own reference first.
  return problem;
}

TEST_F(EngineFixture, NtFamilyHandsOutTenRootsInCategoryOrder) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  std::vector<DWORD> categories;
  for (auto& root : roots) categories.push_back(CategoryOf(root.Get()));
  // Categories 4 and 11 are absent here, so index and category part at index 4: roots[4] has
  // category 5 and roots[9] has category 10. Later tests index by position and depend on this.
  EXPECT_EQ(categories, (std::vector<DWORD>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(NameOf(roots[0].Get()), ResourceText(503));
  EXPECT_EQ(NameOf(roots[4].Get()), ResourceText(524));
  EXPECT_EQ(NameOf(engine.Get()), ResourceText(107));

  DWORD weight = 0;
  ComRef<IVexRSItem> rootItem = roots[0].As<IVexRSItem>(IID_IVexRSItem);
  EXPECT_EQ(rootItem->GetWeight(&weight), S_OK);
  EXPECT_EQ(weight, 32000u);
  ComRef<IVexRSItem> engineItem = engine.As<IVexRSItem>(IID_IVexRSItem);
  EXPECT_EQ(engineItem->GetWeight(&weight), S_OK);
  EXPECT_EQ(weight, 5000u);
  EXPECT_EQ(engineItem->GetWeight(nullptr), E_POINTER);
  EXPECT_EQ(LiveRootCount(), 10);
}

TEST_F(EngineFixture, NineXFamilyHandsOutTwelveRoots) {
  HV_USE_MACHINE("9x");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  ASSERT_EQ(roots.size(), 12u);
  // With nothing left out, index and category are the same number on this family.
  for (DWORD i = 0; i < 12; ++i) EXPECT_EQ(CategoryOf(roots[i].Get()), i);
  EXPECT_EQ(NameOf(roots[11].Get()), ResourceText(521));
}

TEST_F(EngineFixture, ItemTextsFreeWhatTheOutParameterHeldAndReportMissingTexts) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  ComRef<IVexRSItem> item = engine.As<IVexRSItem>(IID_IVexRSItem);
  BSTR text = SysAllocString(L"old");  // freed by GetName (a leak shows under the sanitizer)
  ASSERT_EQ(item->GetDescription(&text), S_OK);
  EXPECT_EQ(std::wstring(text), ResourceText(108));
  SysFreeString(text);
  EXPECT_EQ(item->GetName(nullptr), E_POINTER);

  // A root before Initialize has no texts (id 0).
  CoVexRSRoot* bare = CoVexRSRoot::Create();
  // Create hands out the root without a reference for the caller, so this AddRef makes the first
  // one and the Release below destroys the root. Without the pair the live root count checked at
  // teardown would not return to zero.
  bare->AddRef();
  BSTR none = nullptr;
  HRESULT hr = bare->GetName(&none);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(none, nullptr);
  bare->Release();
}

// Categories end at 11, so 12 is the first value refused. A refusal leaves the root without a
// category and does not use it up: the same root still accepts 11 afterwards.
TEST_F(EngineFixture, InitializeRefusesCategoryTwelve) {
  HV_USE_MACHINE("nt");
  CoVexRSRoot* root = CoVexRSRoot::Create();
  root->AddRef();
  EXPECT_EQ(root->Initialize(12), E_INVALIDARG);
  EXPECT_EQ(root->Category(), CoVexRSRoot::kNoCategory);
  EXPECT_EQ(root->Initialize(11), S_OK);
  EXPECT_EQ(root->Category(), 11u);
  root->Release();
}

// The countdown starts at the number of roots made, 12, and each search request takes one off.
// Eleven requests leave 1 and change no list; the twelfth reaches 0 and moves the three side lists
// into the main list.
TEST_F(EngineFixture, TheLastOfTwelveSearchRequestsJoinsTheSideLists) {
  HV_USE_MACHINE("9x");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  AddProblem(ClassServerProblemList(), 0);
  AddProblem(ProgIdProblemList(), 0);
  AddProblem(ShellExtensionProblemList(), 0);
  EXPECT_EQ(SearchCountdown(), 12);

  ComRef<IEnumUnknown> problems;
  // Three problems of category 0 already wait in the side lists, yet the answer is S_FALSE with no
  // enumerator: only the main list is consulted.
  EXPECT_EQ(roots[0]->EnumProblems(0, problems.Out()), S_FALSE);
  EXPECT_FALSE(problems);
  for (int i = 0; i < 11; ++i) roots[i]->Control(kCommandSearch, 0);
  EXPECT_EQ(SearchCountdown(), 1);
  EXPECT_EQ(MainProblemList().Count(), 0u);
  EXPECT_EQ(ClassServerProblemList().Count(), 1u);

  roots[11]->Control(kCommandSearch, 0);
  EXPECT_EQ(SearchCountdown(), 0);
  EXPECT_EQ(MainProblemList().Count(), 3u);
  EXPECT_EQ(ClassServerProblemList().Count(), 0u);
  EXPECT_EQ(ProgIdProblemList().Count(), 0u);
  EXPECT_EQ(ShellExtensionProblemList().Count(), 0u);
  // All three joined problems carry category 0, so the first root now has something to enumerate
  // and the second still has nothing.
  EXPECT_EQ(roots[0]->EnumProblems(0, problems.Out()), S_OK);
  EXPECT_EQ(roots[1]->EnumProblems(0, problems.Out()), S_FALSE);
}

TEST_F(EngineFixture, AfterAStopTheNextRequestOfALiveRootJoinsAtOnce) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  AddProblem(ClassServerProblemList(), 0);
  // One cancel drops the countdown from 10 to 0 in a single step, although the other nine roots
  // have not asked for a search.
  roots[3]->Control(kCommandCancel, 0);
  EXPECT_EQ(SearchCountdown(), 0);
  roots[3]->Control(kCommandSearch, 0);  // aborted: ignored
  EXPECT_EQ(ClassServerProblemList().Count(), 1u);
  // This root was not cancelled itself, and with the countdown already at 0 its request does not
  // wait for the others: the side list is joined right here.
  roots[5]->Control(kCommandSearch, 0);
  EXPECT_EQ(ClassServerProblemList().Count(), 0u);
  EXPECT_EQ(MainProblemList().Count(), 1u);

  // Roots made later count again from their number.
  std::vector<ComRef<IVexRSRoot>> more = Roots(engine.Get());
  // The count is 10, not 20: the first ten roots are still alive but no longer take part. A stop
  // clears it just as a cancel does.
  EXPECT_EQ(SearchCountdown(), 10);
  more[0]->Control(kCommandStop, 0);
  EXPECT_EQ(SearchCountdown(), 0);
}

TEST_F(EngineFixture, ScanFileSystemPropertyStillJoinsButSendsNothing) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  // The sink and the property go on the last root because the loop below asks in index order,
  // which makes roots[9] the one whose request completes the countdown.
  RecordingSink* sink = Connect(roots[9].Get());
  BSTR name = SysAllocString(kPropertyScanFileSystem);
  EXPECT_EQ(roots[9]->SetProperty(name, 1), S_OK);
  SysFreeString(name);
  AddProblem(ProgIdProblemList(), 0);
  for (auto& root : roots) root->Control(kCommandSearch, 0);
  EXPECT_EQ(MainProblemList().Count(), 1u);
  EXPECT_EQ(sink->Text(), "");
}

// A stand-in for the file-system search: reports through the requesting root and notes
// how many problems it was given.
DWORD g_searchedProblems = 0;
void FakeSearch(ScanContext& context, ProblemList& problems) {
  // The count is taken at the time of the call, so it shows whether the side lists were joined
  // before the search started.
  g_searchedProblems = problems.Count();
  context.events.FireProgress(50);
}

// Swaps the process-wide search function for the length of a test. SetFileSystemSearch returns the
// function it replaces, and the destructor puts that back even when a failed ASSERT leaves the
// test early, so later tests don't run the fake.
class SearchHook {
 public:
  SearchHook() : before_(SetFileSystemSearch(&FakeSearch)) { g_searchedProblems = 0; }
  ~SearchHook() { SetFileSystemSearch(before_); }

 private:
  FileSystemSearch before_;
};

TEST_F(EngineFixture, TheSearchRequestRunsTheSearchBetweenItsTexts) {
  HV_USE_MACHINE("nt");
  SearchHook hook;
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  RecordingSink* sink = Connect(roots[9].Get());
  AddProblem(ProgIdProblemList(), 0);
  AddProblem(MainProblemList(), 3);
  for (auto& root : roots) root->Control(kCommandSearch, 0);
  // One problem from the ProgID list and one already in the main list make 2, which proves the
  // join comes before the search. Their categories, 0 and 3, differ from that of the requesting
  // root, so the search gets the whole list.
  EXPECT_EQ(g_searchedProblems, 2u);
  const std::string start = Narrow(ResourceText(126).c_str());
  const std::string end = Narrow(ResourceText(127).c_str());
  // The start text goes out twice, as a status line and with state 10. The progress line comes
  // from FakeSearch, so its place shows that the search runs between the start and end texts, with
  // state 3 closing the sequence.
  EXPECT_EQ(sink->Text(), "status \"" + start + "\"\nstate 8\nstate 10 \"" + start + "\"\nprogress 50\n" +
                              "state 10 \"" + end + "\"\nstate 3");
}

TEST_F(EngineFixture, NoSearchWithoutProblemsOrWithTheSuppressingProperty) {
  HV_USE_MACHINE("nt");
  SearchHook hook;
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  RecordingSink* sink = Connect(roots[9].Get());
  for (auto& root : roots) root->Control(kCommandSearch, 0);  // the main list is empty
  // The empty sink is the real check for this half: a search called with an empty list would have
  // stored 0, which g_searchedProblems already holds.
  EXPECT_EQ(sink->Text(), "");

  // The first ten requests used up the countdown, so a fresh set of roots is made to count from 10
  // again.
  std::vector<ComRef<IVexRSRoot>> more = Roots(engine.Get());
  RecordingSink* other = Connect(more[9].Get());
  BSTR name = SysAllocString(kPropertyScanFileSystem);
  // The value 2 suppresses the search just as 1 does in the earlier test.
  EXPECT_EQ(more[9]->SetProperty(name, 2), S_OK);
  SysFreeString(name);
  AddProblem(ClassServerProblemList(), 0);
  for (auto& root : more) root->Control(kCommandSearch, 0);
  EXPECT_EQ(MainProblemList().Count(), 1u);
  // The joined list holds one problem, so a search that ran would have left 1 here.
  EXPECT_EQ(g_searchedProblems, 0u);
  EXPECT_EQ(other->Text(), "");
}

TEST_F(EngineFixture, StopAndCancelSendTheirStatesAndLeaveTheRootAborted) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  ComRef<IVexRSRoot> quiet = QuietRoot();
  // The quiet root must scan first: its sink's answer sets the process-wide all-drives switch, and
  // that is why the second root's scan asks nothing.
  RecordingSink* stopped = Connect(quiet.Get(), kScanOptionAllDrives);
  RecordingSink* cancelled = Connect(roots[4].Get());
  quiet->Control(kCommandStop, 0);
  quiet->Control(kCommandPause, 0);  // ignored once aborted
  quiet->Control(7, 0);              // unknown: nothing
  EXPECT_EQ(quiet->Scan(0), S_OK);   // asks the options, skips the scan, finishes
  // An aborted scan still asks for the options and still ends with state 3, but it leaves out
  // state 8, which a scan that really starts sends. Neither the pause nor the unknown command adds
  // a line.
  EXPECT_EQ(stopped->Text(), "state 5\noptions 0x0 -> 0x10\nstate 3");
  EXPECT_EQ(ScanAllDrives(), 1);
  roots[4]->Control(kCommandCancel, 0);
  roots[4]->Scan(0);  // the switch is set: no question; aborted: no scanner
  EXPECT_EQ(cancelled->Text(), "state 2\nstate 3");
}

TEST_F(EngineFixture, PauseThenResumeSendsFourThenTheSavedState) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRSRoot> root = QuietRoot();
  RecordingSink* sink = Connect(root.Get());
  root->Control(kCommandResume, 0);  // no pause yet, last state 0: filtered
  root->Scan(0);
  root->Control(kCommandPause, 0);
  root->Control(kCommandPause, 0);  // a second pause keeps the state the first one saved
  root->Control(kCommandResume, 0);
  // The scan gives 8 and 3, the first pause saves 3 and sends 4, and the resume sends the saved 3.
  // Had the second pause saved the current state, the resume would carry 4. The filter leaves out
  // the scan's options line.
  EXPECT_EQ(sink->Text("state"), "state 8\nstate 3\nstate 4\nstate 3");

  ComRef<IVexRSRoot> fresh = QuietRoot();
  RecordingSink* other = Connect(fresh.Get());
  fresh->Control(kCommandPause, 0);
  fresh->Control(kCommandResume, 0);
  fresh->Control(kCommandResume, 0);  // a resume without a pause sends the saved state, 0
  // The root never scanned, so the pause saved 0 and the first resume sends it. The second resume
  // would send 0 again, and a state equal to the last one sent is filtered.
  EXPECT_EQ(other->Text(), "state 4\nstate 0");
}

TEST_F(EngineFixture, ResumeWithoutPauseSendsStateZeroAfterAScan) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRSRoot> root = QuietRoot();
  RecordingSink* sink = Connect(root.Get());
  root->Scan(0);
  root->Control(kCommandResume, 0);
  // No pause has saved anything, so the resume sends 0 and not the scan's closing 3. It gets
  // through here because the last state sent is 3, so it is no repeat.
  EXPECT_EQ(sink->Text("state"), "state 8\nstate 3\nstate 0");
}

TEST_F(EngineFixture, ReleasingTheLastRootResetsTheProcessWideState) {
  HV_USE_MACHINE("nt");
  // The engine stays alive through the whole test, which shows that the resets below hang on the
  // roots alone.
  ComRef<IVexRS> engine = NewEngine();
  RegistryProblem* kept = nullptr;
  HANDLE pause = nullptr;  // our own handle keeps the named event in being after the roots
  {
    std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
    ComRef<IVexRSRoot> quiet = QuietRoot();
    ASSERT_NE(CategoryItem(14), nullptr);
    kept = AddProblem(MainProblemList(), 5);
    // Keeps the problem valid after the main list is emptied, so that the final Release can show
    // that no other reference remains.
    kept->AddRef();
    AddProblem(ClassServerProblemList(), 0);
    AddProblem(ProgIdProblemList(), 0);
    AddProblem(ShellExtensionProblemList(), 0);
    ValidClassList().Add(L"{0}");
    ValidProgIdList().Add(L"x.y");
    Connect(quiet.Get(), kScanOptionAllDrives);
    quiet->Scan(0);
    EXPECT_EQ(ScanAllDrives(), 1);
    quiet->Control(kCommandPause, 0);
    pause = OpenEventW(0x1F0003 /* EVENT_ALL_ACCESS */, FALSE, kPauseEventName);
    ASSERT_NE(pause, nullptr);
    // A wait of zero only looks at the event: the timeout means it is not signalled, which is how
    // a pause holds back whoever waits on it.
    EXPECT_EQ(WaitForSingleObject(pause, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Leaves the quiet root as the only one alive, so the reset must wait for the end of this
    // block.
    roots.clear();
    EXPECT_EQ(MainProblemList().Count(), 1u);  // not the last root yet
  }
  EXPECT_EQ(LiveRootCount(), 0);
  EXPECT_EQ(MainProblemList().Count(), 0u);
  EXPECT_EQ(ClassServerProblemList().Count(), 0u);
  EXPECT_EQ(ProgIdProblemList().Count(), 0u);
  EXPECT_EQ(ShellExtensionProblemList().Count(), 0u);
  EXPECT_EQ(ValidClassList().Count(), 0u);
  EXPECT_EQ(ValidProgIdList().Count(), 0u);
  // -1 means that the question has not been asked yet, as opposed to 0 or 1 for an answer, so the
  // next scan asks again.
  EXPECT_EQ(ScanAllDrives(), -1);
  EXPECT_EQ(SearchCountdown(), 0);
  EXPECT_EQ(CategoryItem(14), nullptr);
  EXPECT_EQ(kept->Release(), 0u);  // the list released its reference
  // The last root's release signals the event although nobody resumed; otherwise a thread still
  // waiting on it would stay blocked.
  EXPECT_EQ(WaitForSingleObject(pause, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(pause);

  // The next root asks the options again.
  ComRef<IVexRSRoot> next = QuietRoot();
  RecordingSink* sink = Connect(next.Get());
  next->Scan(0);
  // The answer is 0 this time, so the mere presence of the line is the proof that the sink was
  // asked.
  EXPECT_EQ(sink->Text("options"), "options 0x0 -> 0x0");
}

TEST_F(EngineFixture, EnumProblemsHandsOutTheRootsCategoryNewestFirst) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  RegistryProblem* older = AddProblem(MainProblemList(), 5);
  // A problem of another category between the two, which must not show up in the result.
  AddProblem(MainProblemList(), 6);
  RegistryProblem* newer = AddProblem(MainProblemList(), 5);
  IVexRSRoot* helpFiles = roots[4].Get();
  ASSERT_EQ(CategoryOf(helpFiles), 5u);
  EXPECT_EQ(helpFiles->EnumProblems(0, nullptr), E_POINTER);

  ComRef<IEnumUnknown> problems;
  ASSERT_EQ(helpFiles->EnumProblems(0, problems.Out()), S_OK);
  IUnknown* out[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so Next returns S_FALSE and the count tells how many slots
  // are filled. The newer problem comes first because problems are pushed in front of the list.
  EXPECT_EQ(problems->Next(3, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0], newer->Identity());
  EXPECT_EQ(out[1], older->Identity());
  // The list's, the enumerator's and ours.
  EXPECT_EQ(out[0]->AddRef(), 4u);
  // Two releases for this problem: one undoes the AddRef just made to read the count, the other
  // gives back the reference Next handed out.
  out[0]->Release();
  out[0]->Release();
  out[1]->Release();
  problems.Reset();
  // With the enumerator gone only the list's reference and this new one are left, so the
  // enumerator has dropped its own.
  EXPECT_EQ(newer->AddRef(), 2u);
  newer->Release();
  EXPECT_EQ(roots[0]->EnumProblems(0, problems.Out()), S_FALSE);
}

TEST_F(EngineFixture, PropertyNamesAreExactAndCaseCounts) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  BSTR upper = SysAllocString(L"Scan");
  BSTR lower = SysAllocString(L"scan");
  BSTR empty = SysAllocString(L"");
  // Six characters: the four of "Scan", a null and an x. The length must be given, since
  // SysAllocString would stop at the null and produce the plain name.
  BSTR embedded = SysAllocStringLen(L"Scan\0x", 6);
  // The first pass uses the engine, the second a root. The second again begins with S_FALSE for a
  // name the engine already has, so a root does not see the engine's properties.
  for (int pass = 0; pass < 2; ++pass) {
    auto set = [&](BSTR name, DWORD value) {
      return pass == 0 ? engine->SetProperty(name, value) : roots[0]->SetProperty(name, value);
    };
    auto get = [&](BSTR name, DWORD* value) {
      return pass == 0 ? engine->GetProperty(name, value) : roots[0]->GetProperty(name, value);
    };
    DWORD value = 77;
    EXPECT_EQ(get(upper, &value), S_FALSE);
    // A name that is not found leaves the caller's value untouched, so 77 survives.
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(set(upper, 1), S_OK);
    EXPECT_EQ(get(lower, &value), S_FALSE);
    EXPECT_EQ(get(embedded, &value), S_FALSE);  // the length counts too
    EXPECT_EQ(set(lower, 2), S_OK);
    EXPECT_EQ(set(upper, 3), S_OK);  // replaced in place
    EXPECT_EQ(get(upper, &value), S_OK);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(get(lower, &value), S_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(set(nullptr, 9), S_OK);  // a null name is the empty name
    EXPECT_EQ(get(empty, &value), S_OK);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(get(upper, nullptr), E_POINTER);
  }
  SysFreeString(upper);
  SysFreeString(lower);
  SysFreeString(empty);
  SysFreeString(embedded);
}

TEST_F(EngineFixture, DestroyingOneEngineUnloadsTheResourceModuleUnderAnother) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> first = NewEngine();
  ComRef<IVexRS> second = NewEngine();
  ASSERT_NE(ResourceModuleHandle(), nullptr);
  first.Reset();
  // The module handle is process-wide and is dropped with the first engine that goes, without
  // regard to the second one.
  EXPECT_EQ(ResourceModuleHandle(), nullptr);
  ComRef<IEnumUnknown> roots;
  // Without the resource module the engine makes no roots and leaves the out parameter empty. The
  // code is the same as for a null out parameter, so a caller cannot tell the two cases apart by
  // it.
  EXPECT_EQ(second->EnumRoots(0, roots.Out()), E_POINTER);
  EXPECT_FALSE(roots);
  EXPECT_EQ(LiveRootCount(), 0);
  EXPECT_EQ(second->EnumRoots(0, nullptr), E_POINTER);
}

TEST_F(EngineFixture, EngineAnswersIMarshalThroughTheAggregatedMarshaler) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();
  ComRef<IUnknown> marshal = engine.As<IUnknown>(IID_IMarshal);
  ASSERT_TRUE(marshal);
  ComRef<IUnknown> back = marshal.As<IUnknown>(IID_IUnknown);
  ComRef<IUnknown> identity = engine.As<IUnknown>(IID_IUnknown);
  // COM requires that IUnknown, asked for through any interface of an object, gives the same
  // pointer. A marshaler answering with its own IUnknown instead of the engine's would fail here.
  EXPECT_EQ(back.Get(), identity.Get());
  EXPECT_TRUE(engine.As<IConnectionPointContainer>(IID_IConnectionPointContainer));
  EXPECT_FALSE(engine.As<IVexRSRoot>(IID_IVexRSRoot));

  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  // Marshaling support belongs to the engine only; roots share just the connection points with it.
  EXPECT_FALSE(roots[0].As<IUnknown>(IID_IMarshal));
  EXPECT_TRUE(roots[0].As<IConnectionPointContainer>(IID_IConnectionPointContainer));
}

TEST_F(EngineFixture, CategoryItemsLiveWithTheRoots) {
  HV_USE_MACHINE("nt");
  // No item exists before there are roots.
  EXPECT_EQ(CategoryItem(1), nullptr);
  ComRef<IVexRS> engine = NewEngine();
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  const DWORD numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14};
  for (DWORD number : numbers) {
    ComRef<IVexRSCategoryItem> item;
    ASSERT_NE(CategoryItem(number), nullptr) << number;
    // CategoryItem lends its pointer, which is why nothing releases it here; the query gives the
    // test a reference of its own.
    ASSERT_EQ(CategoryItem(number)->QueryInterface(IID_IVexRSCategoryItem, item.OutVoid()), S_OK);
    DWORD got = 0;
    EXPECT_EQ(item->GetItemNumber(&got), S_OK);
    EXPECT_EQ(got, number);
  }
  EXPECT_EQ(CategoryItem(11), nullptr);
  EXPECT_EQ(CategoryItem(0), nullptr);

  ComRef<IVexRSItem> sound;
  ASSERT_EQ(CategoryItem(14)->QueryInterface(IID_IVexRSItem, sound.OutVoid()), S_OK);
  BSTR text = nullptr;
  EXPECT_EQ(sound->GetName(&text), S_OK);
  EXPECT_EQ(std::wstring(text), ResourceText(4031));
  SysFreeString(text);
  text = nullptr;
  EXPECT_EQ(sound->GetDetail(&text), S_OK);
  EXPECT_EQ(std::wstring(text), ResourceText(4029));
  SysFreeString(text);
  DWORD weight = 0;
  EXPECT_EQ(sound->GetWeight(&weight), E_NOTIMPL);

  // A text that does not exist: S_FALSE with an empty text.
  ComRef<IVexRSCategoryItem> own;
  ASSERT_EQ(sound->QueryInterface(IID_IVexRSCategoryItem, own.OutVoid()), S_OK);
  // Points the shared item at texts that do not exist while keeping its number, 14.
  own->Init(59999, 59998, 59997, 14);
  text = nullptr;
  EXPECT_EQ(sound->GetName(&text), S_FALSE);
  // A missing text gives an allocated, empty BSTR here, which must still be freed. A root without
  // texts differs: its GetName fails and leaves null.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  // The item is shared by the process, so its real texts are put back while the roots are alive.
  own->Init(4031, 4030, 4029, 14);
}

TEST_F(EngineFixture, ClassObjectEntryCodes) {
  HV_USE_MACHINE("nt");
  ComRef<IClassFactory> factory;
  ASSERT_EQ(GetClassObject(CLSID_CoVexRS, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(GetClassObject(CLSID_CoVexRS, IID_IClassFactory, nullptr), E_POINTER);
  // Starts from a non-null value, so that finding null afterwards proves the failing call cleared
  // it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetClassObject(IID_IVexRS, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  ComRef<IClassFactory> again;
  // The IUnknown pointer can be stored in an IClassFactory reference because the class object's
  // IUnknown is the start of its IClassFactory.
  ASSERT_EQ(GetClassObject(CLSID_CoVexRS, IID_IUnknown, again.OutVoid()), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(again.Get()), static_cast<IUnknown*>(factory.Get()));  // made once

  LONG locks = ModuleLockCount();
  CountedUnknown outer;
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ModuleLockCount(), locks);  // no engine was made
  // The outer object was never touched, so aggregation is refused before anything is made or
  // referenced.
  EXPECT_EQ(outer.refs.load(), 0u);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IVexRS, nullptr), E_POINTER);
  out = reinterpret_cast<void*>(1);
  // Here an engine is made first and then asked for an interface it lacks, so the unchanged lock
  // count below means that it was destroyed again.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IVexRSRoot, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ModuleLockCount(), locks);  // the engine that did not answer is gone
}

TEST_F(EngineFixture, SafeModeRefusesTheClassObject) {
  HV_USE_MACHINE("nt", /*safeMode=*/true);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetClassObject(CLSID_CoVexRS, IID_IClassFactory, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  // Safe mode is checked before the class and before the out parameter: an unknown class and a
  // null pointer both get E_FAIL instead of their usual codes.
  EXPECT_EQ(GetClassObject(IID_IVexRS, IID_IClassFactory, &out), E_FAIL);
  EXPECT_EQ(GetClassObject(CLSID_CoVexRS, IID_IClassFactory, nullptr), E_FAIL);
}

TEST_F(EngineFixture, CanUnloadOnlyWhenNothingLivesAndNoServerLock) {
  HV_USE_MACHINE("nt");
  ASSERT_EQ(CanUnloadNow(), S_OK);
  ComRef<IClassFactory> factory;
  ASSERT_EQ(GetClassObject(CLSID_CoVexRS, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_OK);  // the class object alone holds no lock

  ComRef<IVexRS> engine;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVexRS, engine.OutVoid()), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  ComRef<IEnumUnknown> roots;
  ASSERT_EQ(engine->EnumRoots(0, roots.Out()), S_OK);
  // Objects are released one at a time from here on, so that each S_FALSE can be put down to the
  // kind of object still alive.
  engine.Reset();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the enumerator and its roots
  IUnknown* root = nullptr;
  ASSERT_EQ(roots->Next(1, &root, nullptr), S_OK);
  roots.Reset();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // one root
  // Made before the root is released and put into no list, so the reset that follows the last root
  // does not take it away. The creation reference belongs to the test.
  RegistryProblem* problem = CreateProblem(kRootClasses, 0, kFixDeletion, 5, kSubKindOther, nullptr, 3);
  root->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // a problem
  CoVexRSSolution* solution = CoVexRSSolution::New(kSolutionDeletion, problem, 0);
  ASSERT_NE(solution, nullptr);
  solution->AddRef();
  // The solution is now the problem's only holder, so releasing the solution frees both and brings
  // the answer back to S_OK.
  problem->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // a solution (holding its problem)
  solution->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // A server lock blocks unloading by itself, with no object alive, until it is matched by an
  // unlock.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(EngineFixture, ScanProgressSendsStatusLinesAndRunningPercentages) {
  HV_USE_MACHINE("nt");
  ComRef<IVexRS> engine = NewEngine();  // loads the resource module
  std::vector<ComRef<IVexRSRoot>> roots = Roots(engine.Get());
  CoVexRSRoot* root = static_cast<CoVexRSRoot*>(roots[4].Get());
  RecordingSink* sink = Connect(roots[4].Get());
  std::atomic<bool> abort{false};
  // The context borrows the root's events and pause event, so the roots must outlive it. The
  // test's own abort flag stays false, so nothing is cut short.
  ScanContext context{root->Events(), abort, root->PauseEvent(), 0, root->Category()};
  const std::string start = Narrow(ResourceText(2006).c_str());
  const std::string item = Narrow(ResourceText(2056).c_str());
  // Guards the comparisons below: with the resource module missing, both sides could be empty and
  // agree.
  ASSERT_FALSE(start.empty());

  ScanProgress empty(context, 2006, 2056);
  empty.SendStart();
  empty.SetCount(0);
  // A count of 0 suppresses the status line as well as the percentage, which would otherwise
  // divide by zero.
  empty.ItemDone(L"ignored.hlp");  // nothing while the count is 0
  EXPECT_EQ(sink->Text(), "status \"" + start + "\"");

  sink->Clear();
  ScanProgress progress(context, 2006, 2056);
  progress.SetCount(3);
  progress.ItemDone(L"a.hlp");
  progress.ItemDone(L"b.hlp");
  progress.ItemDone(L"c.hlp");
  // The percentage is the number done times 100 over the count, cut to a whole number: 100/3 gives
  // 33, 200/3 gives 66 and 300/3 gives 100. Each item sends its status line before its percentage.
  EXPECT_EQ(sink->Text(), "status \"" + item + "a.hlp\"\nprogress 33\n"
                          "status \"" + item + "b.hlp\"\nprogress 66\n"
                          "status \"" + item + "c.hlp\"\nprogress 100");
}

}  // namespace
}  // namespace hv::test
