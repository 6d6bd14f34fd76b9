/*
 * Feeds hand-made roots and problems to the JSON and text reports and checks what comes out.
 * Sample fills a RecordSource, and Json and Text run a writer over it and join the pieces it
 * emits. JSON is parsed back and checked field by field, while text is searched for the fragments
 * that matter. Problem ids follow the engine's order from 1; the JSON report keeps that order, and
 * the text report turns it round and groups by key, so ids there need not be in sequence.
 */
#include <gtest/gtest.h>

#include <map>

#include "json_reader.h"
#include "report.h"

namespace hivora::host {
namespace {

using hv::test::JsonValue;
using hv::test::ParseJson;

// Problems as records, handed out as the session hands out the component's objects: the
// engine's order is newest first, so the walk (registry) order is the reverse.
class RecordSource final : public ProblemSource {
 public:
  // The two lists run in parallel: problems[r] belongs to roots[r], so a root without problems
  // still needs its empty list.
  std::vector<RootRecord> roots;
  std::vector<std::vector<ProblemRecord>> problems;  // per root, in the engine's order

  const std::vector<RootRecord>& Roots() const override { return roots; }
  void VisitProblems(const std::function<void(size_t, ProblemRecord&)>& visit) override {
    uint32_t id = 0;
    for (size_t r = 0; r < problems.size(); ++r) {
      // Each record is copied, so the visitor may change what it gets without altering the source.
      // Ids restart at 1 on every visit and run on across the roots, so a second report over the
      // same source shows the same ids.
      for (ProblemRecord copy : problems[r]) {
        copy.id = ++id;
        copy.category = roots[r].category;
        visit(r, copy);
      }
    }
  }
  std::vector<ProblemRef> GroupedProblems(size_t rootIndex, uint32_t firstId) override {
    std::vector<ProblemRef> refs;
    const auto& list = problems[rootIndex];
    // Counts down from the last index to 0 and does nothing for an empty list; testing before the
    // decrement keeps the unsigned index from wrapping inside the loop.
    for (size_t i = list.size(); i-- > 0;) {
      ProblemRef ref;
      ref.keyHash = KeyHash(list[i].key);
      // The id still reflects the engine's position: with four problems and firstId 1 the refs are
      // made in the order 4, 3, 2, 1.
      ref.id = firstId + static_cast<uint32_t>(i);
      refs.push_back(std::move(ref));
    }
    GroupByKey(refs);
    // Read needs this number to turn an id back into an index, so GroupedProblems must have run
    // for a root before its refs are read. With firstId 3, id 4 is index 1.
    firstIds[rootIndex] = firstId;
    return refs;
  }
  ProblemRecord Read(const ProblemRef& ref, size_t rootIndex) override {
    ProblemRecord copy = problems[rootIndex][ref.id - firstIds[rootIndex]];
    copy.id = ref.id;
    copy.category = roots[rootIndex].category;
    return copy;
  }
  std::map<size_t, uint32_t> firstIds;
};

const wchar_t* const kHelp = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help";

// Builds three roots that differ in state: Classes has no scanner, Help files was scanned and has
// two problems, and Startup was not selected. The tests change the copy they get, mostly the
// problem list at index 1.
RecordSource Sample() {
  RecordSource source;
  RootRecord classes{0, L"Classes", L"COM", 0};
  classes.scanned = false;
  RootRecord help{5, L"Help files", L"Help \"files\"", 1};
  help.scanned = true;
  RootRecord startup{6, L"Startup", L"Run", 1};
  startup.selected = false;
  source.roots = {classes, help, startup};
  ProblemRecord problem;
  problem.key = kHelp;
  problem.value = L"gone.hlp";
  problem.file = L"C:\\windows\\Help\\gone.hlp";
  problem.name = L"Help file";
  problem.description = L"The help file is missing.\nline two";
  problem.detail = L"detail";
  // The three solutions cover a repair with path and version, a deletion, and one that is neither
  // and carries no path.
  SolutionRecord repair{L"Use the file found at D:\\gone.hlp", L"Change the entry", false, L"D:\\gone.hlp", L"1.2"};
  problem.solutions = {repair, {L"Remove the entry", L"Deletes the value", true, {}, {}}, {L"Added", L"", false, {}, {}}};
  std::vector<ProblemRecord> helpProblems{problem};
  // The record is used again for a second problem under the same key, this time with an empty
  // value name, no file and no solutions. The first one is already copied into the list and stays
  // as it was.
  problem.value.clear();
  problem.file.reset();
  problem.solutions.clear();
  helpProblems.push_back(problem);
  source.problems = {{}, helpProblems, {}};
  return source;
}

std::string Json(RecordSource& source, bool complete = true) {
  std::string text;
  WriteScanJson(source, "dll", ScanSummary{complete}, [&](std::string_view bytes) { text.append(bytes); });
  return text;
}

// A width of 0 means that descriptions are not broken to fit, which lets most tests search for
// whole lines.
std::string Text(RecordSource& source, size_t columns = 0, bool complete = true) {
  std::string text;
  WriteScanText(source, TextStyle{columns, false}, ScanSummary{complete},
                [&](std::string_view bytes) { text.append(bytes); });
  return text;
}

TEST(Report, ScanJsonHoldsEveryField) {
  RecordSource source = Sample();
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(Json(source), json, error)) << error;
  EXPECT_EQ(json["schema"].number, kJsonSchemaVersion);
  EXPECT_EQ(json["activation"].text, "dll");
  ASSERT_EQ(json["roots"].size(), 3u);
  EXPECT_EQ(json["roots"][1]["category"].number, 5);
  // The quotation marks must come back unchanged, so they have to be escaped on the way out.
  EXPECT_EQ(json["roots"][1]["description"].text, "Help \"files\"");
  EXPECT_TRUE(json["roots"][1]["scanned"].boolean);
  EXPECT_FALSE(json["roots"][0]["scanner"].boolean);
  EXPECT_FALSE(json["roots"][2]["selected"].boolean);
  ASSERT_EQ(json["problems"].size(), 2u);
  const JsonValue& first = json["problems"][0];
  EXPECT_EQ(first["id"].number, 1);
  EXPECT_EQ(first["category"].number, 5);
  EXPECT_EQ(first["key"].text, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help");
  EXPECT_EQ(first["value"].text, "gone.hlp");
  EXPECT_EQ(first["file"].text, "C:\\windows\\Help\\gone.hlp");
  EXPECT_EQ(first["description"].text, "The help file is missing.\nline two");
  EXPECT_EQ(first["detail"].text, "detail");
  ASSERT_EQ(first["solutions"].size(), 3u);
  EXPECT_FALSE(first["solutions"][0]["delete"].boolean);
  EXPECT_EQ(first["solutions"][0]["path"].text, "D:\\gone.hlp");
  EXPECT_EQ(first["solutions"][0]["version"].text, "1.2");
  EXPECT_TRUE(first["solutions"][1]["delete"].boolean);
  EXPECT_TRUE(first["solutions"][1]["path"].IsNull());
  EXPECT_TRUE(first["solutions"][1]["version"].IsNull());  // absent
  EXPECT_FALSE(first["solutions"][2]["delete"].boolean);
  const JsonValue& second = json["problems"][1];
  EXPECT_EQ(second["id"].number, 2);
  EXPECT_TRUE(second["file"].IsNull());
  EXPECT_EQ(second["solutions"].size(), 0u);
  // Counts only for what was checked; the category without a scanner is named, not counted.
  EXPECT_EQ(json["counts"]["5"].number, 2);
  // Has is needed here, because reading a missing count would give a null value whose number is 0
  // and look like a count of zero.
  EXPECT_FALSE(json["counts"].Has("0"));
  ASSERT_EQ(json["scanned"].size(), 1u);
  EXPECT_EQ(json["scanned"][0].number, 5);
  ASSERT_EQ(json["unavailable"].size(), 1u);
  EXPECT_EQ(json["unavailable"][0].number, 0);
  EXPECT_TRUE(json["complete"].boolean);
  // The same source and the same json are used again: the walk numbers its problems afresh and
  // ParseJson clears the old tree first.
  ASSERT_TRUE(ParseJson(Json(source, false), json, error)) << error;
  EXPECT_FALSE(json["complete"].boolean);
}

TEST(Report, ScanJsonIsStreamedInPieces) {
  RecordSource source = Sample();
  ProblemRecord many = source.problems[1][0];
  many.description.assign(2000, L'x');
  // 200 descriptions of 2000 characters make at least 400,000 bytes. With each piece below 80 KiB,
  // that is 81,920 bytes, at least five pieces are needed, so a writer that builds the whole text
  // first would fail.
  source.problems[1].assign(200, many);
  std::vector<size_t> pieces;
  std::string text;
  WriteScanJson(source, "dll", ScanSummary{}, [&](std::string_view bytes) {
    pieces.push_back(bytes.size());
    text.append(bytes);
  });
  EXPECT_GT(pieces.size(), 3u);
  for (size_t size : pieces) EXPECT_LT(size, 80u * 1024);
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(text, json, error)) << error;
  EXPECT_EQ(json["problems"].size(), 200u);
  // The last id equals the number of problems, so none was lost or numbered twice between pieces.
  EXPECT_EQ(json["problems"][199]["id"].number, 200);
}

TEST(Report, RootsJsonHasNoProblems) {
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(RootsJson(Sample().roots, "com"), json, error)) << error;
  EXPECT_EQ(json["activation"].text, "com");
  EXPECT_EQ(json["roots"].size(), 3u);
  EXPECT_FALSE(json["roots"][2]["selected"].boolean);
  // The member itself must be absent; an empty list of problems would read as a scan that found
  // nothing.
  EXPECT_FALSE(json.Has("problems"));
}

