// The differential test's comparison must fail when the two reports differ on the machine's
// own entries, and only then: a checker that always agrees would prove nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_runner.h"

namespace hv::test {
namespace {

// Runs the comparison tool as a separate process over small machine directories written for the
// purpose, and judges it by exit code and printed text. Problem and Report assemble the JSON
// reports by joining text, so two reports differ just where a case wants them to. In the
// comparison, exit code 0 stands for agreement, 1 for a difference and 2 for a report that cannot
// be used. The export test reads back the two files the tool writes and checks which of them each
// registry value landed in.
const std::string kTool = HV_E2E_TOOL_PATH;

// Binary mode hands the bytes back unaltered, which the UTF-16 export and the exact line
// comparison need. A file that cannot be opened gives an empty string, so a missing output shows
// up as a failed expectation.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `value` goes into the JSON unescaped, so it must hold no quote or backslash. The doubled
// backslashes of the raw string are JSON escapes: for "a.hlp" the parsed file is
// C:\windows\help\a.hlp.
std::string Problem(const std::string& value, const std::string& description = "missing") {
  return R"({"category":5,"key":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help","value":")" + value +
         R"(","file":"C:\\windows\\help\\)" + value + R"(","name":"Help file","description":")" + description +
         R"(","detail":"d","solutions":[{"name":"Remove","description":"r","delete":true}]})";
}

std::string Report(const std::vector<std::string>& problems) {
  std::string text = R"({"activation":"dll","roots":[{"category":5,"name":"Help","description":"x"}],"problems":[)";
  // The comma goes before each element except the first, so an empty list still gives a valid
  // "problems":[].
  for (size_t i = 0; i < problems.size(); ++i) text += (i ? "," : "") + problems[i];
  return text + "]}\n";
}

struct CompareCase {
  const char* what;
  // The problems of the report under Wine; the Linux report stays the same for all cases.
  std::vector<std::string> wine;
  std::string known;  // wine-limits.txt, when not empty
  int exitCode;
  // Looked for as a part of the standard output, not as the whole of it.
  const char* expectedText;
};

TEST(DifferentialCompare, AgreesOnlyWhenTheMachinesProblemsAreTheSame) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  // The registry holds a.hlp and b.hlp but not wine-own.hlp. That is how the tool can tell an
  // entry of the Wine prefix from one of the machine's own.
  machine.Write("registry/10-help.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help]\r\n"
                "\"a.hlp\"=\"C:\\\\windows\\\\help\"\r\n\"b.hlp\"=\"C:\\\\windows\\\\help\"\r\n");
  machine.Write("linux.json", Report({Problem("a.hlp"), Problem("b.hlp")}));
  // A line of the limits is key, value name and reason, parted by tabs. A key ending in \* covers
  // that key and those below it by whole components: Microsoft\Windows\* takes in
  // Microsoft\Windows\Help, while Microsoft\Win\* does not, so that case must still exit with 1.
  const CompareCase cases[] = {
      {"same, other order", {Problem("b.hlp"), Problem("a.hlp")}, "", 0, "same"},
      {"the prefix's own entry left out",
       {Problem("a.hlp"), Problem("wine-own.hlp"), Problem("b.hlp")}, "", 0, "1 of the prefix's own left out"},
      {"a problem missing under Wine", {Problem("a.hlp")}, "", 1, "DIFFERENCE, only on Linux"},
      {"another description", {Problem("a.hlp"), Problem("b.hlp", "other")}, "", 1, "DIFFERENCE, only under Wine"},
      {"a named limit of Wine",
       {Problem("a.hlp")},
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help\tb.hlp\tvalue enumeration order\n", 0,
       "known Wine limit (value enumeration order)"},
      {"a limit on a key and the keys below it",
       {Problem("a.hlp")},
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\*\t*\tHKEY_CLASSES_ROOT merge\n", 0,
       "known Wine limit (HKEY_CLASSES_ROOT merge)"},
      {"a limit on a key whose name merely starts the same",
       {Problem("a.hlp")},
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Win\\*\t*\tnot this one\n", 1,
       "DIFFERENCE, only on Linux"},
  };
  std::string otherCase = Problem("b.hlp");
  const std::string lower = "C:\\\\windows";
  // `lower` holds two backslashes because the search runs over JSON text. The first match lies in
  // the "file" field, as the key has no drive letter, so the path becomes C:\WINDOWS\help\b.hlp
  // and the key keeps its spelling.
  otherCase.replace(otherCase.find(lower), lower.size(), "C:\\\\WINDOWS");
  const CompareCase caseCases[] = {
      {"a path spelled in another case, as Wine spells its own folders", {Problem("a.hlp"), otherCase}, "", 0, "same"},
  };
  std::vector<CompareCase> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(caseCases), std::end(caseCases));
  for (const CompareCase& c : all) {
    SCOPED_TRACE(c.what);
    machine.Write("wine.json", Report(c.wine));
    std::vector<std::string> args{"compare", machine.Path(), machine.Path() + "/linux.json",
                                  machine.Path() + "/wine.json"};
    // The cases share one directory, so a limits file written by an earlier case is still there.
    // Leaving out the argument is what makes a case run without limits.
    if (!c.known.empty()) {
      machine.Write("wine-limits.txt", c.known);
      args.push_back(machine.Path() + "/wine-limits.txt");
    }
    HostRun run = RunHost(kTool, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find(c.expectedText), std::string::npos) << run.out;
  }
}

