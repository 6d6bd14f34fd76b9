// The status-line and progress protocol every scanner follows:
//   ScanProgress progress(context, 2006, 2056);
//   progress.SendStart();              // start text (640 characters) as a status line
//   progress.SetCount(items);          // counted in a first pass
//   for each item: ... progress.ItemDone(name);
// ItemDone raises a running value by 100, sends the item text followed by the item's name
// as a status line, then the running value divided by the count as progress (the last item
// sends 100). Nothing is sent while the count is 0.
#pragma once

#include <cstddef>
#include <string>

#include <hvplatform/win32.h>

#include "core/scan_context.h"

namespace hivora {

class ScanProgress {
 public:
  ScanProgress(ScanContext& context, UINT startTextId, UINT itemTextId);
  void SendStart();
  void SetCount(DWORD count);
  void ItemDone(const wchar_t* itemName);
  DWORD Count() const { return count_; }

 private:
  ScanContext& context_;
  UINT startTextId_;
  UINT itemTextId_;
  DWORD count_ = 0;
  DWORD running_ = 0;
  // The item text, loaded at the first item: it is the same for every item of a scan.
  std::wstring itemText_;
  bool itemTextLoaded_ = false;
};

// Sends the resource text `id` (up to 640 characters) as a status line.
void SendStatusText(EventSource& events, UINT id);
// Sends the resource text `id` (up to 640 characters) followed directly by `name` as one
// status line.
void SendStatusWithName(EventSource& events, UINT id, const wchar_t* name);
// Sends the first `textLength` characters of `text` followed directly by `name` (nothing when
// null) as one status line; nothing is sent when the line cannot be allocated.
void SendStatusLine(EventSource& events, const wchar_t* text, size_t textLength, const wchar_t* name = nullptr);

}  // namespace hivora
