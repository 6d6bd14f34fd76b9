// The host's IVexRSEvents: answers the scan options and feeds the progress display.
#pragma once

#include <atomic>

#include <hivora/hivora.h>

#include "progress_display.h"

namespace hivora::host {

// Lives on the heap and is owned through its reference count, so it must be created with new and
// given up with Release. The display is borrowed and never deleted here.
class HostEventSink final : public IVexRSEvents {
 public:
  // `display` may be null (no progress shown); it must outlive every connection.
  HostEventSink(ProgressDisplay* display, DWORD scanOptions);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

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

 private:
  // Private, so that only Release can destroy the object; a local variable or an outside delete
  // does not compile.
  ~HostEventSink() = default;

  // Starts at 1: the creator holds the first reference without calling AddRef. Atomic, so that
  // references may be taken and released on different threads.
  std::atomic<ULONG> refs_{1};
  ProgressDisplay* display_;
  // Bits that GetScanOptions adds to the engine's value; they do not change after construction.
  DWORD scanOptions_;
};

}  // namespace hivora::host
