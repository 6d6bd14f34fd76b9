#include "report.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "json_writer.h"

namespace hivora::host {

namespace {

void WriteRoots(JsonWriter& json, const std::vector<RootRecord>& roots) {
  json.Key("roots");
  json.BeginArray();
  for (const RootRecord& root : roots) {
    json.BeginObject();
    json.Key("category");
    json.Number(root.category);
    json.Key("name");
    json.String(root.name);
    json.Key("description");
    json.String(root.description);
    json.EndObject();
  }
  json.EndArray();
}

void WriteProblem(JsonWriter& json, const ProblemRecord& problem) {
  json.BeginObject();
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
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// Texts for people come from the registry: a control character could steer the terminal, so
// each becomes a blank (tab) or U+FFFD; a line break keeps the indentation of the field.
std::string Indented(const std::wstring& text, const std::string& indent) {
  std::wstring safe;
  safe.reserve(text.size());
  for (wchar_t c : text) {
    uint32_t unit = static_cast<uint32_t>(c);
    if (c == L'\r') continue;
    if (c == L'\t') {
      safe += L' ';
    } else if (c != L'\n' && (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))) {
      safe += wchar_t(0xFFFD);
    } else {
      safe += c;
    }
  }
  std::string out;
  for (char c : WideToUtf8(safe)) {
    out += c;
    if (c == '\n') out += indent;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

size_t Characters(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Breaks each line of an Indented text at blanks so that, with the indentation, it fits in
// `columns` (0: no breaking). A word longer than the room is left whole.
std::string Wrapped(const std::string& text, const std::string& indent, size_t columns) {
  size_t room = columns > indent.size() + 20 ? columns - 1 - indent.size() : 0;
  if (room == 0) return text;
  std::string out;
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    if (lineStart != 0 && line.compare(0, indent.size(), indent) == 0) line.erase(0, indent.size());
    if (!out.empty()) out += "\n" + indent;
    size_t used = 0;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t blank = line.find(' ', pos);
      if (blank == std::string::npos) blank = line.size();
      std::string word = line.substr(pos, blank - pos);
      size_t width = Characters(word);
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
  for (std::string_view part : parts) out.append(part);
  out += '\n';
}

size_t CountInCategory(const ScanResult& result, uint32_t category) {
  size_t count = 0;
  for (const ProblemRecord& problem : result.problems) count += problem.category == category ? 1 : 0;
  return count;
}

}  // namespace

std::string RootsJson(const std::vector<RootRecord>& roots, const char* activation) {
  JsonWriter json;
  json.BeginObject();
  json.Key("activation");
  json.StringUtf8(activation);
  WriteRoots(json, roots);
  json.EndObject();
  return json.Text() + "\n";
}

std::string ScanJson(const ScanResult& result, const char* activation) {
  JsonWriter json;
  json.BeginObject();
  json.Key("activation");
  json.StringUtf8(activation);
  WriteRoots(json, result.roots);
  json.Key("problems");
  json.BeginArray();
  for (const ProblemRecord& problem : result.problems) WriteProblem(json, problem);
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

std::string RootsText(const std::vector<RootRecord>& roots) {
  const std::string indent(14, ' ');
  std::string out;
  for (const RootRecord& root : roots) {
    AppendLine(out, {"category ", CategoryLabel(root.category), "  ", Indented(root.name, indent)});
    if (!root.description.empty()) AppendLine(out, {indent, Indented(root.description, indent)});
  }
  return out;
}

std::string ScanText(const ScanResult& result, size_t columns) {
  const std::string field(6, ' ');
  const std::string continuation(19, ' ');
  std::string out;
  for (const RootRecord& root : result.roots) {
    size_t count = CountInCategory(result, root.category);
    if (count == 0) continue;
    AppendLine(out, {"[", std::to_string(root.category), "] ", Indented(root.name, "    "), ": ",
                     Plural(count, "problem", "problems")});
    for (const ProblemRecord& problem : result.problems) {
      if (problem.category != root.category) continue;
      AppendLine(out, {"  ", Indented(problem.key, "  ")});
      AppendLine(out, {field, "value:       ",
                       problem.value.empty() ? std::string("(default)") : Indented(problem.value, continuation)});
      AppendLine(out, {field, "file:        ", problem.file ? Indented(*problem.file, continuation) : std::string("-")});
      AppendLine(out, {field, "description: ",
                       Wrapped(Indented(problem.description, continuation), continuation, columns)});
      if (problem.solutions.empty()) AppendLine(out, {field, "solutions:   none"});
      for (size_t i = 0; i < problem.solutions.size(); ++i) {
        const SolutionRecord& solution = problem.solutions[i];
        AppendLine(out, {field, i == 0 ? "solutions:   " : "             ", Indented(solution.name, continuation),
                         solution.deletes ? " (removes the entry)" : ""});
      }
    }
    out += '\n';
  }

  out += "Summary\n";
  size_t total = 0;
  for (const RootRecord& root : result.roots) {
    size_t count = CountInCategory(result, root.category);
    total += count;
    if (!root.scanned && count == 0) continue;
    char number[24];
    std::snprintf(number, sizeof(number), "%5zu", count);
    AppendLine(out, {"  category ", CategoryLabel(root.category), "  ", number, "  ", Indented(root.name, "")});
  }
  AppendLine(out, {"  ", Plural(total, "problem", "problems"), " found"});
  return out;
}

}  // namespace hivora::host
