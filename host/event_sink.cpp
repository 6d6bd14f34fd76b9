/*
 * Receives the engine's events and passes percentages and status texts to the progress display, if
 * there is one. GetScanOptions is the one call that hands something back to the engine: the option
 * bits given at construction. The remaining events are accepted with S_OK and ignored. The object
 * counts its own references and deletes itself at the last Release.
 */
#include "event_sink.h"

#include <cwchar>

namespace hivora::host {

HostEventSink::HostEventSink(ProgressDisplay* display, DWORD scanOptions)
    : display_(display), scanOptions_(scanOptions) {}

HRESULT STDMETHODCALLTYPE HostEventSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IVexRSEvents)) return E_NOINTERFACE;
  *object = static_cast<IVexRSEvents*>(this);
  // The pointer handed out carries its own reference, which the caller must release.
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE HostEventSink::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG STDMETHODCALLTYPE HostEventSink::Release() {
  // fetch_sub returns the count before the subtraction. The result is kept in a local because
  // refs_ is gone after the delete.
  ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE HostEventSink::OnProgress(DWORD percent) {
  if (display_ != nullptr) display_->SetPercent(percent);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostEventSink::OnEventA(DWORD, DWORD, DWORD, DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE HostEventSink::OnStateChange(DWORD state, const wchar_t* text) {
  // The search status (texts before and after the file-system search) is the only state
  // that carries words for the user.
  if (display_ != nullptr && state == kStateSearchStatus && text != nullptr) display_->SetStatus(text);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostEventSink::GetScanOptions(DWORD* options) {
  if (options == nullptr) return E_POINTER;
  // Earlier sinks of the same object may have answered: keep their bits, add ours.
  *options |= scanOptions_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostEventSink::OnStatusText(BSTR text) {
  // The length comes from the BSTR itself, so the text is taken whole even with a zero character
  // inside.
  if (display_ != nullptr && text != nullptr) display_->SetStatus(std::wstring_view(text, SysStringLen(text)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostEventSink::OnEventB(DWORD, DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE HostEventSink::OnFixReport(const wchar_t*, const wchar_t*, DWORD, DWORD, DWORD, DWORD,
                                                     DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostEventSink::OnEventD(DWORD) { return S_OK; }

}  // namespace hivora::host
