#include <gtest/gtest.h>

#include "json_reader.h"
#include "report.h"

namespace hivora::host {
namespace {

using hv::test::JsonValue;
using hv::test::ParseJson;

ScanResult SampleResult() {
  ScanResult result;
  result.roots = {{0, L"Classes", L"COM", true}, {5, L"Help files", L"Help \"files\"", true},
                  {6, L"Startup", L"Run", false}};
  ProblemRecord problem;
  problem.category = 5;
  problem.key = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help";
  problem.value = L"gone.hlp";
  problem.file = L"C:\\windows\\Help\\gone.hlp";
  problem.name = L"Help file";
  problem.description = L"The help file is missing.\nline two";
  problem.detail = L"detail";
  problem.solutions = {{L"Remove the entry", L"Deletes the value", true}, {L"Added", L"", false}};
  result.problems.push_back(problem);
  problem.value.clear();
  problem.file.reset();
  problem.solutions.clear();
  result.problems.push_back(problem);
  return result;
}

TEST(Report, ScanJsonHoldsEveryField) {
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(ScanJson(SampleResult(), "dll"), json, error)) << error;
  EXPECT_EQ(json["activation"].text, "dll");
  ASSERT_EQ(json["roots"].size(), 3u);
  EXPECT_EQ(json["roots"][1]["category"].number, 5);
  EXPECT_EQ(json["roots"][1]["description"].text, "Help \"files\"");
  ASSERT_EQ(json["problems"].size(), 2u);
  const JsonValue& first = json["problems"][0];
  EXPECT_EQ(first["category"].number, 5);
  EXPECT_EQ(first["key"].text, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help");
  EXPECT_EQ(first["value"].text, "gone.hlp");
  EXPECT_EQ(first["file"].text, "C:\\windows\\Help\\gone.hlp");
  EXPECT_EQ(first["description"].text, "The help file is missing.\nline two");
  EXPECT_EQ(first["detail"].text, "detail");
  ASSERT_EQ(first["solutions"].size(), 2u);
  EXPECT_TRUE(first["solutions"][0]["delete"].boolean);
  EXPECT_EQ(first["solutions"][1]["delete"].kind, JsonValue::Kind::Bool);
  EXPECT_FALSE(first["solutions"][1]["delete"].boolean);
  const JsonValue& second = json["problems"][1];
  EXPECT_EQ(second["value"].text, "");
  EXPECT_TRUE(second.Has("file"));
  EXPECT_TRUE(second["file"].IsNull());
  EXPECT_EQ(second["solutions"].size(), 0u);
}

TEST(Report, RootsJsonHasNoProblems) {
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(RootsJson(SampleResult().roots, "com"), json, error)) << error;
  EXPECT_EQ(json["activation"].text, "com");
  EXPECT_EQ(json["roots"].size(), 3u);
  EXPECT_FALSE(json.Has("problems"));
}

TEST(Report, TextGroupsByRootAndCountsScannedCategories) {
  std::string text = ScanText(SampleResult());
  EXPECT_NE(text.find("[5] Help files: 2 problems\n"), std::string::npos) << text;
  EXPECT_NE(text.find("value:       gone.hlp"), std::string::npos);
  EXPECT_NE(text.find("value:       (default)"), std::string::npos);
  EXPECT_NE(text.find("file:        C:\\windows\\Help\\gone.hlp"), std::string::npos);
  EXPECT_NE(text.find("solutions:   Remove the entry (removes the entry)"), std::string::npos);
  EXPECT_NE(text.find("solutions:   none"), std::string::npos);
  EXPECT_NE(text.find("category  0      0  Classes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("category  5      2  Help files\n"), std::string::npos);
  EXPECT_EQ(text.find("Startup"), std::string::npos);  // not scanned, nothing found
  EXPECT_NE(text.find("2 problems found\n"), std::string::npos);
}

TEST(Report, DescriptionsAreBrokenToTheTerminalWidth) {
  ScanResult result = SampleResult();
  result.problems.resize(1);
  result.problems[0].description = L"The help file gone.hlp cannot be found at C:\\windows\\Help\\gone.hlp now.\nSecond";
  std::string text = ScanText(result, 60);  // room for 40 characters after the field name
  const std::string indent(19, ' ');
  EXPECT_NE(text.find("      description: The help file gone.hlp cannot be found\n" + indent +
                      "at C:\\windows\\Help\\gone.hlp now.\n" + indent + "Second\n"),
            std::string::npos)
      << text;
  EXPECT_NE(ScanText(result, 0).find("cannot be found at"), std::string::npos);
}

TEST(Report, TextNeverCarriesControlCharactersToTheTerminal) {
  ScanResult result = SampleResult();
  result.problems[0].description = L"a\x1b[2Jb\tc\x0007" L"d\x009b" L"e\nnext";
  std::string text = ScanText(result);
  EXPECT_NE(text.find("description: a\xEF\xBF\xBD[2Jb c\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e\n" + std::string(19, ' ') + "next\n"),
            std::string::npos)
      << text;
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

}  // namespace
}  // namespace hivora::host
