// Fixture of the engine tests: a machine of the chosen Windows family, engines made through
// the class object, roots, and recording sinks connected to them. At the end of every test
// no root and no component object may be left alive.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module_lock.h"
#include "engine/class_object.h"
#include "engine/scan_root.h"
#include "engine_test_support.h"
#include "problems/process_state.h"
#include "support/recording_sink.h"
#include "support/temp_machine.h"

// Chooses the machine of a test, or skips the test where that machine cannot be had.
#define HV_USE_MACHINE(...) \
  do {                      \
    if (!UseMachine(__VA_ARGS__)) GTEST_SKIP() << "needs a machine of another kind"; \
  } while (0)

namespace hv::test {

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { baseLocks_ = hivora::ModuleLockCount(); }

  void TearDown() override {
    for (RecordingSink* sink : sinks_) sink->Release();
    sinks_.clear();
    EXPECT_EQ(hivora::LiveRootCount(), 0);
    EXPECT_EQ(hivora::ModuleLockCount(), baseLocks_) << "a component object outlived its test";
  }

  // "nt" or "9x". On Windows the machine is the real one: only an NT machine in normal mode
  // is there; false for any other, and the test is skipped.
  bool UseMachine(const std::string& platform, bool safeMode = false) {
#ifdef _WIN32
    return platform == "nt" && !safeMode;
#else
    machine_.Ini("system", "platform", platform).Ini("system", "safe_mode", safeMode ? "yes" : "no");
    return machine_.Load();
#endif
  }

  ComRef<hivora::IVexRS> NewEngine() {
    ComRef<IClassFactory> factory;
    EXPECT_EQ(hivora::GetClassObject(hivora::CLSID_CoVexRS, IID_IClassFactory, factory.OutVoid()), S_OK);
    ComRef<hivora::IVexRS> engine;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, hivora::IID_IVexRS, engine.OutVoid()), S_OK);
    }
    return engine;
  }

  std::vector<ComRef<hivora::IVexRSRoot>> Roots(hivora::IVexRS* engine) {
    std::vector<ComRef<hivora::IVexRSRoot>> roots;
    ComRef<IEnumUnknown> list;
    EXPECT_EQ(engine->EnumRoots(0, list.Out()), S_OK);
    if (!list) return roots;
    IUnknown* item = nullptr;
    while (list->Next(1, &item, nullptr) == S_OK) {
      ComRef<IUnknown> held(item);
      roots.push_back(held.As<hivora::IVexRSRoot>(hivora::IID_IVexRSRoot));
    }
    return roots;
  }

  // A root of category 11 made directly, which runs no scanner on any machine: its Scan is only
  // the frame around the scanners.
  ComRef<hivora::IVexRSRoot> QuietRoot() {
    hivora::CoVexRSRoot* root = hivora::CoVexRSRoot::Create();
    ComRef<hivora::IVexRSRoot> held;
    EXPECT_EQ(root->QueryInterface(hivora::IID_IVexRSRoot, held.OutVoid()), S_OK);
    EXPECT_EQ(root->Initialize(hivora::kCategoryReserved9x), S_OK);
    return held;
  }

  // A sink connected to `object`, answering GetScanOptions with `options`; the fixture keeps
  // a reference until the end of the test.
  RecordingSink* Connect(IUnknown* object, DWORD options = 0) {
    RecordingSink* sink = RecordingSink::Create(options);
    sinks_.push_back(sink);
    ComRef<IConnectionPointContainer> container;
    EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
    ComRef<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(hivora::IID_IVexRSEvents, point.Out()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return sink;
  }

#ifndef _WIN32
  TempMachine machine_;
#endif
  std::vector<RecordingSink*> sinks_;
  LONG baseLocks_ = 0;
};

}  // namespace hv::test
