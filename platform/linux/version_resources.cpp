// Version resources: the VS_VERSIONINFO tree in the RT_VERSION resource of a PE file on the
// machine. The block GetFileVersionInfoW fills holds the resource as stored (UTF-16 keys and
// texts) followed by a trailer and room where VerQueryValueW puts the wide-character copy of a
// text it answers, so texts come back as wchar_t strings with no allocation per query.
#include <cstring>

#include "path_resolution.h"
#include "modules.h"

namespace hv {

namespace {

// Locates the version tree in a PE file, copies it into the caller's buffer and answers path
// queries from that copy. GetFileVersionInfoSizeW and GetFileVersionInfoW share
// FindVersionResource and BlockSize, so the size reported and the size demanded agree for the same
// file. VerQueryValueW needs a block filled by GetFileVersionInfoW: it finds the trailer from the
// tree's own length word, then descends with ReadNode. It also writes text copies into the block,
// although the block arrives as a const pointer.
constexpr uint16_t kRtVersion = 16;
constexpr char kTrailerMagic[8] = {'H', 'V', 'V', 'E', 'R', 'B', 'L', 'K'};
constexpr size_t kTrailerSize = 16;

// Rounds up; `to` must be a power of two for the mask to work, as in Align(38, 4) = 40.
size_t Align(size_t value, size_t to) { return (value + to - 1) & ~(to - 1); }

// Copied bytewise because offsets from a file need not suit a direct 16-bit load.
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The text area is twice the resource because wchar_t takes four bytes here against two in UTF-16.
// A 100-byte resource needs 104 + 16 + 200 + 8 = 328 bytes.
size_t BlockSize(size_t resourceLength) { return Align(resourceLength, 8) + kTrailerSize + 2 * resourceLength + 8; }

// One node of the version tree, all offsets from the start of the block.
struct Node {
  // Exclusive: the first byte after the node, its children included.
  size_t end = 0;
  size_t valueOffset = 0;
  size_t valueBytes = 0;
  size_t children = 0;
  uint16_t type = 0;
  size_t keyOffset = 0;
  size_t keyUnits = 0;
};

// A node is three 16-bit words (length, value length, type), a zero-terminated key, the value and
// the children, the last two on 4-byte boundaries. For a root at 0 with the 15-unit key
// VS_VERSION_INFO, the key ends at 36, the value starts at 40, and a 52-byte value puts the
// children at 92.
bool ReadNode(const uint8_t* block, size_t offset, size_t limit, Node& node) {
  if (offset + 6 > limit) return false;
  uint16_t length = U16(block + offset);
  // The minimum of 6 also makes sibling walks advance, since a node of length 0 would be read
  // again forever.
  if (length < 6 || offset + length > limit) return false;
  node.end = offset + length;
  uint16_t valueLength = U16(block + offset + 2);
  node.type = U16(block + offset + 4);
  node.keyOffset = offset + 6;
  size_t p = node.keyOffset;
  while (p + 2 <= node.end && U16(block + p) != 0) p += 2;
  if (p + 2 > node.end) return false;  // a key without terminator
  node.keyUnits = (p - node.keyOffset) / 2;
  // A node may end right after its key without padding, so the aligned offset is held to the
  // node's end. This keeps the subtraction below from wrapping.
  node.valueOffset = std::min(Align(p + 2, 4), node.end);
  // Text nodes (type 1) count their value in UTF-16 units, others in bytes.
  size_t declared = node.type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
  node.valueBytes = std::min(declared, node.end - node.valueOffset);
  node.children = std::min(Align(node.valueOffset + node.valueBytes, 4), node.end);
  return true;
}

bool KeyEquals(const uint8_t* block, const Node& node, std::wstring_view key) {
  if (node.keyUnits != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (UpcaseUnit(static_cast<wchar_t>(U16(block + node.keyOffset + 2 * i))) != UpcaseUnit(key[i])) return false;
  }
  return true;
}

bool KeyIs(const uint8_t* block, const Node& node, const char* key) {
  std::wstring wide(key, key + std::strlen(key));
  return KeyEquals(block, node, wide);
}

// Finds the file and its version resource; 0 or the Win32 error.
DWORD FindVersionResource(LPCWSTR fileName, std::unique_ptr<MappedFile>& file, size_t& offset, size_t& length) {
  if (!fileName || !*fileName) return ERROR_INVALID_PARAMETER;
  auto machine = CurrentMachine();
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveText(*machine, fileName, path, resolved);
  std::wstring_view name(fileName);
  // Only a bare name is searched for in the standard directories; one with a separator or colon
  // keeps its first result. If the search finds nothing, the error of the first attempt is
  // returned.
  if (error && name.find_first_of(L"\\/:") == std::wstring_view::npos) {
    for (const std::wstring& directory : StandardSearchDirectories(*machine)) {
      if (ResolveText(*machine, (directory + L"\\" + std::wstring(name)).c_str(), path, resolved) == 0) {
        error = 0;
        break;
      }
    }
  }
  if (error) return error;
  if (!S_ISREG(resolved.st.st_mode)) return ERROR_ACCESS_DENIED;
  file = std::make_unique<MappedFile>(resolved.host);
  if (!file->ok()) return ERROR_ACCESS_DENIED;
  std::vector<std::pair<uint16_t, std::pair<size_t, size_t>>> found;
  if (!PeResources(file->data(), file->size(), kRtVersion, found)) return ERROR_BAD_EXE_FORMAT;
  if (found.empty()) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  offset = found[0].second.first;
  size_t size = found[0].second.second;
  // The tree's own length bounds it; a root that claims more than the resource holds is broken.
  if (size < 6) return ERROR_RESOURCE_DATA_NOT_FOUND;
  // Callers get the length the tree states, which may be less than the resource entry's size.
  // VerQueryValueW reads the same word to find the trailer, so the two must stay equal.
  length = U16(file->data() + offset);
  Node root;
  if (length < 6 || length > size || !ReadNode(file->data() + offset, 0, length, root) ||
      !KeyIs(file->data() + offset, root, "VS_VERSION_INFO")) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  return 0;
}

}  // namespace

}  // namespace hv

