// The event source and the connection point through the public interfaces of an object on
// the common frame: cookies and slots, the CONNECT_E_* codes, the filters, delivery results,
// the scan-options question and connections made or broken from inside a delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "frame_object.h"
#include "support/recording_sink.h"

namespace hv::test {
namespace {

using hivora::EventSource;

class EventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = ComRef<FrameObject>(FrameObject::Create());
    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(object_->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(hivora::IID_IVexRSEvents, point_.Out()), S_OK);
  }
  void TearDown() override {
    point_.Reset();
    for (RecordingSink* sink : sinks_) sink->Release();
  }
  RecordingSink* NewSink(DWORD options = 0) {
    sinks_.push_back(RecordingSink::Create(options));
    return sinks_.back();
  }
  DWORD Advise(IUnknown* sink) {
    DWORD cookie = 99;
    EXPECT_EQ(point_->Advise(sink, &cookie), S_OK);
    return cookie;
  }
  EventSource& Events() { return object_->Events(); }

  ComRef<FrameObject> object_;
  ComRef<IConnectionPoint> point_;
  std::vector<RecordingSink*> sinks_;
};

TEST_F(EventSourceTest, CookiesAreSlotNumbersAndFreedSlotsAreReused) {
  std::vector<DWORD> cookies;
  for (int i = 0; i < 5; ++i) cookies.push_back(Advise(NewSink()));
  EXPECT_EQ(cookies, (std::vector<DWORD>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Events().SlotCount(), 8u);

  ASSERT_EQ(point_->Unadvise(2), S_OK);
  EXPECT_EQ(Advise(NewSink()), 2u);
  EXPECT_EQ(Advise(NewSink()), 6u);
  EXPECT_EQ(Events().SlotCount(), 8u);  // emptying a slot never shrinks the array
}

TEST_F(EventSourceTest, ConnectErrorCodes) {
  RecordingSink* sink = NewSink();
  DWORD cookie = Advise(sink);
  EXPECT_EQ(point_->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point_->Unadvise(5), CONNECT_E_NOCONNECTION);  // beyond the four slots
  EXPECT_EQ(point_->Unadvise(2), CONNECT_E_NOCONNECTION);  // an empty slot
  EXPECT_EQ(point_->Unadvise(cookie), S_OK);
  EXPECT_EQ(point_->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink->RefCount(), 1u);

  CountedUnknown notASink;
  notASink.AddRef();
  DWORD refused = 7;
  EXPECT_EQ(point_->Advise(&notASink, &refused), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(notASink.refs.load(), 1u);  // no reference kept

  DWORD nulled = 7;
  EXPECT_EQ(point_->Advise(nullptr, &nulled), E_POINTER);
  EXPECT_EQ(nulled, 0u);
  EXPECT_EQ(point_->Advise(sink, nullptr), E_POINTER);
  EXPECT_EQ(sink->RefCount(), 1u);
}

TEST_F(EventSourceTest, ConnectionPointIdentityAndInterfaces) {
  IID iid{};
  EXPECT_EQ(point_->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, hivora::IID_IVexRSEvents));
  EXPECT_EQ(point_->GetConnectionInterface(nullptr), E_POINTER);

  ComRef<IConnectionPointContainer> container;
  ASSERT_EQ(point_->GetConnectionPointContainer(container.Out()), S_OK);
  ComRef<IUnknown> identity = container.As<IUnknown>(IID_IUnknown);
  EXPECT_EQ(identity.Get(), object_->Identity());

  ComRef<IConnectionPoint> other;
  EXPECT_EQ(container->FindConnectionPoint(IID_IConnectionPoint, other.Out()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(other);
  EXPECT_EQ(container->FindConnectionPoint(hivora::IID_IVexRSEvents, nullptr), E_POINTER);

  // The connection point answers IConnectionPoint and IUnknown only, and shares the count.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(point_->QueryInterface(hivora::IID_IVexRSItem, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ULONG before = object_->Refs();
  point_->AddRef();
  EXPECT_EQ(object_->Refs(), before + 1);
  point_->Release();

  ComRef<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
  ComRef<IConnectionPoint> listed;
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(1, listed.Out(), &fetched), S_OK);
  EXPECT_EQ(listed.Get(), point_.Get());
  EXPECT_EQ(points->Next(1, other.Out(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(EventSourceTest, EnumConnectionsListsConnectedSlotsWithReferences) {
  RecordingSink* first = NewSink();
  RecordingSink* second = NewSink();
  Advise(first);
  Advise(second);
  ASSERT_EQ(point_->Unadvise(1), S_OK);

  ComRef<IEnumConnections> connections;
  ASSERT_EQ(point_->EnumConnections(connections.Out()), S_OK);
  EXPECT_EQ(second->RefCount(), 3u);  // ours, the list's, the enumerator's
  CONNECTDATA records[4] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(4, records, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(records[0].dwCookie, 2u);
  EXPECT_EQ(records[0].pUnk, static_cast<IUnknown*>(second));
  records[0].pUnk->Release();
  connections.Reset();
  EXPECT_EQ(second->RefCount(), 2u);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(point_->EnumConnections(nullptr), E_POINTER);
}

TEST_F(EventSourceTest, ProgressAndStateFilters) {
  RecordingSink* sink = NewSink();
  Advise(sink);
  Events().FireProgress(0);  // equals the initial last progress
  Events().FireProgress(40);
  Events().FireProgress(40);
  Events().FireProgress(41);
  Events().FireState(0);  // equals the initial last state
  Events().FireState(8);
  Events().FireState(8);
  Events().FireState(10, L"a");
  Events().FireState(10, L"b");
  Events().FireState(9);
  Events().FireState(9);
  Events().FireStateUnfiltered(10, L"c");
  EXPECT_EQ(Events().LastState(), 9u);
  Events().FireStateUnfiltered(3, nullptr);
  EXPECT_EQ(Events().LastState(), 9u);  // past the filter: the last state stays
  Events().FireState(3);
  EXPECT_EQ(sink->Text(),
            "progress 40\nprogress 41\nstate 8\nstate 10 \"a\"\nstate 10 \"b\"\nstate 9\nstate 9\n"
            "state 10 \"c\"\nstate 3\nstate 3");
}

TEST_F(EventSourceTest, WithoutSinksEverySenderSucceedsAndOptionsStayZero) {
  EXPECT_EQ(Events().FireProgress(5), S_OK);
  EXPECT_EQ(Events().FireState(8), S_OK);
  EXPECT_EQ(Events().FireStatusText(nullptr), S_OK);
  EXPECT_EQ(Events().FireEventA(1, 2, 3, 4), S_OK);
  DWORD options = 0;
  EXPECT_EQ(Events().AskScanOptions(&options), S_OK);
  EXPECT_EQ(options, 0u);
}

TEST_F(EventSourceTest, SinksAnswerScanOptionsInTurnAndTheLastWins) {
  RecordingSink* first = NewSink(0x10);
  RecordingSink* second = NewSink(0);
  Advise(first);
  Advise(second);
  DWORD options = 0;
  Events().AskScanOptions(&options);
  EXPECT_EQ(options, 0u);
  EXPECT_EQ(first->Text(), "options 0x0 -> 0x10");
  EXPECT_EQ(second->Text(), "options 0x10 -> 0x0");  // sees what the first one left
}

TEST_F(EventSourceTest, DeliveryResultIsThatOfTheLastSlot) {
  RecordingSink* first = NewSink();
  RecordingSink* second = NewSink();
  first->SetResult(E_FAIL);
  Advise(first);
  Advise(second);
  second->SetResult(E_NOTIMPL);
  EXPECT_EQ(Events().FireEventD(1), S_FALSE);  // slots 3 and 4 are empty
  Advise(NewSink());
  DWORD fourth = Advise(NewSink());
  sinks_.back()->SetResult(E_ABORT);
  EXPECT_EQ(Events().FireEventB(1, 2), E_ABORT);  // a failing sink does not stop the walk
  EXPECT_EQ(first->Text("eventB"), "eventB 1 2");
  EXPECT_EQ(second->Text("eventB"), "eventB 1 2");
  point_->Unadvise(fourth);
  EXPECT_EQ(Events().FireEventB(1, 2), S_FALSE);
}

TEST_F(EventSourceTest, PassThroughSendersAndFixReportTexts) {
  RecordingSink* sink = NewSink();
  Advise(sink);
  BSTR status = SysAllocString(L"Scanning");
  Events().FireStatusText(status);
  SysFreeString(status);
  Events().FireEventA(1, 2, 3, 4);
  Events().FireEventB(5, 6);
  Events().FireEventD(7);
  // The sender owns both texts and frees them (a leak shows under the address sanitizer).
  Events().FireFixReport(SysAllocString(L"Removed"), SysAllocString(L"HKCR\\x"), 0);
  Events().FireFixReport(nullptr, nullptr, 3);
  EXPECT_EQ(sink->Text(),
            "status \"Scanning\"\neventA 1 2 3 4\neventB 5 6\neventD 7\n"
            "fix \"Removed\" \"HKCR\\x\" 0\nfix (null) (null) 3");
}

// A sink that, inside a delivery, connects a new sink, disconnects a sink the walk has not
// reached yet and disconnects itself: the new sink gets only later events, the disconnected
// one none, every other sink exactly one, and nothing is freed while in use.
TEST_F(EventSourceTest, AdviseAndUnadviseFromInsideADelivery) {
  RecordingSink* reentrant = NewSink();
  RecordingSink* dropped = NewSink();
  RecordingSink* steady = NewSink();
  DWORD reentrantCookie = Advise(reentrant);
  DWORD droppedCookie = Advise(dropped);
  Advise(steady);

  RecordingSink* late = RecordingSink::Create();
  DWORD lateCookie = 0;
  bool once = true;
  reentrant->SetOnEvent([&](const std::string&) {
    if (!once) return;
    once = false;
    // Slot 4 is empty and ahead of the walk: the new connection must still wait.
    EXPECT_EQ(point_->Advise(late, &lateCookie), S_OK);
    EXPECT_EQ(point_->Unadvise(droppedCookie), S_OK);
    // The slot just emptied is reused by a second connection of the same sink, ahead of the walk.
    DWORD again = 0;
    EXPECT_EQ(point_->Advise(late, &again), S_OK);
    EXPECT_EQ(again, droppedCookie);
    EXPECT_EQ(point_->Unadvise(reentrantCookie), S_OK);
  });
  // Only the list's reference and ours keep `reentrant` alive; drop ours so that its
  // Unadvise releases the last list reference while it is being called.
  sinks_.erase(sinks_.begin());
  reentrant->Release();

  Events().FireEventD(1);
  EXPECT_EQ(dropped->Text(), "");
  EXPECT_EQ(steady->Text(), "eventD 1");
  EXPECT_EQ(late->Text(), "");
  EXPECT_EQ(lateCookie, 4u);

  Events().FireEventD(2);
  EXPECT_EQ(steady->Text(), "eventD 1\neventD 2");
  EXPECT_EQ(late->Text(), "eventD 2\neventD 2");  // two connections, one call each
  point_->Unadvise(lateCookie);
  point_->Unadvise(droppedCookie);
  EXPECT_EQ(late->RefCount(), 1u);
  late->Release();
}

// A sink that unadvises the sink after it in slot order, which the walk then skips, while a
// sink connected earlier keeps its place.
TEST_F(EventSourceTest, UnadviseOfALaterSinkDuringDeliveryIsHonoured) {
  RecordingSink* first = NewSink();
  RecordingSink* second = NewSink();
  Advise(first);
  DWORD secondCookie = Advise(second);
  first->SetOnEvent([&](const std::string&) { point_->Unadvise(secondCookie); });
  EXPECT_EQ(Events().FireProgress(7), S_FALSE);  // the last slot reached was empty
  EXPECT_EQ(first->Text(), "progress 7");
  EXPECT_EQ(second->Text(), "");
  EXPECT_EQ(second->RefCount(), 1u);
}

TEST_F(EventSourceTest, ReleasingTheObjectReleasesItsSinks) {
  RecordingSink* sink = NewSink();
  Advise(sink);
  EXPECT_EQ(sink->RefCount(), 2u);
  point_.Reset();
  object_.Reset();
  EXPECT_EQ(sink->RefCount(), 1u);
}

}  // namespace
}  // namespace hv::test
