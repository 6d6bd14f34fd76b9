/*
 * Prepares what a scan test needs and checks what it leaves behind: drives and environment for the
 * machine, registry values written through Win32 calls, a scan root connected to a recording sink,
 * and counts of open handles. RootUnderTest does its wiring in the constructor, so a test calls
 * Scan and then reads events from the sink while the object is alive. TakeEveryProblemAndSolution
 * goes through a root as a host would, by its enumerators alone.
 */
#include "scan_test_fixture.h"

#include <gtest/gtest.h>

#include <hivora/com_holders.h>

#include "core/resource_module.h"
#include "engine/scan_root.h"

namespace hv::test {

void UseScanDrives(TempMachine& machine) {
  machine.Ini("drives", "C", "fixed")
      .Ini("drives", "D", "cdrom")
      .Ini("drives", "E", "removable")
      .Ini("drives", "F", "remote")
      .Ini("environment", "SystemRoot", "C:\\Windows")
      .Ini("environment", "PATH", "C:\\Windows\\system32;C:\\Windows");
}

void SetRawValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // ASSERT_EQ returns from this function only: a failed create skips the write and the close, but
  // the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetStringValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, DWORD type, const std::wstring& text) {
  // The size is in bytes and counts the terminating null, so an empty text still stores one
  // character.
  SetRawValue(root, keyPath, name, type, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
}

std::string ResourceText(UINT id) {
  wchar_t text[640] = {};
  hivora::LoadResourceText(id, text, 640);
  return Narrow(text);
}

void ExpectOpenHandles(const OpenHandleCounts& expected, const char* when) {
  const OpenHandleCounts now = CountOpenHandles();
  EXPECT_EQ(now.keys, expected.keys) << "registry keys open " << when;
  EXPECT_EQ(now.kernel, expected.kernel) << "kernel handles open " << when;
}

ProblemsAndSolutions TakeEveryProblemAndSolution(hivora::IVexRSRoot* root) {
  using hivora::ComRef;
  ProblemsAndSolutions taken;
  ComRef<IEnumUnknown> problems;
  EXPECT_EQ(root->EnumProblems(0, problems.Put()), S_OK);
  if (!problems) return taken;
  for (ComRef<IUnknown> item; problems->Next(1, item.Put(), nullptr) == S_OK;) {
    ++taken.problems;
    auto problem = item.As<hivora::IVexRSProblem>(hivora::IID_IVexRSProblem);
    ComRef<IEnumUnknown> solutions;
    if (!problem || problem->EnumSolutions(0, solutions.Put()) != S_OK || !solutions) {
      ADD_FAILURE() << "problem " << taken.problems << " gives no solutions";
      // The problem stays counted although it adds no solutions.
      continue;
    }
    for (ComRef<IUnknown> solution; solutions->Next(1, solution.Put(), nullptr) == S_OK;) ++taken.solutions;
  }
  return taken;
}

std::string StatusEvent(UINT id, const std::string& name) { return "status \"" + ResourceText(id) + name + "\""; }

RootUnderTest::RootUnderTest(DWORD category, DWORD scanOptions) {
  hivora::Load_MUI_Resource();
  hivora::CoVexRSRoot* root = hivora::CoVexRSRoot::Create();
  if (root == nullptr) {
    ADD_FAILURE() << "no root";
    return;
  }
  // This reference belongs to the fixture; the Release in the destructor gives it back.
  root->AddRef();
  EXPECT_EQ(root->Initialize(category), S_OK);
  root_ = root;
  sink_ = RecordingSink::Create(scanOptions);
  IConnectionPointContainer* container = nullptr;
  if (root_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)) != S_OK) {
    ADD_FAILURE() << "no connection point container";
    return;
  }
  EXPECT_EQ(container->FindConnectionPoint(hivora::IID_IVexRSEvents, &point_), S_OK);
  container->Release();
  if (point_ != nullptr) {
    // The sink is connected after Initialize, so it records only what the root sends from here on.
    EXPECT_EQ(point_->Advise(sink_, &cookie_), S_OK);
  }
}

RootUnderTest::~RootUnderTest() {
  // The cookie means something only to the point that issued it, so Unadvise has to come before
  // that point is released.
  if (point_ != nullptr) {
    point_->Unadvise(cookie_);
    point_->Release();
  }
  if (root_ != nullptr) root_->Release();
  if (sink_ != nullptr) sink_->Release();
  hivora::Free_MUI_Resource();
}

HRESULT RootUnderTest::Scan(DWORD flags) { return root_->Scan(flags); }
HRESULT RootUnderTest::Control(DWORD command) { return root_->Control(command, 0); }

}  // namespace hv::test
