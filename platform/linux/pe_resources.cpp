// Reading resources out of PE images (executables and DLLs on the machine's drives). Files
// are untrusted: every field is read through bounds-checked accessors.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "modules.h"

namespace hv {

namespace {

// A view of bytes that the caller keeps alive. A read that does not fit yields 0 instead of
// failing, so code that must tell a missing field from a zero one calls Has first.
struct Image {
  const uint8_t* data;
  size_t size;

  // The length is compared with what is left after `offset`, because `offset + length` could wrap.
  // With size 100, offset 98 and length 4, the test is 4 <= 2 and fails.
  bool Has(size_t offset, size_t length) const { return offset <= size && length <= size - offset; }
  uint16_t U16(size_t offset) const {
    uint16_t v = 0;
    // Copied rather than read through a cast pointer, since a field may lie at an odd address.
    if (Has(offset, 2)) std::memcpy(&v, data + offset, 2);
    return v;
  }
  uint32_t U32(size_t offset) const {
    uint32_t v = 0;
    if (Has(offset, 4)) std::memcpy(&v, data + offset, 4);
    return v;
  }
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// A `resourceRva` of 0 means the image has no resource directory, which is not an error.
struct PeLayout {
  std::vector<Section> sections;
  uint32_t resourceRva = 0;
  uint32_t resourceSize = 0;
};

// Walks the DOS header, PE signature, COFF header, optional header and section table in that
// order, each locating the next. False means the bytes are no usable PE image.
bool ReadLayout(const Image& image, PeLayout& layout) {
  if (!image.Has(0, 0x40) || image.data[0] != 'M' || image.data[1] != 'Z') return false;
  size_t pe = image.U32(0x3C);
  // 24 bytes are the 4 of the signature and the 20 of the COFF header read below.
  if (!image.Has(pe, 24) || std::memcmp(image.data + pe, "PE\0\0", 4) != 0) return false;
  size_t coff = pe + 4;
  uint16_t sectionCount = image.U16(coff + 2);
  uint16_t optionalSize = image.U16(coff + 16);
  size_t optional = coff + 20;
  if (!image.Has(optional, optionalSize)) return false;
  uint16_t magic = image.U16(optional);
  size_t directories, countField;
  // PE32 (0x10B) and PE32+ (0x20B) differ in field widths, which puts the directory count and the
  // directories 16 bytes further on in the latter.
  if (magic == 0x10B) {
    countField = optional + 92;
    directories = optional + 96;
  } else if (magic == 0x20B) {
    countField = optional + 108;
    directories = optional + 112;
  } else {
    return false;
  }
  if (countField + 4 > optional + optionalSize) return false;
  uint32_t directoryCount = image.U32(countField);
  size_t resourceEntry = directories + 2 * 8;  // IMAGE_DIRECTORY_ENTRY_RESOURCE
  // The entry has index 2, so at least three directories must be declared, and the optional header
  // must really reach that far: in PE32 the entry ends at 96 + 16 + 8 = 120.
  if (directoryCount > 2 && resourceEntry + 8 <= optional + optionalSize) {
    layout.resourceRva = image.U32(resourceEntry);
    layout.resourceSize = image.U32(resourceEntry + 4);
  }
  size_t table = optional + optionalSize;
  if (!image.Has(table, static_cast<size_t>(sectionCount) * 40)) return false;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t s = table + static_cast<size_t>(i) * 40;
    layout.sections.push_back({image.U32(s + 12), image.U32(s + 8), image.U32(s + 16), image.U32(s + 20)});
  }
  return true;
}

// The file offset of `length` bytes at `rva`, when they lie in one section and in the file.
bool RvaToOffset(const Image& image, const PeLayout& layout, uint32_t rva, size_t length, size_t& offset) {
  for (const Section& s : layout.sections) {
    if (rva < s.virtualAddress) continue;
    // For a section at RVA 0x2000 with raw offset 0x400, RVA 0x2010 is 0x10 into the section and
    // gives file offset 0x410. The bound is the raw size, as only those bytes are stored in the
    // file.
    uint64_t inSection = rva - s.virtualAddress;
    if (inSection + length > s.rawSize) continue;
    offset = static_cast<size_t>(s.rawOffset + inSection);
    return image.Has(offset, length);
  }
  return false;
}

// One node of the resource tree, whose levels are type, name and language. Offsets inside the tree
// count from the root directory, not from the node that holds them.
struct ResourceDirectory {
  const Image& image;
  size_t base;   // file offset of the root directory
  size_t limit;  // end of the resource data in the file

