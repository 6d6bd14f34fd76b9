/*
 * Builds the status lines and progress values that a scan passes to its event source. ScanProgress
 * takes its context and text ids at construction; its item lines, like the free function for a
 * text with a name, go through SendStatusLine, which joins both parts in one allocation. SetCount
 * has to run before the first ItemDone, because the count is the divisor.
 */
#include "core/scan_progress.h"

#include <cwchar>
#include <string>

#include "core/event_source.h"
#include "core/owned_handles.h"
#include "core/resource_module.h"

namespace hivora {
namespace {
constexpr int kStatusTextSize = 640;
}

void SendStatusText(EventSource& events, UINT id) {
  wchar_t text[kStatusTextSize] = {};
  LoadResourceText(id, text, kStatusTextSize);
  BstrHolder line(text);
  events.FireStatusText(line.Get());
}

void SendStatusWithName(EventSource& events, UINT id, const wchar_t* name) {
  wchar_t text[kStatusTextSize] = {};
  int length = LoadResourceText(id, text, kStatusTextSize);
  SendStatusLine(events, text, static_cast<size_t>(length), name);
}

void SendStatusLine(EventSource& events, const wchar_t* text, size_t textLength, const wchar_t* name) {
  size_t nameLength = name ? std::wcslen(name) : 0;
  // With a null source the allocated text is uninitialised, so both parts and the terminator are
  // written by hand.
  BstrHolder line = BstrHolder::Adopt(SysAllocStringLen(nullptr, static_cast<UINT>(textLength + nameLength)));
  if (!line) return;
  std::wmemcpy(line.Get(), text, textLength);
  if (nameLength) std::wmemcpy(line.Get() + textLength, name, nameLength);
  line.Get()[textLength + nameLength] = L'\0';
  events.FireStatusText(line.Get());
}

ScanProgress::ScanProgress(ScanContext& context, UINT startTextId, UINT itemTextId)
    : context_(context), startTextId_(startTextId), itemTextId_(itemTextId) {}

void ScanProgress::SendStart() { SendStatusText(context_.events, startTextId_); }

void ScanProgress::SetCount(DWORD count) {
  count_ = count;
  running_ = 0;
}

void ScanProgress::ItemDone(const wchar_t* itemName) {
  // A zero count would otherwise reach the division below.
  if (count_ == 0) return;
  // Summing first and dividing later keeps rounding errors from adding up: three items send 33, 66
  // and 100.
  running_ += 100;
  if (!itemTextLoaded_) {
    wchar_t text[kStatusTextSize];
    itemText_.assign(text, static_cast<size_t>(LoadResourceText(itemTextId_, text, kStatusTextSize)));
    itemTextLoaded_ = true;
  }
  SendStatusLine(context_.events, itemText_.data(), itemText_.size(), itemName);
  context_.events.FireProgress(running_ / count_);
}

}  // namespace hivora
