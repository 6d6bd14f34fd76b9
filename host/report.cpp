/*
 * Turns the roots and problems of a scan into a JSON document or a text report. Both scan writers
 * take problems from a ProblemSource one at a time and pass text on to the sink, through
 * JsonWriter or Buffered, so a problem's texts are gone before the next is read. Per-root counts,
 * indexed like source.Roots(), are kept until the end, because the totals follow the problems.
 * JSON gets the texts as they were read; in the text report registry texts pass through Indented
 * first, and descriptions then through Wrapped.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include <hvplatform/text.h>

#include "json_writer.h"

namespace hivora::host {

namespace {

// "scanner" has three states: a negative count, meaning the number is not known, becomes null, 0
// becomes false and anything above becomes true. "scanned" is written just for a scan document,
// since a plain list of roots has no scan to tell of.
void WriteRoot(JsonWriter& json, const RootRecord& root, bool scan) {
  json.BeginObject();
  json.Key("category");
  json.Number(root.category);
  json.Key("name");
  json.String(root.name);
  json.Key("description");
  json.String(root.description);
  json.Key("selected");
  json.Bool(root.selected);
  json.Key("scanner");
  if (root.scanners < 0) {
    json.Null();
  } else {
    json.Bool(root.scanners > 0);
  }
  if (scan) {
    json.Key("scanned");
    json.Bool(root.scanned);
  }
  json.EndObject();
}

void WriteRoots(JsonWriter& json, const std::vector<RootRecord>& roots, bool scan) {
  json.Key("roots");
  json.BeginArray();
  for (const RootRecord& root : roots) WriteRoot(json, root, scan);
  json.EndArray();
}

void WriteProblem(JsonWriter& json, const ProblemRecord& problem) {
  json.BeginObject();
  json.Key("id");
  json.Number(problem.id);
  json.Key("category");
  json.Number(problem.category);
  json.Key("key");
  json.String(problem.key);
  json.Key("value");
  json.String(problem.value);
  json.Key("file");
  if (problem.file) {
    json.String(*problem.file);
  } else {
    json.Null();
  }
  json.Key("name");
  json.String(problem.name);
  json.Key("description");
  json.String(problem.description);
  json.Key("detail");
  json.String(problem.detail);
  json.Key("solutions");
  json.BeginArray();
  for (const SolutionRecord& solution : problem.solutions) {
    json.BeginObject();
    json.Key("name");
    json.String(solution.name);
    json.Key("description");
    json.String(solution.description);
    json.Key("delete");
    json.Bool(solution.deletes);
    json.Key("path");
    if (solution.path) {
      json.String(*solution.path);
    } else {
      json.Null();
    }
    // Unlike "file" and "path", which are null when absent, "version" is left out altogether, so a
    // reader must test for the member.
    if (solution.version) {
      json.Key("version");
      json.String(*solution.version);
    }
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// The embeddings and overrides with their terminator (U+202A to U+202E), and the isolates with
// theirs (U+2066 to U+2069).
bool IsBidiControl(uint32_t unit) { return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069); }

// Texts for people come from the registry: a control character could steer the terminal, so
// each becomes a blank (tab) or U+FFFD, and a control of the writing direction, which could
// make a name read as another, is shown as <U+202E>. A line break keeps the indentation of
// the field.
std::string Indented(const std::wstring& text, const std::string& indent) {
  std::wstring safe;
  safe.reserve(text.size());
  for (wchar_t c : text) {
    uint32_t unit = static_cast<uint32_t>(c);
    // Dropping the carriage return turns a CR LF pair into one line break.
    if (c == L'\r') continue;
    if (c == L'\t') {
      safe += L' ';
    } else if (c != L'\n' && (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))) {
      safe += wchar_t(0xFFFD);
    } else if (IsBidiControl(unit)) {
      wchar_t escaped[16];
      std::swprintf(escaped, 16, L"<U+%04X>", static_cast<unsigned>(unit));
      safe += escaped;
    } else {
      safe += c;
    }
  }
  std::string out;
  // Walking bytes is enough here: in UTF-8 the byte of a line break never occurs inside a longer
  // character. Indentation added after a final break is trimmed again below.
  for (char c : WideToUtf8(safe)) {
    out += c;
    if (c == '\n') out += indent;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes, C3 A9, and
// counts as 1.
size_t Characters(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Breaks each line of an Indented text at blanks so that, with the indentation, it fits in
// `columns` (0: no breaking). A word longer than the room is left whole.
std::string Wrapped(const std::string& text, const std::string& indent, size_t columns) {
  // The last column stays free. With an indentation of 21, 80 columns leave 80 - 1 - 21 = 58; at
  // 41 or fewer the text is returned unbroken. Comparing before subtracting also keeps the
  // unsigned difference from wrapping round.
  size_t room = columns > indent.size() + 20 ? columns - 1 - indent.size() : 0;
  if (room == 0) return text;
  std::string out;
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    // Indented has already put the indentation on each line after the first. It comes off here
    // because it is added again below and must not count towards the width.
    if (lineStart != 0 && line.compare(0, indent.size(), indent) == 0) line.erase(0, indent.size());
    if (!out.empty()) out += "\n" + indent;
    size_t used = 0;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t blank = line.find(' ', pos);
      if (blank == std::string::npos) blank = line.size();
      std::string word = line.substr(pos, blank - pos);
      size_t width = Characters(word);
      // The 1 is the blank before the word. With room for 58 and 50 used, a word of 7 still fits
      // (58) and one of 8 starts a new line (59). At the start of a line used is 0, so an overlong
      // word is placed there without an empty line before it.
      if (used != 0 && used + 1 + width > room) {
        out += "\n" + indent;
        used = 0;
      } else if (used != 0) {
        out += ' ';
        ++used;
      }
      out += word;
      used += width;
      pos = blank + 1;
    }
    lineStart = lineEnd + 1;
  }
  return out;
}

// Padded to two places so that categories 0 to 9 line up with 10 and 11.
std::string CategoryLabel(uint32_t category) {
  char text[16];
  std::snprintf(text, sizeof(text), "%2u", static_cast<unsigned>(category));
  return text;
}

std::string Plural(size_t count, const char* one, const char* many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

// Piece by piece rather than with operator+ chains, which one compiler of ours misreads.
void AppendLine(std::string& out, std::initializer_list<std::string_view> parts) {
  // The views may point into temporaries of the caller's statement, such as the result of
  // Indented; they live until the call returns, and append copies their bytes.
  for (std::string_view part : parts) out.append(part);
  out += '\n';
}

// Terminal attributes, or nothing when the report is not for a colour terminal.
struct Paint {
  bool on = false;
  std::string_view Bold() const { return on ? "\x1b[1m" : ""; }
  std::string_view Key() const { return on ? "\x1b[36m" : ""; }
  std::string_view Dim() const { return on ? "\x1b[2m" : ""; }
  std::string_view Off() const { return on ? "\x1b[0m" : ""; }
};

// The text that is written out in pieces: the sink gets it whenever some tens of kilobytes
// have gathered.
class Buffered {
 public:
  // Keeps a reference, not a copy: the sink must outlive this object, whose destructor may still
  // call it.
  explicit Buffered(const TextSink& sink) : sink_(sink) {}
  ~Buffered() { Flush(); }
  std::string& Text() { return text_; }
  void MaybeFlush() {
    // Tested between problems, so the text can pass the limit by the length of one problem, and a
    // problem is not split by this flush.
    if (text_.size() >= 64 * 1024) Flush();
  }
  void Flush() {
    if (!text_.empty()) sink_(text_);
    text_.clear();
  }

 private:
  const TextSink& sink_;
  std::string text_;
};

// The labels are 13 characters wide, padding included, after a field indentation of 8;
// continuation is their sum, 21, so that further lines of a text start below its first character.
void AppendProblem(std::string& out, const ProblemRecord& problem, size_t idWidth, const TextStyle& style,
                   const Paint& paint) {
  const std::string field(8, ' ');
  const std::string continuation(field.size() + 13, ' ');
  std::string id(1, '#');
  id += std::to_string(problem.id);
  id.append(idWidth > id.size() ? idWidth - id.size() : 0, ' ');
  // A registry key's default value has an empty name, hence the substitute.
  AppendLine(out, {"    ", paint.Dim(), id, paint.Off(), " value:       ",
                   problem.value.empty() ? std::string("(default)") : Indented(problem.value, continuation)});
  AppendLine(out, {field, "file:        ", problem.file ? Indented(*problem.file, continuation) : std::string("-")});
  // Indented must run before Wrapped, which measures the cleaned text and expects the indentation
  // on its further lines.
  AppendLine(out, {field, "description: ",
                   Wrapped(Indented(problem.description, continuation), continuation, style.columns)});
  if (problem.solutions.empty()) AppendLine(out, {field, "solutions:   none"});
  for (size_t i = 0; i < problem.solutions.size(); ++i) {
    const SolutionRecord& solution = problem.solutions[i];
    std::string shown = Indented(solution.name, continuation);
    if (solution.version) shown += " (file version: " + Indented(*solution.version, continuation) + ")";
    AppendLine(out, {field, i == 0 ? "solutions:   " : "             ", shown});
  }
}

}  // namespace

std::vector<uint32_t> UncheckedCategories(const std::vector<RootRecord>& roots) {
  std::vector<uint32_t> categories;
  for (const RootRecord& root : roots) {
    if (root.selected && !root.HasScanner()) categories.push_back(root.category);
  }
  return categories;
}

// Without a sink the writer gathers the document in itself, and Text() returns it whole; a list of
// roots is short enough for that.
std::string RootsJson(const std::vector<RootRecord>& roots, const char* activation) {
  JsonWriter json;
  json.BeginObject();
  json.Key("schema");
  json.Number(kJsonSchemaVersion);
  json.Key("activation");
  json.StringUtf8(activation);
  WriteRoots(json, roots, false);
  json.EndObject();
  return json.Text() + "\n";
}

size_t WriteScanJson(ProblemSource& source, const char* activation, const ScanSummary& summary, const TextSink& sink) {
  const std::vector<RootRecord>& roots = source.Roots();
  JsonWriter json(sink);
  json.BeginObject();
  json.Key("schema");
  json.Number(kJsonSchemaVersion);
  json.Key("activation");
  json.StringUtf8(activation);
  WriteRoots(json, roots, true);
  json.Key("problems");
  json.BeginArray();
  std::vector<size_t> counts(roots.size(), 0);
  size_t total = 0;
  // One pass writes and counts. The index is the root's place in roots, not its category number:
  // with ten roots, category 5 is at place 4.
  source.VisitProblems([&](size_t rootIndex, ProblemRecord& problem) {
    WriteProblem(json, problem);
    ++counts[rootIndex];
    ++total;
  });
  json.EndArray();
  // Counts of the categories that were checked, or that hold problems all the same (category
  // 0's problems join the list at the search request, whatever was scanned).
  json.Key("counts");
  json.BeginObject();
  for (size_t i = 0; i < roots.size(); ++i) {
    // A checked category without problems is written with 0, which tells it from one that was not
    // checked and has no entry.
    if ((roots[i].scanned && roots[i].HasScanner()) || counts[i] != 0) {
      json.Key(std::to_string(roots[i].category));
      json.Number(static_cast<int64_t>(counts[i]));
    }
  }
  json.EndObject();
  json.Key("scanned");
  json.BeginArray();
  for (const RootRecord& root : roots) {
    if (root.scanned && root.HasScanner()) json.Number(root.category);
  }
  json.EndArray();
  json.Key("unavailable");
  json.BeginArray();
  for (uint32_t category : UncheckedCategories(roots)) json.Number(category);
  json.EndArray();
  json.Key("complete");
  json.Bool(summary.complete);
  json.EndObject();
  json.Raw("\n");
  json.Flush();
  return total;
}

std::string RootsText(const std::vector<RootRecord>& roots) {
  const std::string indent(14, ' ');
  std::string out;
  for (const RootRecord& root : roots) {
    AppendLine(out, {"category ", CategoryLabel(root.category), "  ", Indented(root.name, indent),
                     root.HasScanner() ? "" : "  (no scanner in this build)"});
    if (!root.description.empty()) AppendLine(out, {indent, Indented(root.description, indent)});
  }
  return out;
}

// Works root by root: GroupedProblems gives light references in print order, and Read fetches one
// problem's texts when its turn comes. The summary needs the counts of all roots, so it is a
// second loop after the problems.
size_t WriteScanText(ProblemSource& source, const TextStyle& style, const ScanSummary& summary, const TextSink& sink) {
  const std::vector<RootRecord>& roots = source.Roots();
  const Paint paint{style.colour};
  Buffered out(sink);
  std::vector<size_t> counts(roots.size(), 0);
  uint32_t nextId = 1;
  for (size_t i = 0; i < roots.size(); ++i) {
    // Ids run on across roots: after 3 problems in the first root, the second starts at 4.
    // ScanSession numbers them in the engine's order but returns the newest last, so those three,
    // under one key, print as #3, #2, #1.
    std::vector<ProblemRef> refs = source.GroupedProblems(i, nextId);
    counts[i] = refs.size();
    nextId += static_cast<uint32_t>(refs.size());
    if (refs.empty()) continue;
    const RootRecord& root = roots[i];
    AppendLine(out.Text(), {paint.Bold(), "[", std::to_string(root.category), "] ", Indented(root.name, "    "), ": ",
                            Plural(refs.size(), "problem", "problems"), paint.Off()});
    // If the root's last id is 12, the width is 4: "#4" gets two blanks and "#12" one, so the
    // values of a root line up.
    const size_t idWidth = std::to_string(nextId - 1).size() + 2;  // "#" and the widest id of the root, then a blank
    bool first = true;
    std::wstring groupKey;
    uint64_t groupHash = 0;
    for (const ProblemRef& ref : refs) {
      ProblemRecord problem = source.Read(ref, i);
      // Two keys with one hash stay apart: the key line comes again when the name differs
      // (as key names compare: the letters A to Z in either case).
      if (first || ref.keyHash != groupHash || !hv::EqualsNoCaseAZ(problem.key.c_str(), groupKey.c_str())) {
        AppendLine(out.Text(), {"  ", paint.Key(), Indented(problem.key, "  "), paint.Off()});
        groupKey = problem.key;
        groupHash = ref.keyHash;
        first = false;
      }
      AppendProblem(out.Text(), problem, idWidth, style, paint);
      out.MaybeFlush();
    }
    out.Text() += '\n';
  }

  std::string& text = out.Text();
  AppendLine(text, {paint.Bold(), "Summary", paint.Off()});
  size_t total = 0;
  for (size_t i = 0; i < roots.size(); ++i) {
    const RootRecord& root = roots[i];
    total += counts[i];
    // A root that was not selected still gets a line when it holds problems, so that the lines add
    // up to the total.
    if (!root.selected && counts[i] == 0) continue;
    char number[24];
    std::snprintf(number, sizeof(number), "%5zu", counts[i]);
    std::string note;
    if (!root.HasScanner() && counts[i] == 0) {
      // A dash instead of 0, which would read as checked and without problems.
      std::snprintf(number, sizeof(number), "%5s", "-");
      note = "  (no scanner in this build: not checked)";
    } else if (root.stopped) {
      // The count stays, as problems found before the stop are in the report. This case must
      // precede the next one, because ScanSession::Run leaves scanned false on a stopped root too.
      note = "  (interrupted: checked in part)";
    } else if (root.selected && !root.scanned) {
      std::snprintf(number, sizeof(number), "%5s", "-");
      note = "  (not scanned: interrupted before)";
    }
    AppendLine(text, {"  category ", CategoryLabel(root.category), "  ", number, "  ", Indented(root.name, ""), note});
  }
  AppendLine(text, {"  ", Plural(total, "problem", "problems"), " found",
                    summary.complete ? "" : " before the scan was interrupted"});
  // Hands over the rest before returning; the destructor then finds the buffer empty and does not
  // call the sink again.
  out.Flush();
  return total;
}

}  // namespace hivora::host
