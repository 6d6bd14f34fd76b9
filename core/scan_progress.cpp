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

ScanProgress::ScanProgress(ScanContext& context, UINT startTextId, UINT itemTextId)
    : context_(context), startTextId_(startTextId), itemTextId_(itemTextId) {}

void ScanProgress::SendStart() { SendStatusText(context_.events, startTextId_); }

void ScanProgress::SetCount(DWORD count) {
  count_ = count;
  running_ = 0;
}

void ScanProgress::ItemDone(const wchar_t* itemName) {
  if (count_ == 0) return;
  running_ += 100;
  if (!itemTextLoaded_) {
    wchar_t text[kStatusTextSize];
    itemText_.assign(text, static_cast<size_t>(LoadResourceText(itemTextId_, text, kStatusTextSize)));
    itemTextLoaded_ = true;
  }
  const size_t length = itemText_.size();
  size_t nameLength = itemName ? std::wcslen(itemName) : 0;
  BstrHolder line = BstrHolder::Adopt(SysAllocStringLen(nullptr, static_cast<UINT>(length + nameLength)));
  if (line) {
    std::wmemcpy(line.Get(), itemText_.data(), length);
    if (nameLength) std::wmemcpy(line.Get() + length, itemName, nameLength);
    line.Get()[length + nameLength] = L'\0';
    context_.events.FireStatusText(line.Get());
  }
  context_.events.FireProgress(running_ / count_);
}

}  // namespace hivora
