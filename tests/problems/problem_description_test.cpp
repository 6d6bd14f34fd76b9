// Problem descriptions: texts of a string-table module formatted with FormatMessage inserts.
#include <gtest/gtest.h>

#include <string>

#include "problems/registry_problem.h"
#ifndef _WIN32
#include "support/temp_machine.h"
#endif

using namespace hivora;

namespace {

#ifndef _WIN32

class Descriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string table = "HVSTRINGS 1\n";
    table += "720\tThe class %1 names the missing file %2.\n";
    table += "721\t%1 " + std::string(300, 'x') + " %2\n";
    table += "722\tEvery insert: %1 %2 %3 %4 %5 %6 %7 %8 %9 %10.\n";
    table += "723\tLeft out: [%3]\n";
    table += "724\tBeyond the ten: [%11] [%99]\n";
    machine_.File(L"C:\\Texts\\texts.loc", table);
    ASSERT_TRUE(machine_.Load());
    module_ = LoadLibraryExW(L"C:\\Texts\\texts.loc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::wstring Take(wchar_t* text) {
    std::wstring copy = text ? text : L"<none>";
    if (text) LocalFree(text);
    return copy;
  }
  hv::test::TempMachine machine_;
  HMODULE module_ = nullptr;
};

TEST_F(Descriptions, InsertsAreFormattedIntoTheText) {
  EXPECT_EQ(Take(FormatDescription(module_, 720, L"CLSID\\{A}", L"C:\\gone.dll")),
            L"The class CLSID\\{A} names the missing file C:\\gone.dll.");
  EXPECT_EQ(Take(FormatDescription(module_, 722, L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10")),
            L"Every insert: 1 2 3 4 5 6 7 8 9 10.");
  // An insert the caller leaves out reads as an empty text.
  EXPECT_EQ(Take(FormatDescription(module_, 723, L"a")), L"Left out: []");
  // A text naming an insert beyond the ten reads an empty text, never past the inserts.
  EXPECT_EQ(Take(FormatDescription(module_, 724, L"a")), L"Beyond the ten: [] []");
}

TEST_F(Descriptions, TheTextIsLoadedIntoTwoHundredFiftySixCharacters) {
  std::wstring text = Take(FormatDescription(module_, 721, L"start", L"end"));
  // 255 characters of the text survive the load: "%1 " and 252 of the x's; "%2" is cut off.
  EXPECT_EQ(text, L"start " + std::wstring(252, L'x'));
}

TEST_F(Descriptions, AMissingTextGivesNone) {
  EXPECT_EQ(FormatDescription(module_, 999, L"a", L"b"), nullptr);
  EXPECT_EQ(FormatDescription(nullptr, 720, L"a", L"b"), nullptr);
}

#endif

}  // namespace
