// The problem as the host reads it: its four interfaces and the solutions it lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "problems/registry_problem.h"
#include "problems/solution.h"
#include "support/recording_sink.h"
#ifndef _WIN32
#include "support/temp_machine.h"
#endif

using namespace hivora;

namespace {

// Owns the one BSTR that a getter hands out and frees it at the end of the scope. operator& gives
// the raw address of the member without freeing what it holds, so each object takes the result of
// one call. str() turns a null into "<null>", which keeps a missing text apart from an empty one
// in the comparisons below.
class Bstr {
 public:
  ~Bstr() { SysFreeString(text_); }
  BSTR* operator&() { return &text_; }
  BSTR get() const { return text_; }
  std::wstring str() const { return text_ ? std::wstring(text_) : std::wstring(L"<null>"); }

 private:
  BSTR text_ = nullptr;
};

// Takes over the reference that CreateProblem returns with and does not add one of its own. The
// destructor gives it back even when an ASSERT leaves the test early. Tests that count references
// must reckon with this one.
struct ProblemRef {
  explicit ProblemRef(RegistryProblem* p) : problem(p) {}
  ~ProblemRef() {
    if (problem) problem->Release();
  }
  RegistryProblem* operator->() const { return problem; }
  RegistryProblem* problem;
};

// Gives each text field a different value, so a getter's result shows which field it read: data is
// the path under C:\Old, while target is the one with %SystemRoot%. The level is 3 and there is no
// category item, which the tests of those two rely on.
RegistryProblem* MakeProblem(DWORD category, DWORD subKind, DWORD type = 15, DWORD root = kRootClasses) {
  RegistryProblem* problem = CreateProblem(root, 0, type, category, subKind, nullptr, 3);
  SetProblemTexts(problem, L"app.exe", L" /run", L"A\\B", L"what happened", L"Server", L"C:\\Old\\app.exe",
                  L"%SystemRoot%\\app.exe");
  return problem;
}

// The interface returned carries a reference that the caller must release. A failed query is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
template <class I>
I* Query(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

TEST(ProblemObject, AnswersItsInterfacesAsOneObject) {
  ProblemRef problem(MakeProblem(5, 5));
  IUnknown* identity = problem->Identity();
  // COM identity: asking any interface of an object for IUnknown has to give the same pointer each
  // time. The results are held as IUnknown whatever identifier was asked for, which works because
  // every COM interface begins with the IUnknown slots and only those are called here.
  for (const IID* iid : {&IID_IVexRSProblem, &IID_IVexRSItem, &IID_IVexRSFileInfo, &IID_IVexRSFileInfoOld,
                         &IID_IVexRSRegInfo, &IID_IConnectionPointContainer, &IID_IUnknown}) {
    IUnknown* out = Query<IUnknown>(identity, *iid);
    ASSERT_NE(out, nullptr);
    IUnknown* back = Query<IUnknown>(out, IID_IUnknown);
    EXPECT_EQ(back, identity);
    back->Release();
    out->Release();
  }
  IVexRSFileInfo* current = Query<IVexRSFileInfo>(identity, IID_IVexRSFileInfo);
  IVexRSFileInfo* old = Query<IVexRSFileInfo>(identity, IID_IVexRSFileInfoOld);
  EXPECT_EQ(current, old);  // one interface answers both identifiers
  current->Release();
  old->Release();
  // Starts as a non-null value, so the null checked below must have been written by the failing
  // query.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(identity->QueryInterface(IID_IVexRSSolution, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// A problem makes its connection point when first asked; a sink connected to it is held until
// it is disconnected or the problem goes.
TEST(ProblemObject, ConnectionPointServesSinksAndReleasesThemWithTheProblem) {
  // Held as a plain pointer and not in a ProblemRef, because the problem has to go in the middle
  // of the test, with the sink looked at afterwards.
  RegistryProblem* problem = MakeProblem(5, 5);
  IConnectionPointContainer* container =
      Query<IConnectionPointContainer>(problem->Identity(), IID_IConnectionPointContainer);
  // A missing out pointer is reported as such; an identifier other than that of the events
  // interface is answered with CONNECT_E_NOCONNECTION.
  EXPECT_EQ(container->FindConnectionPoint(IID_IVexRSEvents, nullptr), E_POINTER);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IVexRSProblem, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(IID_IVexRSEvents, &point), S_OK);
  IConnectionPoint* again = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(IID_IVexRSEvents, &again), S_OK);
  EXPECT_EQ(again, point);  // made once
  again->Release();

  // Each sink starts with one reference, the test's own, and Advise adds the point's. The counts
  // below follow from that: 1 + 1 = 2 while connected, and 1 after the disconnection.
  hv::test::RecordingSink* kept = hv::test::RecordingSink::Create();
  hv::test::RecordingSink* dropped = hv::test::RecordingSink::Create();
  DWORD keptCookie = 0, droppedCookie = 0;
  ASSERT_EQ(point->Advise(kept, &keptCookie), S_OK);
  ASSERT_EQ(point->Advise(dropped, &droppedCookie), S_OK);
  EXPECT_NE(keptCookie, droppedCookie);
  EXPECT_EQ(point->Unadvise(droppedCookie), S_OK);
  // A cookie serves for one disconnection. Using it again is an error and must not release the
  // sink a second time, or the count checked next would be wrong.
  EXPECT_EQ(point->Unadvise(droppedCookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(dropped->Release(), 0u);  // the point gave its reference back

  // The test gives up its references to the point and the container first, so that the problem's
  // own release is what ends the connection.
  point->Release();
  container->Release();
  // AddRef followed by Release leaves the count as it was and returns it.
  kept->AddRef();
  EXPECT_EQ(kept->Release(), 2u);  // the caller's and the point's
  problem->Release();
  EXPECT_EQ(kept->Release(), 0u);  // the problem's going released the point's
}

TEST(ProblemObject, UnimplementedSlotsAndNullOutPointers) {
  ProblemRef problem(MakeProblem(5, 5));
  void* out = nullptr;
  EXPECT_EQ(problem->Reserved3(1, 2), E_NOTIMPL);
  // Reserved5 is overloaded, and the cast picks the version that takes an out pointer. That
  // version checks the pointer before it answers E_NOTIMPL, so null and non-null give different
  // results.
  EXPECT_EQ(problem->Reserved5(static_cast<void**>(nullptr)), E_POINTER);
  EXPECT_EQ(problem->Reserved5(&out), E_NOTIMPL);
  EXPECT_EQ(problem->Reserved4(1), E_NOTIMPL);
  EXPECT_EQ(problem->Reserved5(1, 2, 3), E_NOTIMPL);
  DWORD weight = 7;
  EXPECT_EQ(problem->GetWeight(&weight), E_NOTIMPL);
  EXPECT_EQ(problem->get_Status(nullptr), E_POINTER);
  EXPECT_EQ(problem->get_Level(nullptr), E_POINTER);
  EXPECT_EQ(problem->get_File(nullptr), E_POINTER);
  EXPECT_EQ(problem->get_Key(nullptr), E_POINTER);
  EXPECT_EQ(problem->get_ValueName(nullptr), E_POINTER);
  EXPECT_EQ(problem->get_CategoryItem(nullptr), E_POINTER);
  EXPECT_EQ(problem->GetName(nullptr), E_POINTER);
  EXPECT_EQ(problem->GetDescription(nullptr), E_POINTER);
  EXPECT_EQ(problem->EnumSolutions(0, nullptr), E_POINTER);
}

TEST(ProblemObject, StatusLevelAndDescription) {
  ProblemRef problem(MakeProblem(5, 5));
  DWORD value = 0;
  EXPECT_EQ(problem->get_Status(&value), S_OK);
  EXPECT_EQ(value, 1u);
  // The status is stored as given: 9 replaces the initial 1 and is read back unchanged. The level
  // behaves alike, starting from the 3 passed by MakeProblem.
  EXPECT_EQ(problem->put_Status(9), S_OK);
  EXPECT_EQ(problem->get_Status(&value), S_OK);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(problem->get_Level(&value), S_OK);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(problem->put_Level(2), S_OK);
  EXPECT_EQ(problem->get_Level(&value), S_OK);
  EXPECT_EQ(value, 2u);
  Bstr description;
  EXPECT_EQ(problem->GetDescription(&description), S_OK);
  EXPECT_EQ(description.str(), L"what happened");
  // A name of a category above 11 is nothing.
  ProblemRef uncategorised(MakeProblem(12, 5));
  Bstr name;
  // S_FALSE counts as success for the SUCCEEDED macro, so a caller has to look at the text for
  // null as well.
  EXPECT_EQ(uncategorised->GetName(&name), S_FALSE);
  EXPECT_EQ(name.get(), nullptr);
}

// Category 0 is decided by the subkind: 0 expands the target, 2 and 3 give it as stored, 1 and 4
// are E_UNEXPECTED, 5 and 6 are E_FAIL. The categories tried from 1 to 11 give the stored target,
// and 12 and 13 fail. On failure the out text is null.
TEST(ProblemObject, GetFileFollowsCategoryAndSubKind) {
#ifndef _WIN32
  hv::test::TempMachine machine;
  // Fixes the variable, so that the expanded path is known in advance. On Windows the real
  // environment is asked instead, since its value differs between machines.
  machine.Ini("environment", "SystemRoot", "C:\\Windows");
  ASSERT_TRUE(machine.Load());
  const std::wstring expanded = L"C:\\Windows\\app.exe";
#else
  wchar_t buffer[1280];
  ASSERT_GT(ExpandEnvironmentStringsW(L"%SystemRoot%\\app.exe", buffer, 1280), 0u);
  const std::wstring expanded = buffer;
#endif
  const std::wstring stored = L"%SystemRoot%\\app.exe";
  struct Case {
    DWORD category;
    DWORD subKind;
    HRESULT result;
    std::wstring file;
  } cases[] = {
      {0, 0, S_OK, expanded},  {0, 1, E_UNEXPECTED, L"<null>"}, {0, 2, S_OK, stored}, {0, 3, S_OK, stored},
      {0, 4, E_UNEXPECTED, L"<null>"}, {0, 5, E_FAIL, L"<null>"}, {0, 6, E_FAIL, L"<null>"},
      {1, 5, S_OK, stored},    {1, 0, S_OK, stored},  {7, 5, S_OK, stored}, {11, 5, S_OK, stored},
      {12, 5, E_FAIL, L"<null>"}, {13, 0, E_FAIL, L"<null>"},
  };
  for (const Case& c : cases) {
    ProblemRef problem(MakeProblem(c.category, c.subKind));
    Bstr file;
    EXPECT_EQ(problem->get_File(&file), c.result) << c.category << "/" << c.subKind;
    EXPECT_EQ(file.str(), c.file) << c.category << "/" << c.subKind;
  }
  // A target whose expansion does not fit in 1279 characters is handed out as stored.
  ProblemRef problem(MakeProblem(0, 0));
  // With SystemRoot as C:\Windows, the expanded prefix "C:\Windows\" has 11 characters, so the
  // whole comes to 11 + 1270 = 1281, two more than the 1279 that fit. The call still succeeds, but
  // with the variable unexpanded.
  std::wstring longTarget = L"%SystemRoot%\\" + std::wstring(1270, L'x');
  SetProblemTexts(problem.problem, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, longTarget.c_str());
  Bstr file;
  EXPECT_EQ(problem->get_File(&file), S_OK);
  EXPECT_EQ(file.str(), longTarget);
}

TEST(ProblemObject, KeyAndValueName) {
  // The full key is put together from the name of the root, a backslash and the key path:
  // HKEY_CURRENT_USER and A\B give HKEY_CURRENT_USER\A\B.
  ProblemRef problem(MakeProblem(7, 5, 15, kRootCurrentUser));
  Bstr key;
  EXPECT_EQ(problem->get_Key(&key), S_OK);
  EXPECT_EQ(key.str(), L"HKEY_CURRENT_USER\\A\\B");
  Bstr name;
  EXPECT_EQ(problem->get_ValueName(&name), S_OK);
  EXPECT_EQ(name.str(), L"Server");
  // The key follows the key path as it is now.
  SetProblemTexts(problem.problem, nullptr, nullptr, L"A", nullptr, L"", nullptr, nullptr);
  Bstr shorter;
  EXPECT_EQ(problem->get_Key(&shorter), S_OK);
  EXPECT_EQ(shorter.str(), L"HKEY_CURRENT_USER\\A");
  // The registry's default value has an empty name. It is handed out as an empty string with S_OK
  // and not as null, which would read "<null>" here.
  Bstr defaultValue;
  EXPECT_EQ(problem->get_ValueName(&defaultValue), S_OK);
  EXPECT_EQ(defaultValue.str(), L"");
}

TEST(ProblemObject, CategoryItem) {
  ProblemRef problem(MakeProblem(5, 5));
  // A non-null start shows that the getter clears the pointer when the problem has no item.
  IUnknown* item = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(problem->get_CategoryItem(&item), E_UNEXPECTED);
  EXPECT_EQ(item, nullptr);

  ProblemRef first(MakeProblem(1, 5));
  ProblemRef second(MakeProblem(2, 5));
  EXPECT_EQ(problem->put_CategoryItem(first->Identity()), S_OK);
  EXPECT_EQ(problem->put_CategoryItem(nullptr), E_POINTER);  // the old item stays
  // The getter adds a reference for its caller, hence the Release below. Without it the count of 1
  // expected for the first item would not come out.
  EXPECT_EQ(problem->get_CategoryItem(&item), S_OK);
  EXPECT_EQ(item, first->Identity());
  item->Release();
  EXPECT_EQ(problem->put_CategoryItem(second->Identity()), S_OK);  // releases the first
  // After the replacement only the ProblemRef holds the first item, giving 1. The second is held
  // by its ProblemRef and by the problem, giving 2.
  first->AddRef();
  EXPECT_EQ(first->Release(), 1u);
  second->AddRef();
  EXPECT_EQ(second->Release(), 2u);
}

TEST(ProblemObject, PropertiesAreNamedExactly) {
  ProblemRef problem(MakeProblem(5, 5));
  BSTR name = SysAllocString(L"Mark");
  BSTR otherCase = SysAllocString(L"mark");
  // 77 is a marker: a property that is not found gives S_FALSE and leaves the caller's value
  // alone. Names are compared with case, so "mark" does not find "Mark".
  DWORD value = 77;
  EXPECT_EQ(problem->GetProperty(name, &value), S_FALSE);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(problem->SetProperty(name, 5), S_OK);
  EXPECT_EQ(problem->GetProperty(name, &value), S_OK);
  EXPECT_EQ(value, 5u);
  value = 77;
  EXPECT_EQ(problem->GetProperty(otherCase, &value), S_FALSE);
  EXPECT_EQ(value, 77u);
  SysFreeString(name);
  SysFreeString(otherCase);
}

// ---- solutions ----

struct Listed {
  DWORD kind;   // 0 for an object the host added
  DWORD index;  // candidate index of a repair
  // For comparing addresses only: ListSolutions has already released its reference, so the object
  // may be gone unless something else holds it.
  IUnknown* object;
};

// Walks the enumeration one element at a time and notes kind and candidate index. On the way it
// checks that each built-in solution points back to the problem and that the delete property is
// there, with value 1, exactly on deletions. When there is nothing to list, the enumerator must
// have been set to null.
std::vector<Listed> ListSolutions(RegistryProblem* problem, HRESULT* result) {
  std::vector<Listed> listed;
  IEnumUnknown* solutions = reinterpret_cast<IEnumUnknown*>(1);
  *result = problem->EnumSolutions(0, &solutions);
  if (*result != S_OK) {
    EXPECT_EQ(solutions, nullptr);
    return listed;
  }
  IUnknown* element = nullptr;
  ULONG fetched = 0;
  while (solutions->Next(1, &element, &fetched) == S_OK) {
    IVexRSSolution* solution = nullptr;
    Listed entry{0, 0, element};
    // An object added by the host that does not answer IVexRSSolution keeps kind 0. The cast below
    // relies on the solutions met in these tests being CoVexRSSolution objects.
    if (element->QueryInterface(IID_IVexRSSolution, reinterpret_cast<void**>(&solution)) == S_OK) {
      auto* ours = static_cast<CoVexRSSolution*>(solution);
      entry.kind = ours->Kind();
      entry.index = ours->CandidateIndex();
      EXPECT_EQ(ours->Problem(), problem);
      BSTR name = SysAllocString(kPropertyDeleteSolution);
      DWORD value = 0;
      EXPECT_EQ(solution->GetProperty(name, &value), entry.kind == kSolutionDeletion ? S_OK : S_FALSE);
      if (entry.kind == kSolutionDeletion) {
        EXPECT_EQ(value, 1u);
      }
      SysFreeString(name);
      solution->Release();
    }
    listed.push_back(entry);
    element->Release();
  }
  solutions->Release();
  return listed;
}

// A property that was never set gives S_FALSE and so reads as no.
bool UserInteractionRequired(RegistryProblem* problem) {
  BSTR name = SysAllocString(kPropertyUserInteraction);
  DWORD value = 0;
  HRESULT hr = problem->GetProperty(name, &value);
  SysFreeString(name);
  return hr == S_OK && value == 1;
}

// Kind 8 is the deletion and kind 2 a repair. Type 9 offers the deletion alone, however many
// candidates there are; types 13 and 15 put one repair per candidate before it, so three
// candidates give 2, 2, 2, 8.
TEST(ProblemSolutions, RepairsPerCandidateNewestFirstThenTheDeletion) {
  struct Case {
    DWORD type;
    int candidates;
    std::vector<DWORD> kinds;
  } cases[] = {
      {9, 0, {8}},  {9, 1, {8}},  {9, 3, {8}},
      {13, 0, {8}}, {13, 1, {2, 8}}, {13, 3, {2, 2, 2, 8}},
      {15, 0, {8}}, {15, 1, {2, 8}}, {15, 3, {2, 2, 2, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.candidates << " candidates");
    ProblemRef problem(MakeProblem(5, 5, c.type));
    ProblemList list;
    list.PushFront(problem.problem);
    // The list takes over a reference without adding one, and its destructor releases it. This
    // second reference is what the ProblemRef gives back later.
    problem->AddRef();
    const wchar_t* paths[] = {L"D:\\first\\app.exe", L"E:\\second\\app.exe", L"F:\\third\\app.exe"};
    for (int i = 0; i < c.candidates; ++i) AddCandidate(list, L"APP.EXE", paths[i]);
    HRESULT result = E_FAIL;
    std::vector<Listed> listed = ListSolutions(problem.problem, &result);
    EXPECT_EQ(result, S_OK);
    std::vector<DWORD> kinds;
    for (const Listed& entry : listed) kinds.push_back(entry.kind);
    EXPECT_EQ(kinds, c.kinds);
    // Leaves out the last entry, the deletion. Writing i + 1 < size() also avoids the wrap that
    // size() - 1 would have on an empty list.
    for (size_t i = 0; i + 1 < listed.size(); ++i) EXPECT_EQ(listed[i].index, i);
    // One candidate can be applied without asking; with two or more, somebody has to choose.
    EXPECT_EQ(UserInteractionRequired(problem.problem), c.candidates > 1);
  }
}

TEST(ProblemSolutions, RepairsNameTheirCandidatesNewestFirst) {
  ProblemRef problem(MakeProblem(6, 5, 15));
  ProblemList list;
  problem->AddRef();
  list.PushFront(problem.problem);
  AddCandidate(list, L"app.exe", L"D:\\older.exe");
  AddCandidate(list, L"app.exe", L"E:\\newer.exe");
  IEnumUnknown* solutions = nullptr;
  ASSERT_EQ(problem->EnumSolutions(0, &solutions), S_OK);
  IUnknown* elements[3] = {};
  ULONG fetched = 0;
  // Two candidates and the deletion make exactly three elements, so the full request succeeds with
  // S_OK.
  EXPECT_EQ(solutions->Next(3, elements, &fetched), S_OK);
  ASSERT_EQ(fetched, 3u);
  auto path = [&](int i) {
    IVexRSSolution* solution = nullptr;
    elements[i]->QueryInterface(IID_IVexRSSolution, reinterpret_cast<void**>(&solution));
    // The path is copied before the solution is released.
    std::wstring text = static_cast<CoVexRSSolution*>(solution)->CandidatePath();
    solution->Release();
    return text;
  };
  EXPECT_EQ(path(0), L"E:\\newer.exe");
  EXPECT_EQ(path(1), L"D:\\older.exe");
  EXPECT_EQ(path(2), L"");  // the deletion names no candidate
  for (IUnknown* element : elements) element->Release();
  solutions->Release();
}

TEST(ProblemSolutions, AddedSolutionsFollowTheBuiltInOnesAsOftenAsAdded) {
  // Type 9 keeps the built-in part to the deletion alone, so the list is 1 + 2 = 3 long. Adding
  // the same object twice lists it twice.
  ProblemRef problem(MakeProblem(5, 5, 9));
  ProblemRef addedObject(MakeProblem(1, 5));  // any component object may be added
  EXPECT_EQ(problem->AddSolution(nullptr), E_POINTER);
  EXPECT_EQ(problem->AddSolution(addedObject->Identity()), S_OK);
  EXPECT_EQ(problem->AddSolution(addedObject->Identity()), S_OK);
  ASSERT_EQ(problem->AddedSolutions().size(), 2u);
  HRESULT result = E_FAIL;
  std::vector<Listed> listed = ListSolutions(problem.problem, &result);
  EXPECT_EQ(result, S_OK);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].kind, kSolutionDeletion);
  EXPECT_EQ(listed[1].object, addedObject->Identity());
  EXPECT_EQ(listed[2].object, addedObject->Identity());
}

TEST(ProblemSolutions, ATypeWithoutFixesListsNothing) {
  ProblemRef problem(MakeProblem(5, 5, kFixNavigation));
  HRESULT result = E_FAIL;
  std::vector<Listed> listed = ListSolutions(problem.problem, &result);
  // With neither built-in nor added solutions the answer is S_FALSE and no enumerator.
  EXPECT_EQ(result, S_FALSE);
  EXPECT_TRUE(listed.empty());
}

TEST(ProblemSolutions, ASolutionKeepsItsProblemUsable) {
  RegistryProblem* problem = MakeProblem(6, 5, 15);
  IEnumUnknown* solutions = nullptr;
  ASSERT_EQ(problem->EnumSolutions(0, &solutions), S_OK);
  IUnknown* element = nullptr;
  // The fetched count may be null when a single element is asked for.
  ASSERT_EQ(solutions->Next(1, &element, nullptr), S_OK);
  solutions->Release();
  // From here the solution's own reference is what keeps the problem alive; the enumerator is
  // already gone.
  problem->Release();  // the host lets go of the problem first
  IVexRSSolution* solution = nullptr;
  ASSERT_EQ(element->QueryInterface(IID_IVexRSSolution, reinterpret_cast<void**>(&solution)), S_OK);
  EXPECT_EQ(static_cast<CoVexRSSolution*>(solution)->Problem()->category, 6u);
  DWORD status = 0;
  EXPECT_EQ(solution->get_Status(&status), S_OK);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(solution->put_Status(4), S_OK);
  EXPECT_EQ(solution->get_Status(&status), S_OK);
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(solution->get_Status(nullptr), E_POINTER);
  EXPECT_EQ(solution->Apply(0), E_UNEXPECTED);  // its key does not exist
  solution->Release();
  element->Release();
}

}  // namespace
