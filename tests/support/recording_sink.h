// An IVexRSEvents sink that records every event in order, the way a host sees them, and
// renders them as text lines for exact comparisons:
//   progress 40
//   state 8                      state 10 "text"
//   status "text"
//   options 0x0 -> 0x10          (the value seen, then the value written)
//   eventA 1 2 3 4 / eventB 1 2 / eventD 1
//   fix "summary" "details" 0
// Thread-safe: events may arrive from the scanning and the controlling thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <hivora/hivora.h>

namespace hv::test {

class RecordingSink : public hivora::IVexRSEvents {
 public:
  // A new sink holding one reference, the caller's.
  static RecordingSink* Create(DWORD scanOptions = 0);

  // The value GetScanOptions writes.
  void SetScanOptions(DWORD options);
  // Called after every event is recorded, with its line, on the delivering thread (outside
  // the sink's own lock), e.g. to call Advise or Unadvise from inside a delivery.
  void SetOnEvent(std::function<void(const std::string& line)> hook);
  // The result every event method returns (S_OK unless set).
  void SetResult(HRESULT result);

  std::vector<std::string> Events() const;
  // Every line joined with '\n' (no trailing newline).
  std::string Text() const;
  // Only the lines starting with `prefix` ("state", "progress", ...), joined with '\n'.
  std::string Text(const std::string& prefix) const;
  size_t Count() const;
  void Clear();
  ULONG RefCount() const;

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ---- IVexRSEvents ----
  HRESULT STDMETHODCALLTYPE OnProgress(DWORD percent) override;
  HRESULT STDMETHODCALLTYPE OnEventA(DWORD a, DWORD b, DWORD c, DWORD d) override;
  HRESULT STDMETHODCALLTYPE OnStateChange(DWORD state, const wchar_t* text) override;
  HRESULT STDMETHODCALLTYPE GetScanOptions(DWORD* options) override;
  HRESULT STDMETHODCALLTYPE OnStatusText(BSTR text) override;
  HRESULT STDMETHODCALLTYPE OnEventB(DWORD a, DWORD b) override;
  HRESULT STDMETHODCALLTYPE OnFixReport(const wchar_t* summary, const wchar_t* details, DWORD result, DWORD r0,
                                        DWORD r1, DWORD r2, DWORD r3, DWORD r4, DWORD r5, DWORD r6, DWORD r7,
                                        DWORD r8, DWORD r9) override;
  HRESULT STDMETHODCALLTYPE OnEventD(DWORD a) override;

 protected:
  explicit RecordingSink(DWORD scanOptions) : options_(scanOptions) {}
  virtual ~RecordingSink() = default;

 private:
  HRESULT Record(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::function<void(const std::string&)> hook_;
  DWORD options_;
  HRESULT result_ = S_OK;
  std::atomic<ULONG> refs_{1};
};

// A wide text as UTF-8 for event lines; null becomes "(null)".
std::string Narrow(const wchar_t* text);

}  // namespace hv::test
