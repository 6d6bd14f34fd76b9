// The built resource files KvIntRes.loc (English beside the executables, German in 1031\):
// every text the component fetches exists in both languages, carries exactly the inserts its
// callers format into it, and fits the buffers it is loaded into.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/own_strings.h"
#include "hvplatform/win32.h"

namespace {

// The folder of the running executable, where the build puts the resource files.
std::wstring ExecutableFolder() {
  // If the name cannot be read, the length is 0 and the function returns an empty folder, as it
  // does for a path without a separator.
  wchar_t path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  std::wstring folder(path, length);
  size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The kind decides which percent signs a text may hold: none, exactly one %s, or numbered inserts
// only. A text with the wrong kind would be garbled or read arguments that were not passed.
enum class Kind {
  Plain,          // no insert: names, details, status lines
  Printf,         // one printf-style %s
  FormatMessage,  // FormatMessage inserts %1..%n
};

struct TextSpec {
  // Both ends belong to the range, so {721, 731} covers eleven ids and {713, 713} a single one.
  UINT first, last;  // a range of ids
  Kind kind;
  // An insert above this number would read an argument the caller does not supply. It can be
  // higher than the required ones: 950 may use up to %9 but must show only 1, 2, 3, 4, 8 and 9.
  int maxInsert;                // FormatMessage: highest insert passed
  std::set<int> required;       // FormatMessage: inserts the text must show
  bool loadedInto256;           // loaded by FormatDescription into 256 characters
};

// The contract between the texts and their callers, the same for both languages. When a caller
// passes another number of arguments or a new id comes into use, its row has to change with it,
// since ids outside these ranges are not checked for inserts.
std::vector<TextSpec> Specs() {
  const Kind P = Kind::Plain, S = Kind::Printf, F = Kind::FormatMessage;
  return {
      {107, 109, P, 0, {}, false},
      {126, 127, P, 0, {}, false},
      {503, 504, P, 0, {}, false},
      {508, 509, P, 0, {}, false},
      {512, 513, P, 0, {}, false},
      {521, 554, P, 0, {}, false},
      {4002, 4007, P, 0, {}, false},
      {4011, 4037, P, 0, {}, false},
      {700, 710, P, 0, {}, false},
      {713, 713, S, 0, {}, false},
      {750, 750, P, 0, {}, false},
      {720, 720, S, 0, {}, true},
      {721, 731, F, 2, {1, 2}, true},
      {732, 734, F, 3, {1, 2, 3}, true},
      {735, 735, F, 3, {1, 3}, true},  // %2, the value name, is always empty here
      {736, 736, F, 3, {1, 2, 3}, true},
      {738, 738, F, 3, {1, 2, 3}, true},
      {739, 739, S, 0, {}, true},
      {801, 801, P, 0, {}, false},
      {803, 803, P, 0, {}, false},
      {820, 820, F, 2, {1, 2}, false},
      {821, 822, P, 0, {}, false},
      {850, 850, S, 0, {}, false},
      {851, 853, P, 0, {}, false},
      {900, 901, F, 3, {1, 2, 3}, true},
      {902, 903, F, 2, {1, 2}, true},
      {950, 950, F, 9, {1, 2, 3, 4, 8, 9}, true},
      {951, 951, F, 2, {1, 2}, true},
      {952, 952, F, 3, {1, 2, 3}, true},
      {953, 953, F, 2, {1, 2}, true},
      {2000, 2012, P, 0, {}, false},
      {2050, 2062, P, 0, {}, false},
  };
}

struct Language {
  const wchar_t* folder;
  LANGID id;
};
const Language kLanguages[] = {{L"", 1033}, {L"1031\\", 1031}};

// Each test of this fixture runs once for every entry of kLanguages, with that language's file
// loaded directly as data, so the component's own choice of language plays no part.
class ResourceTextsTest : public testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    path_ = ExecutableFolder() + L"\\" + GetParam().folder + L"KvIntRes.loc";
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A failed assertion here skips the test body, but TearDown still runs, which is why it checks
    // module_ before freeing it.
    ASSERT_NE(module_, nullptr) << hv::ToUtf8(path_) << " error " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::wstring Text(UINT id) {
    // Far larger than the 256 characters of the tightest caller, so a text that is too long
    // arrives with its real length and fails the size check instead of being cut to fit unnoticed.
    wchar_t buffer[8192];
    int length = LoadStringW(module_, id, buffer, static_cast<int>(sizeof(buffer) / sizeof(buffer[0])));
    return length > 0 ? std::wstring(buffer, static_cast<size_t>(length)) : std::wstring();
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

// The % sequences of a text: FormatMessage insert numbers, or -1 for anything else.
std::vector<int> PercentSequences(const std::wstring& text, bool& insertFollowedByBang) {
  std::vector<int> found;
  insertFollowedByBang = false;
  // For "%12: %s" the first percent reads the digits and records 12, then the scan goes on at the
  // colon. The second has no digits, so it records -1 and the s is skipped. "%%" likewise counts
  // as one -1, because its second percent is stepped over.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    size_t j = i + 1;
    int number = 0;
    while (j < text.size() && text[j] >= L'0' && text[j] <= L'9') number = number * 10 + (text[j++] - L'0');
    found.push_back(j > i + 1 ? number : -1);
    // FormatMessage takes an exclamation mark directly after an insert number as the start of a
    // printf-style format, so "%1!" in ordinary prose would not print as written.
    if (j > i + 1 && j < text.size() && text[j] == L'!') insertFollowedByBang = true;
    i = j > i + 1 ? j - 1 : i + 1;
  }
  return found;
}

// The brackets keep the samples apart: "<1>" does not occur inside "<10>", so finding one proves
// that this very insert was used.
std::wstring Sample(int insert) { return L"<" + std::to_wstring(insert) + L">"; }

TEST_P(ResourceTextsTest, EveryTextExistsWithItsInsertsAndFitsItsBuffer) {
  for (const TextSpec& spec : Specs()) {
    for (UINT id = spec.first; id <= spec.last; ++id) {
      SCOPED_TRACE("id " + std::to_string(id));
      std::wstring text = Text(id);
      // A missing text ends the test for this language at once, since the checks below would say
      // nothing useful about an empty string. The trace names the id.
      ASSERT_FALSE(text.empty());
      if (spec.loadedInto256) {
        // Strictly less, because the terminator takes one place: at most 255 characters fit.
        EXPECT_LT(text.size(), 256u);
      }

      bool bang = false;
      std::vector<int> sequences = PercentSequences(text, bang);
      size_t printfS = 0;
      // Comparing i + 1 with the size keeps the look at the next character in range and also holds
      // for an empty text, where size() - 1 would wrap around.
      for (size_t i = 0; i + 1 < text.size(); ++i) printfS += (text[i] == L'%' && text[i + 1] == L's');
      switch (spec.kind) {
        case Kind::Plain:
          EXPECT_TRUE(sequences.empty());
          break;
        case Kind::Printf:
          // The two counts work together: one percent sequence in all, and one %s, so a text with
          // an additional %d or %1 fails.
          EXPECT_EQ(sequences.size(), 1u);
          EXPECT_EQ(printfS, 1u);
          break;
        case Kind::FormatMessage: {
          EXPECT_FALSE(bang);
          std::set<int> used;
          for (int n : sequences) {
            EXPECT_GE(n, 1) << "a % that is no insert";
            EXPECT_LE(n, spec.maxInsert);
            used.insert(n);
          }
          for (int n : spec.required) EXPECT_TRUE(used.count(n)) << "insert %" << n << " missing";

          // Formatted as FormatDescription does, every required insert shows up.
          std::vector<std::wstring> samples;
          // All ten samples exist before any pointer is taken. Growing the vector can move short
          // strings, which keep their characters inside the object, and would leave earlier
          // pointers dangling. Ten filled slots also give an insert above maxInsert, up to %10, a
          // valid string to read.
          for (int n = 1; n <= 10; ++n) samples.push_back(Sample(n));
          DWORD_PTR arguments[10];
          for (int n = 0; n < 10; ++n) arguments[n] = reinterpret_cast<DWORD_PTR>(samples[static_cast<size_t>(n)].c_str());
          wchar_t* formatted = nullptr;
          // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a new buffer's address in
          // formatted, hence the cast of a pointer to a pointer, and the caller must release it
          // with LocalFree. With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is the plain
          // array, not a real va_list.
          DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                            FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        text.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                                        reinterpret_cast<va_list*>(arguments));
          ASSERT_GT(length, 0u);
          std::wstring result(formatted, length);
          LocalFree(formatted);
          for (int n : spec.required) EXPECT_NE(result.find(Sample(n)), std::wstring::npos);
          // A percent sign left in the result would mean that a sequence was not replaced by its
          // sample.
          EXPECT_EQ(result.find(L'%'), std::wstring::npos);
          break;
        }
      }
    }
  }
}

TEST_P(ResourceTextsTest, ItemTextsOfStatusLinesLeadIntoTheName) {
  for (UINT id = 2050; id <= 2062; ++id) {
    std::wstring text = Text(id);
    ASSERT_GE(text.size(), 2u) << id;
    // The name of the item follows the text directly, so the separator has to be part of the
    // resource: "Checking help file: " ends in a colon and a space.
    EXPECT_EQ(text.substr(text.size() - 2), L": ") << id;
  }
}

TEST_P(ResourceTextsTest, UnknownIdGivesNothing) {
  wchar_t buffer[16] = L"x";
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module_, 60000, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(Languages, ResourceTextsTest, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language>& info) {
                           return info.param.id == 1031 ? std::string("German") : std::string("English");
                         });

// Guards against the same file being put in both places: every other check on the texts would pass
// if the German folder held a copy of the English one.
TEST(ResourceTexts, LanguagesDiffer) {
  std::wstring folder = ExecutableFolder();
  HMODULE english = LoadLibraryExW((folder + L"\\KvIntRes.loc").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HMODULE german = LoadLibraryExW((folder + L"\\1031\\KvIntRes.loc").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(english && german);
  wchar_t text[64];
  ASSERT_GT(LoadStringW(english, 2056, text, 64), 0);
  EXPECT_EQ(std::wstring(text), L"Checking help file: ");
  ASSERT_GT(LoadStringW(german, 2056, text, 64), 0);
  EXPECT_EQ(std::wstring(text), L"Hilfedatei wird gepr\u00fcft: ");
  // Cut to the buffer and terminated, as LoadStringW does.
  EXPECT_EQ(LoadStringW(english, 2056, text, 9), 8);
  EXPECT_EQ(std::wstring(text), L"Checking");
  FreeLibrary(english);
  FreeLibrary(german);
}

TEST(OwnStrings, TableOfTheComponent) {
  struct Case {
    UINT id;
    const wchar_t* text;
  } cases[] = {{100, L"Hivora"},          {101, L"CoVexRS Class"},          {103, L"CoVexRSRoot Class"},
               {105, L"EnumRoots Class"}, {110, L"IVexRSProblem Class"},    {112, L"CoVexRSSolution Class"},
               {113, L"Windows Registry Scanner"}, {114, L"Halcyon Upkeep"}, {118, L"1.0"},
               {123, L"REG_UNDO"},        {1500, L"InprocServer32"},        {1515, L"DefaultIcon"},
               {1516, L"End of CLSID test list"}};
  for (const Case& c : cases) {
    wchar_t buffer[64];
    // The returned length leaves out the terminator, so it equals the size of the expected string.
    EXPECT_EQ(hivora::LoadOwnString(c.id, buffer, 64), static_cast<int>(std::wstring(c.text).size())) << c.id;
    EXPECT_EQ(std::wstring(buffer), c.text);
  }
  const wchar_t* probes[] = {L"InprocServer32", L"LocalServer32", L"InprocHandler32", L"InprocServer",
                             L"LocalServer", L"InprocHandler", L"AutoConvertTo", L"TreatAs", L"AutoTreatAs",
                             L"DataFormats", L"RTFClassName", L"Ole1Class", L"ProxyStubCLSID32",
                             L"ProxyStubCLSID", L"InstalledVersion", L"DefaultIcon", L"End of CLSID test list"};
  // The 17 probe names have consecutive ids, 1500 to 1516, in exactly this order. Inserting a name
  // in the middle would shift the ids of those after it.
  for (UINT i = 0; i < 17; ++i) {
    wchar_t buffer[64];
    ASSERT_GT(hivora::LoadOwnString(1500 + i, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), probes[i]);
  }
  wchar_t buffer[8] = L"x";
  SetLastError(0);
  // Id 102 lies between two existing ids, 101 and 103, so this shows that a gap in the table gives
  // nothing rather than a neighbour's text.
  EXPECT_EQ(hivora::LoadOwnString(102, buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Eight places hold seven characters and the terminator, so "Windows Registry Scanner" is cut to
  // "Windows" and 7 is returned, not the full length.
  EXPECT_EQ(hivora::LoadOwnString(113, buffer, 8), 7);
  EXPECT_EQ(std::wstring(buffer), L"Windows");
}

}  // namespace