using namespace hv;

extern "C" {

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::unique_ptr<MappedFile> file;
  size_t offset = 0, length = 0;
  DWORD error = FindVersionResource(fileName, file, offset, length);
  if (error) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(BlockSize(length));
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_ptr<MappedFile> file;
  size_t offset = 0, resourceLength = 0;
  DWORD error = FindVersionResource(fileName, file, offset, resourceLength);
  // Checked before the first write, so a short buffer is left untouched.
  if (!error && length < BlockSize(resourceLength)) error = ERROR_INSUFFICIENT_BUFFER;
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  auto* block = static_cast<uint8_t*>(data);
  std::memcpy(block, file->data() + offset, resourceLength);
  size_t trailer = Align(resourceLength, 8);
  std::memset(block + resourceLength, 0, trailer - resourceLength);
  std::memcpy(block + trailer, kTrailerMagic, sizeof(kTrailerMagic));
  // Stored so that VerQueryValueW can bound its text copies without being told the buffer's size.
  uint32_t scratch = static_cast<uint32_t>(2 * resourceLength + 8);
  std::memcpy(block + trailer + 8, &scratch, 4);
  std::memset(block + trailer + 12, 0, 4);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID data, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!data || !subBlock || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* block = static_cast<const uint8_t*>(data);
  size_t total = U16(block);
  size_t trailer = Align(total, 8);
  Node node;
  if (std::memcmp(block + trailer, kTrailerMagic, sizeof(kTrailerMagic)) != 0 || !ReadNode(block, 0, total, node)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  uint32_t scratchBytes;
  std::memcpy(&scratchBytes, block + trailer + 8, 4);

  std::wstring_view path(subBlock);
  size_t depth = 0;
  bool inStrings = false;
  size_t i = 0;
  // Separators are skipped wherever they stand, so an empty path and a lone backslash both leave
  // the root selected, and doubled backslashes do no harm.
  while (i < path.size()) {
    if (path[i] == L'\\') {
      ++i;
      continue;
    }
    size_t end = path.find(L'\\', i);
    if (end == std::wstring_view::npos) end = path.size();
    std::wstring_view key = path.substr(i, end - i);
    i = end;
    bool found = false;
    size_t child = node.children;
    Node next;
    // A malformed child ends the search, since its length cannot be used to reach the next
    // sibling.
    while (child + 6 <= node.end && ReadNode(block, child, node.end, next)) {
      if (KeyEquals(block, next, key)) {
        found = true;
        break;
      }
      child = Align(next.end, 4);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    // Decided by the first path component and kept while descending.
    if (depth == 0) inStrings = KeyIs(block, next, "StringFileInfo");
    node = next;
    ++depth;
  }
  if (depth == 0 && node.valueBytes == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // Texts are the values under StringFileInfo\<table>\, whatever type their writer gave them.
  if (node.type == 1 || (inStrings && depth == 3)) {
    size_t units = 0;
    // The text may run to the node's end instead of the declared value length, so a length given
    // in the wrong unit does not cut it short.
    size_t limit = node.end - node.valueOffset;
    while ((units + 1) * 2 <= limit && U16(block + node.valueOffset + 2 * units) != 0) ++units;
    // Offsets double along with the character width: a value at 40 is copied 80 bytes into the
    // text area. Repeating a query therefore rewrites the same place.
    size_t destination = trailer + kTrailerSize + 2 * node.valueOffset;
    // The 8 spare bytes cover the added terminator when a text fills its node to the very end of
    // the tree.
    if (2 * node.valueOffset + (units + 1) * sizeof(wchar_t) > scratchBytes) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    auto* text = reinterpret_cast<wchar_t*>(const_cast<uint8_t*>(block) + destination);
    for (size_t k = 0; k < units; ++k) text[k] = static_cast<wchar_t>(U16(block + node.valueOffset + 2 * k));
    text[units] = L'\0';
    *buffer = text;
    // Counted in characters with the terminator, so "Acme" gives 5, while an empty text gives 0.
    if (length) *length = static_cast<UINT>(units == 0 ? 0 : units + 1);
    return TRUE;
  }
  *buffer = const_cast<uint8_t*>(block) + node.valueOffset;
  // Binary values are measured in bytes and point straight into the stored resource.
  if (length) *length = static_cast<UINT>(node.valueBytes);
  return TRUE;
}

}  // extern "C"
