// Texts of problems and solutions, from the component's resource module.
#include <gtest/gtest.h>

#include <string>

#include "core/resource_module.h"
#include "problems/registry_problem.h"
#include "problems/solution.h"
#ifndef _WIN32
#include "support/pe_image_builder.h"
#include "support/temp_machine.h"
#endif

using namespace hivora;

namespace {

#ifndef _WIN32

// Checks the names, descriptions, details and error results that registry problems and their
// solutions give, mostly against texts read by id from the same resource module, so the tests hold
// no wording of their own. The fixture builds a machine with one versioned and one unversioned
// file and loads the texts. Problem() then makes a problem of a chosen category, and Solutions()
// turns found paths into its solution objects. Problems, solutions and returned strings belong to
// the test, which has to release them.
std::wstring Resource(UINT id) {
  wchar_t text[8192];
  return LoadResourceText(id, text, 8192) > 0 ? std::wstring(text) : std::wstring();
}

// Takes ownership: the BSTR is freed here, so the caller's pointer is dead afterwards and can be
// reused for the next call. A null becomes "<null>", which keeps it distinct from an empty text.
std::wstring Take(BSTR text) {
  std::wstring copy = text ? text : L"<null>";
  SysFreeString(text);
  return copy;
}

bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

class ProblemTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    hv::test::VersionInfo info;
    // The language and code page pair has to spell the name of the string table below: 0x0409 and
    // 0x04B0 give "040904b0".
    info.translations = {{0x0409, 0x04B0}};
    info.tables = {{u"040904b0", {{u"FileVersion", u"7.1.2"}}}};
    machine_.File(L"C:\\Found\\app.exe",
                  hv::test::MakePeImage({{16, 1, 0x0409, hv::test::MakeVersionResource(info)}}));
    // Plain text instead of a PE image, so there is no version resource to read. This is the file
    // behind the "N/A" case.
    machine_.File(L"C:\\Found\\plain.exe", "no version");
    ASSERT_TRUE(machine_.Load());
    ASSERT_TRUE(Load_MUI_Resource());
  }
  void TearDown() override { Free_MUI_Resource(); }

  // The caller owns the returned reference and must release it.
  RegistryProblem* Problem(DWORD category, DWORD type = 15) {
    RegistryProblem* problem = CreateProblem(kRootLocalMachine, 1, type, category, 5, nullptr, 3);
    // The arguments start with a space because they are joined directly to a path: "app.exe" and "
    // /quiet" give "app.exe /quiet".
    SetProblemTexts(problem, L"app.exe", L" /quiet", L"Software\\Vendor", L"described", L"Run", L"C:\\Old\\app.exe",
                    L"C:\\Old\\app.exe");
    return problem;
  }

  // The solutions of `problem` after `found` were added as candidates, oldest first.
  std::vector<CoVexRSSolution*> Solutions(RegistryProblem* problem, std::initializer_list<const wchar_t*> found) {
    ProblemList list;
    // This reference is for the list. The caller keeps its own and still releases it at the end of
    // the test.
    problem->AddRef();
    list.PushFront(problem);
    for (const wchar_t* path : found) AddCandidate(list, L"app.exe", path);
    std::vector<CoVexRSSolution*> solutions;
    IEnumUnknown* enumerator = nullptr;
    // An empty result makes the caller's size assertion fail before it indexes the vector.
    if (problem->EnumSolutions(0, &enumerator) != S_OK) return solutions;
    IUnknown* element = nullptr;
    while (enumerator->Next(1, &element, nullptr) == S_OK) {
      IVexRSSolution* solution = nullptr;
      // QueryInterface adds a reference of its own, so the element can be released at once. The
      // new reference passes to the vector, and the caller releases it.
      element->QueryInterface(IID_IVexRSSolution, reinterpret_cast<void**>(&solution));
      element->Release();
      solutions.push_back(static_cast<CoVexRSSolution*>(solution));
    }
    enumerator->Release();
    return solutions;
  }

  hv::test::TempMachine machine_;
};

TEST_F(ProblemTexts, NamesFollowTheCategory) {
  // Indexed by category, with ids running downwards: category 1 has 710 and category 11 has 700.
  // Entry 0 is only a filler, as category 0 is checked apart.
  const UINT names[12] = {0, 710, 709, 708, 707, 706, 705, 704, 703, 702, 701, 700};
  for (DWORD category = 1; category <= 11; ++category) {
    RegistryProblem* problem = Problem(category);
    BSTR name = nullptr;
    EXPECT_EQ(problem->GetName(&name), S_OK);
    EXPECT_EQ(Take(name), Resource(names[category])) << category;
    BSTR detail = nullptr;
    EXPECT_EQ(problem->GetDetail(&detail), S_OK);
    EXPECT_EQ(Take(detail), Resource(750));
    problem->Release();
  }
  // Category 0 formats the key path into text 713.
  RegistryProblem* problem = Problem(0);
  BSTR name = nullptr;
  EXPECT_EQ(problem->GetName(&name), S_OK);
  std::wstring text = Take(name);
  EXPECT_TRUE(Has(text, L"Software\\Vendor")) << text;
  EXPECT_EQ(text, hv::FormatToString(Resource(713).c_str(), L"Software\\Vendor"));
  problem->Release();
}

