// What the path-check and scan tests share: one drive layout for every machine (the fixed-drive
// list is built once per process), registry writes, and a scan root with a recording sink.
#pragma once

#include <string>

#include <hivora/hivora.h>
#include <hvplatform/machine.h>

#include "support/recording_sink.h"
#include "support/temp_machine.h"

namespace hivora {
class CoVexRSRoot;
}

namespace hv::test {

// C: fixed, D: optical, E: removable, F: network; SystemRoot C:\Windows and the usual PATH.
void UseScanDrives(TempMachine& machine);

// Creates the key if needed and writes a string value (REG_SZ, REG_EXPAND_SZ, ...).
void SetStringValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, DWORD type, const std::wstring& text);
// Writes raw bytes of any type.
void SetRawValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, DWORD type, const void* data, DWORD size);

// A ResourceModule text as UTF-8, the way the recording sink renders status lines.
std::string ResourceText(UINT id);
// A status line as the recording sink renders it: the resource text `id` followed by `name`.
std::string StatusEvent(UINT id, const std::string& name = std::string());

// Compares the handles open now with `expected`, keys and kernel handles each; `when` names the
// moment in a failure.
void ExpectOpenHandles(const OpenHandleCounts& expected, const char* when);

// What a host finds that takes every problem of a root and every solution of each, releasing
// every reference again.
struct ProblemsAndSolutions {
  size_t problems = 0;
  size_t solutions = 0;
};
ProblemsAndSolutions TakeEveryProblemAndSolution(hivora::IVexRSRoot* root);

// A scan root of one category with a recording sink connected; the resource module is loaded
// for its life.
class RootUnderTest {
 public:
  explicit RootUnderTest(DWORD category, DWORD scanOptions = 0);
  ~RootUnderTest();
  RootUnderTest(const RootUnderTest&) = delete;
  RootUnderTest& operator=(const RootUnderTest&) = delete;

  HRESULT Scan(DWORD flags = 0);
  HRESULT Control(DWORD command);
  hivora::IVexRSRoot* Root() const { return root_; }
  RecordingSink& Sink() const { return *sink_; }

 private:
  hivora::IVexRSRoot* root_ = nullptr;
  RecordingSink* sink_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace hv::test
