/*
 * Keeps a table of connected sinks and calls them in turn when the owning object has something to
 * report. A sender wraps one sink method in a lambda and hands it to Deliver, which walks the
 * table under the owner's lock; FireProgress and FireState first compare with the last value and
 * may return early. Sinks may change the table from inside a call, so a connection is recognised
 * by its serial, not by its slot. References travel with the slots: Connect takes over the
 * caller's, Disconnect hands it back, and DisconnectAll releases the rest.
 */
#include "core/event_source.h"

#include <new>

#include <hivora/com_holders.h>

#include "core/enumerator.h"

namespace hivora {
namespace {

// Serial numbers of the connections one delivery goes to; most objects have a handful of
// sinks, so the snapshot lives on the stack unless the list has grown large.
class SerialSnapshot {
 public:
  explicit SerialSnapshot(size_t count) : count_(count) {
    // Up to 16 serials stay inline; with 17, all of them go to the heap, and operator[] repeats
    // this test to pick the same array.
    if (count_ > kInline) heap_.resize(count_);
  }
  unsigned long long& operator[](size_t i) { return count_ > kInline ? heap_[i] : inline_[i]; }

 private:
  static constexpr size_t kInline = 16;
  size_t count_;
  unsigned long long inline_[kInline] = {};
  std::vector<unsigned long long> heap_;
};

}  // namespace

EventSource::~EventSource() { DisconnectAll(); }

template <class Call>
HRESULT EventSource::Deliver(Call&& call) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const size_t count = slots_.size();
  if (count == 0) return S_OK;
  SerialSnapshot serials(count);
  // Empty slots are recorded as 0. After a first Connect the table has 4 slots and the snapshot is
  // 1, 0, 0, 0: one sink is called, and the empty last slot makes the result S_FALSE.
  for (size_t i = 0; i < count; ++i) serials[i] = slots_[i].serial;

  HRESULT result = S_FALSE;
  for (size_t i = 0; i < count; ++i) {
    // The list may have grown (reallocated) or changed during an earlier call of this walk.
    if (i >= slots_.size()) break;
    IVexRSEvents* sink = slots_[i].sink;
    // If a sink frees the slot with serial 2 and a new connection takes it as serial 5, 5 differs
    // from 2 and the newcomer is skipped. A recorded 0 skips a slot filled since the walk began.
    if (serials[i] == 0 || slots_[i].serial != serials[i] || !sink) {
      result = S_FALSE;
      continue;
    }
    sink->AddRef();
    result = call(sink);
    sink->Release();
  }
  return result;
}

HRESULT EventSource::FireProgress(DWORD percent) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (percent == lastProgress_) return S_OK;
  // Stored before delivery, so a sink that causes the same value to be sent again from its event
  // is filtered out instead of recursing. The initial value is 0, so a first progress of 0 is not
  // sent.
  lastProgress_ = percent;
  return Deliver([&](IVexRSEvents* sink) { return sink->OnProgress(percent); });
}

HRESULT EventSource::FireState(DWORD state, const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The sequence 3, 3, 9, 9 is delivered as 3, 9, 9.
  if (state == lastState_ && state != 9 && state != kStateSearchStatus) return S_OK;
  lastState_ = state;
  return Deliver([&](IVexRSEvents* sink) { return sink->OnStateChange(state, text); });
}

HRESULT EventSource::FireStateUnfiltered(DWORD state, const wchar_t* text) {
  return Deliver([&](IVexRSEvents* sink) { return sink->OnStateChange(state, text); });
}

HRESULT EventSource::FireStatusText(BSTR text) {
  return Deliver([&](IVexRSEvents* sink) { return sink->OnStatusText(text); });
}

HRESULT EventSource::AskScanOptions(DWORD* options) {
  return Deliver([&](IVexRSEvents* sink) { return sink->GetScanOptions(options); });
}

HRESULT EventSource::FireEventA(DWORD a, DWORD b, DWORD c, DWORD d) {
  return Deliver([&](IVexRSEvents* sink) { return sink->OnEventA(a, b, c, d); });
}

HRESULT EventSource::FireEventB(DWORD a, DWORD b) {
  return Deliver([&](IVexRSEvents* sink) { return sink->OnEventB(a, b); });
}

HRESULT EventSource::FireEventD(DWORD a) {
  return Deliver([&](IVexRSEvents* sink) { return sink->OnEventD(a); });
}

HRESULT EventSource::FireFixReport(BSTR summary, BSTR details, DWORD result) {
  // The holders outlive the whole walk, so the sinks only borrow the texts, which are freed even
  // when nobody is connected.
  BstrHolder ownedSummary = BstrHolder::Adopt(summary);
  BstrHolder ownedDetails = BstrHolder::Adopt(details);
  return Deliver([&](IVexRSEvents* sink) {
    return sink->OnFixReport(ownedSummary.Get(), ownedDetails.Get(), result, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  });
}

DWORD EventSource::LastState() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return lastState_;
}

DWORD EventSource::LastProgress() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return lastProgress_;
}

HRESULT EventSource::Connect(IVexRSEvents* sink, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!sink) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  size_t free = slots_.size();
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].sink) {
      free = i;
      break;
    }
  }
  if (free == slots_.size()) {
    // No empty slot: 4 slots at first, then double; the new sink takes the first new slot.
    size_t grown = slots_.empty() ? 4 : slots_.size() * 2;
    // Cookies are DWORD slot numbers, so the table may not outgrow 32 bits.
    if (grown > 0xFFFFFFFFu) return CONNECT_E_ADVISELIMIT;
    try {
      // A failed resize leaves the list as it was. With 4 full slots it grows to 8, and the new
      // sink gets index 4, cookie 5.
      slots_.resize(grown);
    } catch (const std::bad_alloc&) {
      return CONNECT_E_ADVISELIMIT;
    }
  }
  slots_[free].sink = sink;
  // Serials start at 1 and are not reused when a slot is, which keeps 0 free to mean empty.
  slots_[free].serial = nextSerial_++;
  if (cookie) *cookie = static_cast<DWORD>(free + 1);
  return S_OK;
}

HRESULT EventSource::Disconnect(DWORD cookie, IVexRSEvents** sink) {
  *sink = nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1].sink) return CONNECT_E_NOCONNECTION;
  *sink = slots_[cookie - 1].sink;
  // Clearing the serial along with the sink makes a walk in progress pass over this slot.
  slots_[cookie - 1] = Slot{};
  return S_OK;
}

HRESULT EventSource::CopyConnections(CONNECTDATA** array, size_t* count) const {
  *array = nullptr;
  *count = 0;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // NewArray makes room for at least one element, so null means out of memory even when the list
  // is empty.
  CONNECTDATA* records = ConnectionEnumerator::NewArray(slots_.size());
  if (!records) return E_OUTOFMEMORY;
  size_t filled = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].sink) continue;
    records[filled].pUnk = slots_[i].sink;
    records[filled].pUnk->AddRef();
    // The cookie follows the slot, not the record: sinks in slots 1 and 3 fill records 0 and 1
    // with cookies 1 and 3.
    records[filled].dwCookie = static_cast<DWORD>(i + 1);
    ++filled;
  }
  *array = records;
  *count = filled;
  return S_OK;
}

size_t EventSource::SlotCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return slots_.size();
}

void EventSource::DisconnectAll() {
  std::vector<Slot> released;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Swapping first means that a sink calling back from its Release finds an empty list, and the
    // lock is not held by this method while foreign code runs.
    released.swap(slots_);
  }
  for (Slot& slot : released) {
    if (slot.sink) slot.sink->Release();
  }
}

}  // namespace hivora
