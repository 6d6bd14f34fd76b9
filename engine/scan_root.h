// A scan root CoVexRSRoot: runs the scan of its ScanCategory on the caller's thread, takes
// stop, cancel, pause and resume from other threads, makes the search request, and hands
// out the problems found in its category.
#pragma once

#include <atomic>

#include <hivora/hivora.h>

#include "core/object_base.h"
#include "core/owned_handles.h"

namespace hivora {

class CoVexRSRoot final : public ItemObject<CoVexRSRoot, IVexRSItem, IVexRSRoot> {
 public:
  static constexpr DWORD kNoCategory = 0xFFFFFFFFu;

  // A new root with a reference count of 0 and no category. Null when it cannot be made.
  static CoVexRSRoot* Create() noexcept;
  static std::span<const InterfaceEntry> InterfaceTable();

  // E_INVALIDARG for a category of 12 or more; else stores it (and its texts), and for
  // category 0 loads the user exclusion list.
  HRESULT Initialize(DWORD category);
  DWORD Category() const { return category_; }
  bool Aborted() const { return abort_.load(std::memory_order_relaxed); }
  HANDLE PauseEvent() const { return pauseEvent_.Get(); }

  // ---- IVexRSRoot ----
  HRESULT STDMETHODCALLTYPE Scan(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Control(DWORD command, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE EnumProblems(DWORD reserved, IEnumUnknown** problems) override;
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) override;
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) override;

 private:
  CoVexRSRoot();
  ~CoVexRSRoot() override;

  void AskScanOptionsOnce();
  void Abort(DWORD state);
  void Pause();
  void Resume();
  void RequestSearch();

  DWORD category_ = kNoCategory;
  // Set by stop and cancel on the host's controlling thread, read by the scan loops on the
  // scanning thread: atomic so the read is defined, relaxed since it orders nothing else.
  // Never cleared for the life of the root.
  std::atomic<bool> abort_{false};
  OwnedHandle pauseEvent_;
  DWORD savedState_ = 0;  // guarded by the object lock
};

}  // namespace hivora
