/*
 * Answers an id from a table fixed at build time by binary search, which finds entries only while
 * the table stays sorted by id.
 */
#include "core/own_strings.h"

#include <algorithm>
#include <cwchar>

namespace hivora {

// Generated from resources/own_strings.txt, sorted by id.
extern const OwnString kOwnStrings[];
extern const unsigned kOwnStringsCount;

int LoadOwnString(UINT id, wchar_t* buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) return 0;
  buffer[0] = 0;
  const OwnString* end = kOwnStrings + kOwnStringsCount;
  const OwnString* found = std::lower_bound(kOwnStrings, end, id,
                                            [](const OwnString& entry, UINT key) { return entry.id < key; });
  if (found == end || found->id != id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One place is kept for the terminator: with bufferMax 4, "Hello" is cut to "Hel" and 3 is
  // returned.
  size_t length = std::min(std::wcslen(found->text), static_cast<size_t>(bufferMax - 1));
  std::copy(found->text, found->text + length, buffer);
  buffer[length] = 0;
  return static_cast<int>(length);
}

}  // namespace hivora
