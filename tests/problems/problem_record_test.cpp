/*
 * Tests problem records and the linked lists that own them, largely by reading reference counts
 * and positions. A record from CreateProblem starts with one reference; putting it into a list
 * hands that reference over, and clearing or destroying the list gives it back. Texts and
 * candidates are then set on the records and read from their fields. The query for living scan
 * roots is shared by the whole process and decides whether a list's destructor releases anything,
 * so the test that sets it must reset it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module_lock.h"
#include "problems/problem_list.h"
#include "problems/registry_problem.h"

using namespace hivora;

namespace {

// Returns a problem with one reference, which a following PushFront takes over; otherwise the test
// must release it. Without a file name the texts stay absent, and with one the other texts are set
// to empty.
RegistryProblem* NewProblem(DWORD category, const wchar_t* fileName = nullptr) {
  RegistryProblem* problem = CreateProblem(kRootLocalMachine, 1, 15, category, kSubKindOther, nullptr, 3);
  if (problem && fileName) SetProblemTexts(problem, fileName, L"", L"", L"", L"", L"", L"");
  return problem;
}

// Reads the list by position, so it also checks that Count and At agree. The pointers are borrowed
// and last only as long as the list or the caller holds the problems.
std::vector<RegistryProblem*> InOrder(const ProblemList& list) {
  std::vector<RegistryProblem*> problems;
  for (DWORD i = 0; i < list.Count(); ++i) problems.push_back(list.At(i));
  return problems;
}

// References held on `problem` besides the caller's own.
ULONG OtherRefs(RegistryProblem* problem) {
  // Release returns the count that remains, and one is taken off for the caller: a problem held by
  // the caller and a list goes 2, 3, 2 and gives 1. The caller must hold a reference, or this
  // Release would destroy the problem.
  problem->AddRef();
  return problem->Release() - 1;
}

TEST(ProblemRecord, NewRecordHoldsTheInitialValues) {
  RegistryProblem* problem = RegistryProblem::New();
  ASSERT_NE(problem, nullptr);
  // New returns a record with no references, unlike CreateProblem, so the first one has to be
  // added here before Release can end it.
  problem->AddRef();
  EXPECT_EQ(problem->status, 1u);
  EXPECT_EQ(problem->level, 3u);
  EXPECT_EQ(problem->category, 12u);
  EXPECT_EQ(problem->subKind, 5u);
  EXPECT_EQ(problem->type, 1u);
  EXPECT_EQ(problem->rootKey, 0u);
  EXPECT_TRUE(problem->fileName.IsAbsent());
  EXPECT_TRUE(problem->target.IsAbsent());
  EXPECT_EQ(problem->CategoryItem(), nullptr);
  EXPECT_TRUE(problem->dependents.IsEmpty());
  EXPECT_EQ(problem->Release(), 0u);
}

TEST(ProblemRecord, CreateProblemStoresItsArgumentsAndReferencesTheItem) {
  RegistryProblem* item = RegistryProblem::New();  // any component object serves as the item
  item->AddRef();
  // Taken after the item exists, so that the difference below is the one lock held by the new
  // problem.
  LONG locksBefore = ModuleLockCount();
  IUnknown* itemUnknown = item->Identity();
  RegistryProblem* problem = CreateProblem(kRootCurrentUser, 1, 13, 7, 5, itemUnknown, 4);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(ModuleLockCount(), locksBefore + 1);
  EXPECT_EQ(problem->rootKey, kRootCurrentUser);
  EXPECT_EQ(problem->valueFlag, 1u);
  EXPECT_EQ(problem->type, 13u);
  EXPECT_EQ(problem->category, 7u);
  EXPECT_EQ(problem->subKind, 5u);
  EXPECT_EQ(problem->level, 4u);
  EXPECT_EQ(problem->CategoryItem(), itemUnknown);
  EXPECT_EQ(OtherRefs(item), 1u);  // the problem's
  EXPECT_EQ(problem->Release(), 0u);
  // Destroying the problem gave back its reference to the item, and the item itself lives on.
  EXPECT_EQ(OtherRefs(item), 0u);
  EXPECT_EQ(ModuleLockCount(), locksBefore);
  item->Release();
}

TEST(ProblemRecord, SetProblemTextsReplacesOnlyTheTextsGiven) {
  RegistryProblem* problem = NewProblem(5);
  SetProblemTexts(problem, L"a.hlp", L" /x", L"Key\\Path", L"described", L"", L"C:\\a.hlp", L"C:\\a.hlp");
  // A null leaves a text as it was, while an empty string replaces it. So the file name, key path
  // and value name change here, and the other four keep what the first call gave them.
  SetProblemTexts(problem, L"b.hlp", nullptr, L"", nullptr, L"name", nullptr, nullptr);
  EXPECT_STREQ(problem->fileName.Get(), L"b.hlp");
  EXPECT_STREQ(problem->arguments.Get(), L" /x");
  EXPECT_STREQ(problem->keyPath.Get(), L"");
  EXPECT_FALSE(problem->keyPath.IsAbsent());  // empty is not absent
  EXPECT_STREQ(problem->description.Get(), L"described");
  EXPECT_STREQ(problem->valueName.Get(), L"name");
  EXPECT_STREQ(problem->data.Get(), L"C:\\a.hlp");
  EXPECT_STREQ(problem->target.Get(), L"C:\\a.hlp");
  problem->Release();
}

TEST(ProblemRecord, RootKeyNames) {
  struct Case {
    DWORD root;
    const wchar_t* name;
  } cases[] = {{kRootClasses, L"HKEY_CLASSES_ROOT"},
               {kRootCurrentUser, L"HKEY_CURRENT_USER"},
               {kRootLocalMachine, L"HKEY_LOCAL_MACHINE"},
               {0, L"untouched"},
               {0x80000003, L"untouched"}};
  for (const Case& c : cases) {
    RegistryProblem* problem = CreateProblem(c.root, 0, 9, 0, 0, nullptr, 3);
    // The marker text shows that a root without a known name writes nothing into the buffer.
    wchar_t buffer[32] = L"untouched";
    EXPECT_EQ(GetRootKeyName(problem, buffer, 32), c.root != 0 && c.root != 0x80000003);
    EXPECT_STREQ(buffer, c.name);
    problem->Release();
  }
  RegistryProblem* problem = CreateProblem(kRootLocalMachine, 0, 9, 0, 0, nullptr, 3);
  wchar_t small[18] = L"untouched";  // one short of "HKEY_LOCAL_MACHINE" and its terminator
  // The name has 18 characters and needs 19 with its terminator. It is refused as a whole and not
  // cut short, since a shortened root would name a different key.
  EXPECT_FALSE(GetRootKeyName(problem, small, 18));
  EXPECT_STREQ(small, L"untouched");
  problem->Release();
  EXPECT_EQ(RootKeyHandle(kRootClasses), HKEY_CLASSES_ROOT);
  EXPECT_EQ(RootKeyHandle(kRootLocalMachine), HKEY_LOCAL_MACHINE);
}

TEST(ProblemRecord, AddCandidateMatchesFileNamesOfTheGivenListOnly) {
  ProblemList list;
  RegistryProblem* first = NewProblem(5, L"Help.HLP");
  RegistryProblem* second = NewProblem(6, L"help.hlp");
  RegistryProblem* other = NewProblem(5, L"other.hlp");
  RegistryProblem* dependent = NewProblem(5, L"help.hlp");
  // Has a matching file name on purpose, so that its count of 0 below can only come from not being
  // visited.
  first->dependents.PushFront(dependent);
  list.PushFront(first);
  list.PushFront(second);
  list.PushFront(other);

  AddCandidate(list, L"HELP.hlp", L"D:\\Found\\help.hlp");
  AddCandidate(list, L"help.hlp", L"E:\\help.hlp");
  AddCandidate(list, L"help.hlp", L"E:\\help.hlp");  // the same path again counts again
  // Both spellings match, as case is ignored. candidateCount goes up with each call, to 3, while
  // candidatesFound stays at 1 however many are added.
  for (RegistryProblem* problem : {first, second}) {
    EXPECT_EQ(problem->candidateCount, 3u);
    EXPECT_EQ(problem->candidatesFound, 1u);
    ASSERT_EQ(problem->candidates.Count(), 3u);
    EXPECT_STREQ(problem->candidates.At(0)->Text(), L"E:\\help.hlp");  // newest in front
    EXPECT_STREQ(problem->candidates.At(2)->Text(), L"D:\\Found\\help.hlp");
  }
  EXPECT_EQ(other->candidateCount, 0u);
  EXPECT_EQ(other->candidatesFound, 0u);
  EXPECT_EQ(dependent->candidateCount, 0u);  // dependents are not walked
}

TEST(ProblemList, PushFrontAppendAndPositions) {
  ProblemList list;
  EXPECT_EQ(list.PushFront(nullptr), 0);
  RegistryProblem* a = NewProblem(1);
  RegistryProblem* b = NewProblem(2);
  RegistryProblem* c = NewProblem(1);
  EXPECT_EQ(list.PushFront(a), 1);
  EXPECT_EQ(list.Tail(), a);
  EXPECT_EQ(list.PushFront(b), 1);
  EXPECT_EQ(InOrder(list), (std::vector<RegistryProblem*>{b, a}));
  // With two problems in the list the last position is 1, so 2 is already past the end and gives
  // null.
  EXPECT_EQ(list.At(2), nullptr);

  ProblemList source;
  EXPECT_EQ(list.Append(source), 0);  // empty source
  // Joining a list's tail to its own head would close it into a ring, so this is refused and the
  // list stays as it is.
  EXPECT_EQ(list.Append(list), 0);    // itself
  source.PushFront(c);
  // The problems move together with their references. The source has to end up empty, or both
  // lists would release the same problems.
  EXPECT_EQ(list.Append(source), 1);
  EXPECT_EQ(InOrder(list), (std::vector<RegistryProblem*>{b, a, c}));
  EXPECT_EQ(list.Tail(), c);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.Head(), nullptr);
  EXPECT_EQ(source.Tail(), nullptr);

  ProblemList empty;
  EXPECT_EQ(empty.Append(list), 1);  // into an empty list
  EXPECT_EQ(InOrder(empty), (std::vector<RegistryProblem*>{b, a, c}));
  EXPECT_EQ(empty.Tail(), c);

  // The order is b, a, c with categories 2, 1, 1, so category 1 counts two and copies a before c.
  EXPECT_EQ(empty.CountInCategory(1), 2u);
  EXPECT_EQ(empty.CountInCategory(3), 0u);
  RegistryProblem* copied[3] = {};
  EXPECT_EQ(empty.CopyInCategory(copied, 3, 1), 2u);
  EXPECT_EQ(copied[0], a);
  EXPECT_EQ(copied[1], c);
  EXPECT_EQ(empty.CopyInCategory(copied, 1, 1), 1u);  // never beyond the room given
}

TEST(ProblemList, ClearReleasesOneReferenceEachAndUnlinks) {
  ProblemList list;
  RegistryProblem* kept = NewProblem(1);
  kept->AddRef();  // a client's reference
  list.PushFront(kept);
  list.PushFront(NewProblem(1));
  list.PushFront(NewProblem(1));
  // The two unnamed problems go with the list's reference. The kept one loses its link too, so it
  // does not point at a neighbour that no longer exists.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(OtherRefs(kept), 0u);
  EXPECT_EQ(kept->next, nullptr);
  kept->Release();
}

TEST(ProblemList, DestructorLeavesProblemsAloneWhileARootLives) {
  // Static, because a lambda without captures can read it.
  static bool rootAlive = false;
  SetScanRootsAliveQuery([] { return rootAlive; });
  RegistryProblem* problem = NewProblem(3);
  // Two references now: one for the test to look through and one for the first list to take over.
  problem->AddRef();
  rootAlive = true;
  { ProblemList list; list.PushFront(problem); }
  EXPECT_EQ(OtherRefs(problem), 1u);  // the list's reference stays with the problem
  // Drops the test's own reference. The one left behind by the first list is then taken over by
  // the second, whose destructor releases it, so the problem is not to be used after that.
  problem->Release();
  rootAlive = false;
  { ProblemList list; list.PushFront(problem); }  // now released by the destructor
  // Lists in other tests count on their destructor releasing, so the query must not stay set.
  // Without a query no root counts as alive.
  SetScanRootsAliveQuery(nullptr);
  EXPECT_FALSE(AnyScanRootAlive());
}

TEST(ProblemList, DependentsAreReleasedWithTheirProblem) {
  RegistryProblem* parent = NewProblem(0);
  RegistryProblem* dependent = NewProblem(0);
  // Keeps the dependent alive past its parent, so that its count can still be read: 2 before the
  // parent goes, 1 after.
  dependent->AddRef();
  parent->dependents.PushFront(dependent);
  parent->Release();
  EXPECT_EQ(OtherRefs(dependent), 0u);
  dependent->Release();
}

}  // namespace