TEST(DifferentialExport, StringsAnImportWouldChangeAreLeftForThePlantingTool) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  // hex(1), hex(2) and hex(7) are REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ given as raw bytes.
  // "unterminated" is AB without a NUL. "multi one nul" ends its string but not the list, while
  // "kept multi" has both NULs and can therefore go through an import.
  machine.Write("registry/10-raw.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Raw]\r\n"
                "\"empty sz\"=hex(1):\r\n"
                "\"one byte\"=hex(2):41\r\n"
                "\"unterminated\"=hex(1):41,00,42,00\r\n"
                "\"multi one nul\"=hex(7):41,00,00,00\r\n"
                "\"kept\"=\"text\"\r\n"
                "\"kept multi\"=hex(7):41,00,00,00,00,00\r\n"
                "\"kept binary\"=hex:41\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce]\r\n"
                "\"Once\"=\"x.exe\"\r\n"
                "[HKEY_CURRENT_USER\\Software\\\xc3\xa9]\r\n"
                "\"\xc3\xa9\"=hex(2):\r\n");
  HostRun run = RunHost(kTool, {"export", machine.Path(), machine.Path() + "/out.reg", machine.Path() + "/raw.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The whole text is compared, so the order of the lines counts as well: RunOnce comes before Raw
  // although the input names it later. Data is plain hex of the stored bytes, so x.exe with its
  // terminator gives 12 bytes, and an empty value leaves the line ending in a tab.
  EXPECT_EQ(ReadAll(machine.Path() + "/raw.txt"),
            // Wine's boot would run and remove it.
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\tOnce\t1\t78002e00650078006500"
            "0000\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Raw\tempty sz\t1\t\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Raw\tone byte\t2\t41\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Raw\tunterminated\t1\t41004200\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Raw\tmulti one nul\t7\t41000000\n"
            "HKEY_CURRENT_USER\\Software\\\xc3\xa9\t\xc3\xa9\t2\t\n");
  const std::string utf16 = ReadAll(machine.Path() + "/out.reg");
  std::string exported;  // the ASCII of the UTF-16 export
  // Starts at 2 to pass the byte order mark, then takes the low byte of each little-endian unit:
  // 57 00 becomes W. The bound i + 1 keeps an odd last byte from being read as a unit.
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) exported += utf16[i];
  EXPECT_NE(exported.find("\"kept\"=\"text\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"kept multi\"=hex(7)"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"kept binary\"=hex:41"), std::string::npos) << exported;
  // A value handed to the raw list must be missing here, or the import would plant its altered
  // form too.
  EXPECT_EQ(exported.find("one byte"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("unterminated"), std::string::npos) << exported;
  // The quotes matter: without them the search could hit the key name RunOnce.
  EXPECT_EQ(exported.find("\"Once\""), std::string::npos) << exported;
}

TEST(DifferentialCompare, ACutReportIsNoReport) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  std::string whole = Report({Problem("a.hlp")});
  machine.Write("linux.json", whole);
  // Half of the text ends before the closing brackets, and two reports in a row leave text after
  // the first complete one. Both start like a good report, so a reader that stops early would
  // accept them.
  machine.Write("cut.json", whole.substr(0, whole.size() / 2));
  machine.Write("two.json", whole + whole);
  for (const char* bad : {"cut.json", "two.json"}) {
    SCOPED_TRACE(bad);
    HostRun compare = RunHost(kTool, {"compare", machine.Path(), machine.Path() + "/linux.json", machine.Path() + "/" + bad});
    // 2 and not 1, so that an unusable report is not taken for a found difference.
    EXPECT_EQ(compare.exitCode, 2) << compare.out << compare.err;
    HostRun summary = RunHost(kTool, {"summary", machine.Path() + "/" + bad});
    EXPECT_EQ(summary.exitCode, 1) << summary.out << summary.err;
    // Nothing may be printed before the report has proved complete, or a caller could use a
    // partial summary.
    EXPECT_TRUE(summary.out.empty()) << summary.out;
  }
  // The counterpart: the same report uncut is accepted, so the failures above come from the damage
  // and not from the content.
  HostRun summary = RunHost(kTool, {"summary", machine.Path() + "/linux.json"});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("problem 5\tHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help\ta.hlp\t"
                             "C:\\windows\\help\\a.hlp\n"),
            std::string::npos)
      << summary.out;
}

}  // namespace
}  // namespace hv::test