TEST(Report, TextCountsCheckedCategoriesAndMarksUncheckedOnes) {
  RecordSource source = Sample();
  std::string text = Text(source);
  EXPECT_NE(text.find("[5] Help files: 2 problems\n"), std::string::npos) << text;
  EXPECT_NE(text.find("value:       gone.hlp"), std::string::npos);
  // The second problem has an empty value name, which is how the registry marks a key's default
  // value.
  EXPECT_NE(text.find("value:       (default)"), std::string::npos);
  EXPECT_NE(text.find("file:        C:\\windows\\Help\\gone.hlp"), std::string::npos);
  EXPECT_NE(text.find("solutions:   Use the file found at D:\\gone.hlp (file version: 1.2)\n"
                      "                     Remove the entry\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("solutions:   none"), std::string::npos);
  EXPECT_NE(text.find("category  0      -  Classes  (no scanner in this build: not checked)\n"), std::string::npos)
      << text;
  // A category that was not checked shows a dash; a 0 would claim that it was checked and found in
  // order.
  EXPECT_EQ(text.find("category  0      0"), std::string::npos) << text;
  EXPECT_NE(text.find("category  5      2  Help files\n"), std::string::npos);
  EXPECT_EQ(text.find("Startup"), std::string::npos);  // not chosen, nothing found
  EXPECT_NE(text.find("2 problems found\n"), std::string::npos);
  EXPECT_NE(Text(source, 0, false).find("2 problems found before the scan was interrupted\n"), std::string::npos);
}

// The engine hands out the newest problem first; the report shows the walk's order with each
// key once, its problems together, even where the walk came back to a key.
TEST(Report, TextGroupsProblemsByKeyInRegistryOrder) {
  RecordSource source = Sample();
  // Only key and value are filled in, as the test is about order and grouping.
  auto problem = [](const wchar_t* key, const wchar_t* value) {
    ProblemRecord record;
    record.key = key;
    record.value = value;
    return record;
  };
  // Walk order: A/a1, B/b1, a/a2 (the same key, other case), C/c1; the engine's order reversed.
  source.problems[1] = {problem(L"HKLM\\C", L"c1"), problem(L"HKLM\\a", L"a2"), problem(L"HKLM\\B", L"b1"),
                        problem(L"HKLM\\A", L"a1")};
  std::string text = Text(source);
  // In the engine's order c1 is 1, a2 is 2, b1 is 3 and a1 is 4. The walk's order is therefore 4,
  // 3, 2, 1, and moving a2 up to the key it shares with a1 gives 4, 2, 3, 1.
  size_t a = text.find("  HKLM\\A\n");
  size_t a1 = text.find("#4  value:       a1");
  size_t a2 = text.find("#2  value:       a2");
  size_t b = text.find("  HKLM\\B\n");
  size_t b1 = text.find("#3  value:       b1");
  size_t c1 = text.find("#1  value:       c1");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(a2, std::string::npos) << text;
  EXPECT_LT(a, a1);
  EXPECT_LT(a1, a2);
  EXPECT_LT(a2, b);
  EXPECT_LT(b, b1);
  EXPECT_LT(b1, c1);
  // Key names compare ignoring the case of A to Z: one key line for both spellings.
  EXPECT_EQ(text.find("  HKLM\\a\n"), std::string::npos) << text;
  // Searching on from just behind the first hit would find a second heading for the same key.
  EXPECT_EQ(text.find("  HKLM\\A\n", a + 1), std::string::npos) << text;
}

TEST(Report, DescriptionsAreBrokenToTheTerminalWidth) {
  RecordSource source = Sample();
  source.problems[1].resize(1);
  source.problems[1][0].description = L"The help file gone.hlp cannot be found at C:\\windows\\Help\\gone.hlp now.\nSecond";
  // The first line ends after "found" at 38 characters, since " at" would make 41. The line break
  // inside the description starts a line of its own, indented like the rest.
  std::string text = Text(source, 62);  // room for 40 characters after the field name
  const std::string indent(21, ' ');
  EXPECT_NE(text.find("        description: The help file gone.hlp cannot be found\n" + indent +
                      "at C:\\windows\\Help\\gone.hlp now.\n" + indent + "Second\n"),
            std::string::npos)
      << text;
  EXPECT_NE(Text(source, 0).find("cannot be found at"), std::string::npos);
}

TEST(Report, TextNeverCarriesControlOrDirectionCharactersToTheTerminal) {
  RecordSource source = Sample();
  // The literal is split after 0x0007 and 0x009b because a hex escape takes in every hex digit
  // that follows, and the letters d and e are hex digits.
  source.problems[1][0].description = L"a\x1b[2Jb\tc\x0007" L"d\x009b" L"e\nnext";
  source.problems[1][0].value = L"evil\x202Egnp.exe\x2066x\x2069";
  std::string text = Text(source);
  // Control characters become U+FFFD, the tab a blank, and the line break a new indented line.
  EXPECT_NE(text.find("description: a\xEF\xBF\xBD[2Jb c\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e\n" + std::string(21, ' ') + "next\n"),
            std::string::npos)
      << text;
  // Direction characters are spelled out rather than replaced, so a reader can see that the name
  // holds them and where.
  EXPECT_NE(text.find("value:       evil<U+202E>gnp.exe<U+2066>x<U+2069>\n"), std::string::npos) << text;
  // The cast matters where char is signed: bytes of UTF-8 sequences would be negative there and
  // fail the comparison with 0x20.
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);  // U+202E itself
}

}  // namespace
}  // namespace hivora::host
