// The scanner of the sound events category: the sounds of the user logged on at the console
// (or of HKEY_CURRENT_USER), under AppEvents\Schemes\Apps: one subkey per application, below
// it one per event, below that one per sound scheme whose default value names a wave file.
// The whole tree is walked depth first with one work list; scheme entries whose '.wav' file is
// missing become problems of the main list, rooted at HKEY_CURRENT_USER.
#pragma once

#include <hvplatform/win32.h>

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kSoundAppsKeyPath = L"AppEvents\\Schemes\\Apps";
inline constexpr const wchar_t* kMediaPathKeyPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

void RunSoundEventsScan(ScanContext& context);

// The walk itself, over the tree under `userRoot` (HKEY_CURRENT_USER when null); the media
// directory is read from "MediaPathUnexpanded" when `mediaPathUnexpanded`, else "MediaPath".
void WalkSoundEvents(ScanContext& context, HKEY userRoot, bool mediaPathUnexpanded);

}  // namespace hivora
