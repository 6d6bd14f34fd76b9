// Texts of problems and solutions: loaded from the resource module by id and handed out as
// new BSTRs, with the failure codes the host sees.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// Size of the buffer item texts are loaded into, in characters.
inline constexpr int kItemTextCount = 8192;

// Loads text `id` from the resource module into `buffer` (room for `count` characters);
// the number of characters loaded, 0 when the text is missing or no module is loaded.
int LoadProblemText(UINT id, wchar_t* buffer, int count);

// The failure of a text that cannot be loaded: the last Windows error as an HRESULT, or
// E_FAIL when no error was recorded (a failure must never read as success).
HRESULT TextLoadFailure();

// A new BSTR holding `text` (null counts as empty) in *out; E_OUTOFMEMORY when it cannot be
// made.
HRESULT ReturnText(const wchar_t* text, BSTR* out);

// Text `id`, loaded into kItemTextCount characters, as a new BSTR.
HRESULT ReturnResourceText(UINT id, BSTR* out);

// Text `id`, loaded into kItemTextCount characters and used as a printf-style format with
// `argument` as its one string argument, as a new BSTR.
HRESULT ReturnResourceTextWith(UINT id, const wchar_t* argument, BSTR* out);

// Text `id`, loaded into kItemTextCount characters and formatted with FormatMessage inserts
// %1 and %2, as a new BSTR.
HRESULT ReturnResourceMessage(UINT id, const wchar_t* insert1, const wchar_t* insert2, BSTR* out);

}  // namespace hivora
