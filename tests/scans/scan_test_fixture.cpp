#include "scan_test_fixture.h"

#include <gtest/gtest.h>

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
  ASSERT_EQ(RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetStringValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, DWORD type, const std::wstring& text) {
  SetRawValue(root, keyPath, name, type, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
}

std::string ResourceText(UINT id) {
  wchar_t text[640] = {};
  hivora::LoadResourceText(id, text, 640);
  return Narrow(text);
}

RootUnderTest::RootUnderTest(DWORD category, DWORD scanOptions) {
  hivora::Load_MUI_Resource();
  hivora::CoVexRSRoot* root = hivora::CoVexRSRoot::Create();
  if (root == nullptr) {
    ADD_FAILURE() << "no root";
    return;
  }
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
    EXPECT_EQ(point_->Advise(sink_, &cookie_), S_OK);
  }
}

RootUnderTest::~RootUnderTest() {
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
