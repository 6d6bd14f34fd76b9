/*
 * Turns each event callback into one line of text and keeps the lines for a test to compare. The
 * callbacks format their arguments with Join, Number, Hex and Quoted, then pass the line to
 * Record, which stores it, runs the hook and supplies the return value. One mutex guards the list,
 * the hook, the options and the result, while the reference count is atomic and stands outside it.
 * The object deletes itself when that count reaches zero, so it must live on the heap.
 */
#include "support/recording_sink.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>

namespace hv::test {

std::string Narrow(const wchar_t* text) {
  if (!text) return "(null)";
  return hv::ToUtf8(text);
}

namespace {
std::string Hex(DWORD value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%x", static_cast<unsigned>(value));
  return buffer;
}
std::string Number(DWORD value) { return std::to_string(static_cast<unsigned long long>(value)); }
// Lines are joined by append: GCC 12 warns falsely (-Wrestrict) on literal + std::string at -O3.
std::string Join(std::initializer_list<std::string> parts) {
  std::string line;
  for (const std::string& part : parts) {
    if (!line.empty()) line += ' ';
    line += part;
  }
  return line;
}
std::string Quoted(const wchar_t* text) {
  // Null stays without quotes, so it differs from a real text "(null)", which is shown inside
  // them.
  if (!text) return "(null)";
  std::string quoted(1, '"');
  quoted += Narrow(text);
  quoted += '"';
  return quoted;
}
}  // namespace

RecordingSink* RecordingSink::Create(DWORD scanOptions) { return new RecordingSink(scanOptions); }

void RecordingSink::SetScanOptions(DWORD options) {
  std::lock_guard<std::mutex> guard(mutex_);
  options_ = options;
}

void RecordingSink::SetOnEvent(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  hook_ = std::move(hook);
}

void RecordingSink::SetResult(HRESULT result) {
  std::lock_guard<std::mutex> guard(mutex_);
  result_ = result;
}

std::vector<std::string> RecordingSink::Events() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

std::string RecordingSink::Text() const { return Text(""); }

// The prefix is compared as plain characters, not as a whole word: "event" selects eventA, eventB
// and eventD lines alike, and an empty prefix selects every line.
std::string RecordingSink::Text(const std::string& prefix) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string joined;
  for (const std::string& line : events_) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

size_t RecordingSink::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_.size();
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  events_.clear();
}

ULONG RecordingSink::RefCount() const { return refs_.load(); }

HRESULT RecordingSink::Record(std::string line) {
  // The hook is copied under the lock and called after it is released. The mutex is not recursive,
  // so a hook that calls Text or SetOnEvent would otherwise deadlock. The result is taken before
  // the hook runs, so a SetResult made inside it counts from the next event on.
  std::function<void(const std::string&)> hook;
  HRESULT result;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(line);
    hook = hook_;
    result = result_;
  }
  if (hook) hook(line);
  return result;
}

HRESULT RecordingSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, hivora::IID_IVexRSEvents)) {
    *out = static_cast<hivora::IVexRSEvents*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG RecordingSink::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG RecordingSink::Release() {
  // Only the value returned by fetch_sub tells which caller dropped the last reference. It is kept
  // in a local because no member may be touched after the delete.
  ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT RecordingSink::OnProgress(DWORD percent) { return Record(Join({"progress", Number(percent)})); }

HRESULT RecordingSink::OnEventA(DWORD a, DWORD b, DWORD c, DWORD d) {
  return Record(Join({"eventA", Number(a), Number(b), Number(c), Number(d)}));
}

HRESULT RecordingSink::OnStateChange(DWORD state, const wchar_t* text) {
  // Null text drops the field altogether, while an empty text still shows as "".
  return Record(text ? Join({"state", Number(state), Quoted(text)}) : Join({"state", Number(state)}));
}

HRESULT RecordingSink::GetScanOptions(DWORD* options) {
  DWORD wanted;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    wanted = options_;
  }
  if (!options) return Record("options (null)");
  // Read before the overwrite, so the caller must pass an initialised value.
  DWORD seen = *options;
  *options = wanted;
  return Record(Join({"options", Hex(seen), "->", Hex(wanted)}));
}

HRESULT RecordingSink::OnStatusText(BSTR text) { return Record(Join({"status", Quoted(text)})); }

HRESULT RecordingSink::OnEventB(DWORD a, DWORD b) { return Record(Join({"eventB", Number(a), Number(b)})); }

HRESULT RecordingSink::OnFixReport(const wchar_t* summary, const wchar_t* details, DWORD result, DWORD r0,
                                   DWORD r1, DWORD r2, DWORD r3, DWORD r4, DWORD r5, DWORD r6, DWORD r7,
                                   DWORD r8, DWORD r9) {
  std::string line = Join({"fix", Quoted(summary), Quoted(details), Number(result)});
  DWORD rest[] = {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9};
  for (DWORD word : rest) {
    // The ten trailing words are always 0; show them only when one is not.
    if (word != 0) {
      // All ten are printed so that position identifies the word: r2 = 5 alone appends "0 0 5 0 0
      // 0 0 0 0 0".
      for (DWORD w : rest) {
        line += ' ';
        line += Number(w);
      }
      break;
    }
  }
  return Record(line);
}

HRESULT RecordingSink::OnEventD(DWORD a) { return Record(Join({"eventD", Number(a)})); }

}  // namespace hv::test
