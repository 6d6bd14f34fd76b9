// The eleven category items: process-wide objects that a scanner hands to every problem it
// creates, each with three text ids and a number. They are made when the first root is made
// and released when the last root goes.
#pragma once

#include <hivora/hivora.h>

namespace hivora {

// The item with `number` (1 to 10 and 14), without a reference added: valid while a root
// lives. Null when no root lives or for any other number.
IUnknown* CategoryItem(DWORD number);

// Called by every root's constructor and destructor: the first acquire makes the items in
// table order, each with Init and one reference held by the table; the last release releases
// them and empties the table.
void AcquireCategoryItems();
void ReleaseCategoryItems();

// Loads the text `id` into a buffer of 256 characters that grows by 256 until the text ends
// at least three characters before the buffer's end; *text is overwritten without freeing
// what it held. S_OK with the text; S_FALSE with an empty text when there is none.
HRESULT LoadCategoryItemText(UINT id, BSTR* text);

}  // namespace hivora
