// The event source every component object carries: its list of connected IVexRSEvents
// sinks, the filters that drop repeated states and progress values, and the senders.
//
// Delivery: under the object's lock, the connected sinks are called in slot order. A sink's
// failure does not stop the walk; the result of a delivery is the result of the call for the
// last slot, S_FALSE when that slot is empty, S_OK when the list has no slots. Only the value
// a sink writes through GetScanOptions is ever acted upon.
//
// Connecting and disconnecting during a delivery: the lock is re-entrant, so a sink may call
// Advise or Unadvise on the same object from inside its event. A delivery goes to the
// connections that existed when it began and are still connected when their turn comes:
//   - a sink connected during the delivery gets the next event, not this one (even when it
//     lands in a slot the walk has not reached yet, or in a slot freed during the walk);
//   - a sink disconnected during the delivery is not called after its Unadvise returned;
//   - no connection is called twice by one delivery, and no other sink is skipped.
// The walk takes a snapshot of the connection serials when it begins and, before each call,
// checks that the slot still holds the same connection; the sink is held with a reference for
// the length of its call, so it may disconnect itself.
#pragma once

#include <mutex>
#include <vector>

#include <hivora/hivora.h>

namespace hivora {

class EventSource {
 public:
  // `lock` is the owning object's lock; it guards the sink list and the filters.
  explicit EventSource(std::recursive_mutex& lock) : lock_(lock) {}
  ~EventSource();  // releases every connected sink
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // ---- senders ----
  // Delivered only when the value differs from the last progress, which it becomes.
  HRESULT FireProgress(DWORD percent);
  // Delivered only when the state differs from the last state or is 9 or 10; it becomes the
  // last state.
  HRESULT FireState(DWORD state, const wchar_t* text = nullptr);
  // Delivered always; the last state is neither read nor changed (state 10 of the search).
  HRESULT FireStateUnfiltered(DWORD state, const wchar_t* text);
  // The caller keeps ownership of `text` and frees it afterwards.
  HRESULT FireStatusText(BSTR text);
  // Each sink sees what the one before it left in *options; the caller sets it to 0 first.
  HRESULT AskScanOptions(DWORD* options);
  HRESULT FireEventA(DWORD a, DWORD b, DWORD c, DWORD d);
  HRESULT FireEventB(DWORD a, DWORD b);
  HRESULT FireEventD(DWORD a);
  // Takes ownership of both texts (null allowed) and frees them after the delivery; the ten
  // trailing words are sent as 0.
  HRESULT FireFixReport(BSTR summary, BSTR details, DWORD result);

  DWORD LastState() const;
  DWORD LastProgress() const;

  // ---- sink list (used by the connection point) ----
  // Puts `sink` (whose reference becomes the list's) into the first empty slot, growing the
  // array from 4 slots by doubling; the cookie is the 1-based slot number. On failure the
  // caller keeps the reference and the cookie is 0.
  HRESULT Connect(IVexRSEvents* sink, DWORD* cookie);
  // Empties the slot named by `cookie` and hands its reference to the caller through *sink,
  // to be released once the lock is left. CONNECT_E_NOCONNECTION for 0, a cookie beyond the
  // last slot or an empty slot.
  HRESULT Disconnect(DWORD cookie, IVexRSEvents** sink);
  // Under the lock, an array with room for every slot (made by ConnectionEnumerator::NewArray)
  // holding, in slot order, a record of every connected sink (with a reference) and its
  // cookie; *count is the number of records. E_OUTOFMEMORY when the array cannot be made.
  HRESULT CopyConnections(CONNECTDATA** array, size_t* count) const;
  size_t SlotCount() const;
  // Empties every slot and releases the sinks (after leaving the lock).
  void DisconnectAll();

 private:
  struct Slot {
    IVexRSEvents* sink = nullptr;
    unsigned long long serial = 0;  // which connection holds the slot; 0 when empty
  };

  template <class Call>
  HRESULT Deliver(Call&& call);

  std::recursive_mutex& lock_;
  std::vector<Slot> slots_;
  unsigned long long nextSerial_ = 1;
  DWORD lastState_ = 0;
  DWORD lastProgress_ = 0;
};

}  // namespace hivora