  // Entries of the directory at `offset` (relative to base): (name field, offset field).
  bool Entries(uint32_t offset, std::vector<std::pair<uint32_t, uint32_t>>& out) const {
    out.clear();
    size_t at = base + offset;
    if (at < base || at + 16 > limit || !image.Has(at, 16)) return false;
    // Named entries and numbered entries have separate counts but form one array.
    size_t count = static_cast<size_t>(image.U16(at + 12)) + image.U16(at + 14);
    if (at + 16 + count * 8 > limit) return false;
    for (size_t i = 0; i < count; ++i) {
      size_t e = at + 16 + i * 8;
      out.emplace_back(image.U32(e), image.U32(e + 4));
    }
    return true;
  }
};

// Set in an offset field when it leads to another directory; clear when it leads to a data entry.
constexpr uint32_t kSubdirectory = 0x80000000u;
// Set in a name field when the entry is named by a string instead of a number.
constexpr uint32_t kNamed = 0x80000000u;

}  // namespace

bool IsPeImage(const uint8_t* data, size_t size) {
  PeLayout layout;
  return ReadLayout(Image{data, size}, layout);
}

// False only when the data is no PE image. An image without resources, or with a damaged tree,
// returns true with whatever was found. Each result is a numeric name with the offset and length
// of its bytes in `data`, so it is of use only while `data` lives.
bool PeResources(const uint8_t* data, size_t size, uint16_t type,
                 std::vector<std::pair<uint16_t, std::pair<size_t, size_t>>>& found) {
  found.clear();
  Image image{data, size};
  PeLayout layout;
  if (!ReadLayout(image, layout)) return false;
  if (layout.resourceRva == 0 || layout.resourceSize < 16) return true;
  size_t base = 0;
  if (!RvaToOffset(image, layout, layout.resourceRva, 16, base)) return true;
  size_t limit = base + layout.resourceSize;
  // The directory may claim more than the section holds.
  for (const Section& s : layout.sections) {
    if (layout.resourceRva >= s.virtualAddress && layout.resourceRva - s.virtualAddress < s.rawSize) {
      limit = std::min<size_t>(limit, static_cast<size_t>(s.rawOffset) + s.rawSize);
    }
  }
  limit = std::min(limit, size);
  ResourceDirectory dir{image, base, limit};
  std::vector<std::pair<uint32_t, uint32_t>> types, names, languages;
  if (!dir.Entries(0, types)) return true;
  for (const auto& [typeName, typeOffset] : types) {
    if ((typeName & kNamed) || typeName != type || !(typeOffset & kSubdirectory)) continue;
    // A damaged list of names ends the search, whereas a damaged list of languages below costs
    // only that one name.
    if (!dir.Entries(typeOffset & ~kSubdirectory, names)) return true;
    for (const auto& [name, nameOffset] : names) {
      if ((name & kNamed) || name > 0xFFFF || !(nameOffset & kSubdirectory)) continue;
      if (!dir.Entries(nameOffset & ~kSubdirectory, languages)) continue;
      for (const auto& [language, dataOffset] : languages) {
        (void)language;
        if (dataOffset & kSubdirectory) continue;
        // The data entry itself is found relative to the root directory, but the address it
        // contains is an RVA of the image and has to go through the section table.
        size_t entry = base + dataOffset;
        if (entry + 16 > limit) break;
        uint32_t rva = image.U32(entry);
        uint32_t length = image.U32(entry + 4);
        size_t offset = 0;
        if (RvaToOffset(image, layout, rva, length, offset)) {
          found.push_back({static_cast<uint16_t>(name), {offset, length}});
        }
        break;  // the first language only
      }
    }
    break;
  }
  return true;
}

// Block n holds the string ids from (n - 1) * 16 on: the string at position 3 of block 7 has id 6
// * 16 + 3 = 99.
bool ReadPeStringTable(const uint8_t* data, size_t size, StringTable& table) {
  std::vector<std::pair<uint16_t, std::pair<size_t, size_t>>> blocks;
  if (!PeResources(data, size, 6 /* RT_STRING */, blocks)) return false;
  for (const auto& [block, place] : blocks) {
    // Block numbers start at 1; 0 would make the unsigned subtraction below wrap.
    if (block == 0) continue;
    const uint8_t* p = data + place.first;
    size_t left = place.second;
    // A block holds 16 strings, each a length in units followed by that many UTF-16 units.
    for (UINT i = 0; i < 16 && left >= 2; ++i) {
      uint16_t length;
      std::memcpy(&length, p, 2);
      p += 2;
      left -= 2;
      // A string longer than the rest of the block ends that block; the strings already read stay
      // in the table.
      if (static_cast<size_t>(length) * 2 > left) break;
      // An empty string marks an unused id, so it gets no table entry but still takes up its
      // position.
      if (length > 0) {
        std::wstring text(length, L'\0');
        for (uint16_t k = 0; k < length; ++k) {
          // wchar_t is wider than a UTF-16 unit on Linux, so units are widened one by one. A
          // surrogate pair stays two elements.
          uint16_t unit;
          std::memcpy(&unit, p + 2 * k, 2);
          text[k] = static_cast<wchar_t>(unit);
        }
        table[(static_cast<UINT>(block) - 1) * 16 + i] = std::move(text);
      }
      p += static_cast<size_t>(length) * 2;
      left -= static_cast<size_t>(length) * 2;
    }
  }
  return true;
}

MappedFile::MappedFile(const std::string& hostPath) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file counts as opened, with no data pointer.
    if (size_ == 0) {
      ok_ = true;
    } else {
      void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(map);
        ok_ = true;
      }
    }
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace hv