TEST_F(ProblemTexts, SolutionTextsByKind) {
  RegistryProblem* problem = Problem(6);
  std::vector<CoVexRSSolution*> solutions = Solutions(problem, {L"C:\\Found\\plain.exe", L"C:\\Found\\app.exe"});
  // Two candidates and the deletion. Candidates come newest first, so app.exe, added last, is at
  // 0, plain.exe at 1 and the deletion at 2.
  ASSERT_EQ(solutions.size(), 3u);
  BSTR text = nullptr;
  // The newest candidate's repair: its path and the file's version.
  EXPECT_EQ(solutions[0]->GetName(&text), S_OK);
  EXPECT_EQ(Take(text), hv::FormatToString(Resource(850).c_str(), L"C:\\Found\\app.exe"));
  EXPECT_EQ(solutions[0]->GetDescription(&text), S_OK);
  std::wstring description = Take(text);
  EXPECT_TRUE(Has(description, L"C:\\Found\\app.exe")) << description;
  EXPECT_TRUE(Has(description, L"7.1.2")) << description;
  // For this category the description leaves the arguments out, unlike the driver category 4
  // below.
  EXPECT_FALSE(Has(description, L"/quiet")) << description;
  EXPECT_EQ(solutions[0]->GetDetail(&text), S_OK);
  EXPECT_EQ(Take(text), description);
  // A candidate without version information shows "N/A".
  EXPECT_EQ(solutions[1]->GetDetail(&text), S_OK);
  std::wstring older = Take(text);
  EXPECT_TRUE(Has(older, L"C:\\Found\\plain.exe")) << older;
  EXPECT_TRUE(Has(older, L"N/A")) << older;
  // The deletion.
  EXPECT_EQ(solutions[2]->GetName(&text), S_OK);
  EXPECT_EQ(Take(text), Resource(853));
  EXPECT_EQ(solutions[2]->GetDescription(&text), S_OK);
  EXPECT_EQ(Take(text), Resource(822));
  EXPECT_EQ(solutions[2]->GetDetail(&text), S_OK);
  EXPECT_EQ(Take(text), Resource(801));
  DWORD weight = 0;
  EXPECT_EQ(solutions[2]->GetWeight(&weight), E_NOTIMPL);
  for (CoVexRSSolution* solution : solutions) solution->Release();
  problem->Release();
}

TEST_F(ProblemTexts, ADriverRepairShowsTheShortPathWithItsArguments) {
  RegistryProblem* problem = Problem(4);
  std::vector<CoVexRSSolution*> solutions = Solutions(problem, {L"C:\\Found\\app.exe"});
  ASSERT_EQ(solutions.size(), 2u);
  wchar_t shortPath[1280];
  // The expected short path comes from the system call, so the test holds whatever short form the
  // machine gives. A result of 0 means failure.
  ASSERT_GT(GetShortPathNameW(L"C:\\Found\\app.exe", shortPath, 1280), 0u);
  BSTR text = nullptr;
  EXPECT_EQ(solutions[0]->GetDescription(&text), S_OK);
  std::wstring description = Take(text);
  EXPECT_TRUE(Has(description, std::wstring(shortPath) + L" /quiet")) << description;
  EXPECT_TRUE(Has(description, L"7.1.2")) << description;
  EXPECT_EQ(solutions[0]->GetDetail(&text), S_OK);
  std::wstring detail = Take(text);
  EXPECT_FALSE(Has(detail, L"/quiet")) << detail;
  for (CoVexRSSolution* solution : solutions) solution->Release();
  problem->Release();
}

TEST_F(ProblemTexts, AMissingTextGivesTheLastErrorAsResult) {
  Free_MUI_Resource();
  RegistryProblem* problem = Problem(5);
  // A non-null start value shows that GetDetail itself writes the null on failure. It is never
  // dereferenced.
  BSTR text = reinterpret_cast<BSTR>(1);
  HRESULT hr = problem->GetDetail(&text);
  EXPECT_TRUE(FAILED(hr));
  // A Win32 error wrapped as HRESULT has 0x8007 in its high word and the error code in its low
  // word, so code 1814 would give 0x80070716. Only the high word is fixed here.
  EXPECT_EQ(static_cast<DWORD>(hr) & 0xFFFF0000u, 0x80070000u);
  EXPECT_EQ(text, nullptr);
  problem->Release();
}

#endif

}  // namespace
