// What the scan benchmarks share: the machine, generated once per process, on a drive layout
// of one fixed drive, and a rig that hands scanners a scan context the way a root would.
#pragma once

#include <atomic>
#include <mutex>

#include "core/event_source.h"
#include "core/owned_handles.h"
#include "core/resource_module.h"
#include "core/scan_context.h"
#include "engine/scan_root.h"
#include "problems/process_state.h"
#include "support/temp_machine.h"

namespace hv::bench {

// C: fixed, SystemRoot C:\Windows and the usual PATH; the caller adds what its scans read.
inline hv::test::TempMachine& UseBenchDrives(hv::test::TempMachine& m) {
  return m.Ini("drives", "C", "fixed")
      .Ini("environment", "SystemRoot", "C:\\Windows")
      .Ini("environment", "PATH", "C:\\Windows\\system32;C:\\Windows");
}

// The benchmark's machine, made by `make` on the first call and kept for the process.
inline void BuildMachineOnce(void (*make)(hv::test::TempMachine&)) {
  static hv::test::TempMachine machine;
  static const bool made = (make(machine), true);
  (void)made;
}

// A scan context of `category` with its own event source (no sink), an abort flag and a set
// PauseEvent, beside a live root that keeps the category items the problems refer to; the
// scans look at every drive type's files only as the options say (all drives off). The
// resource module is loaded, as under an engine, so that the problems get their descriptions.
struct ScanRig {
  explicit ScanRig(DWORD category = 0) : events(lock), context{events, abort, pause.Get(), 0, category} {
    hivora::Load_MUI_Resource();
    root = hivora::CoVexRSRoot::Create();
    root->AddRef();
    hivora::SetScanAllDrives(0);
  }
  ~ScanRig() {
    root->Release();
    hivora::Free_MUI_Resource();
  }
  ScanRig(const ScanRig&) = delete;
  ScanRig& operator=(const ScanRig&) = delete;

  hivora::CoVexRSRoot* root = nullptr;
  std::recursive_mutex lock;
  hivora::EventSource events;
  std::atomic<bool> abort{false};
  hivora::OwnedHandle pause{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  hivora::ScanContext context;
};

}  // namespace hv::bench
