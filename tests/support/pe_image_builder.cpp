/*
 * Builds resource payloads and wraps them in a minimal 64-bit PE file, all as bytes in a
 * std::string. Version and string-block payloads are made first and handed to MakePeImage as the
 * data of a resource. Version trees grow from the leaves up, because a parent node needs its
 * finished children to know its own length. The image is the reverse: table sizes are worked out
 * first, so that offsets can be written before the data is appended. The Put helpers grow the
 * string when needed, so writing at the current size appends.
 */
#include "support/pe_image_builder.h"

#include <algorithm>
#include <cstring>

namespace hv::test {

namespace {

// Bytes are copied in the host's order, which has to be little-endian for the result to be valid
// PE data. Any gap before the offset is filled with zeros.
void Put16(std::string& s, size_t at, uint16_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  std::memcpy(&s[at], &v, 2);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  std::memcpy(&s[at], &v, 4);
}
void Put64(std::string& s, size_t at, uint64_t v) {
  if (s.size() < at + 8) s.resize(at + 8, '\0');
  std::memcpy(&s[at], &v, 8);
}
void Append16(std::string& s, uint16_t v) { Put16(s, s.size(), v); }
void AppendText(std::string& s, const std::u16string& text) {
  for (char16_t c : text) Append16(s, static_cast<uint16_t>(c));
  Append16(s, 0);
}
// Grows to the next multiple and leaves an exact multiple alone: with 4, a size of 5 becomes 8 and
// 8 stays 8.
void Pad(std::string& s, size_t to) { s.resize((s.size() + to - 1) / to * to, '\0'); }
size_t AlignUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

// One node of a version tree: header, key, value, children, each part 32-bit aligned.
std::string VersionNode(const std::u16string& key, const std::string& value, uint16_t valueLength, uint16_t type,
                        const std::vector<std::string>& children) {
  // Room for the three 16-bit header fields, filled in at the end because the total length is not
  // known until then.
  std::string node(6, '\0');
  AppendText(node, key);
  Pad(node, 4);
  node += value;
  for (const std::string& child : children) {
    // Padding goes before a child, never after the last, so a node's length excludes trailing
    // padding. A child's own alignment holds because it starts on a 4-byte boundary here. For
    // "Translation" with one pair: 6 + 24 = 30, padded to 32, plus 4 gives a length of 36.
    Pad(node, 4);
    node += child;
  }
  Put16(node, 0, static_cast<uint16_t>(node.size()));
  Put16(node, 2, valueLength);
  Put16(node, 4, type);
  return node;
}

}  // namespace

std::string MakeVersionResource(const VersionInfo& info) {
  std::string fixed;
  // Thirteen 32-bit fields make 52 bytes. The version pair appears twice, first as file version
  // and then as product version.
  uint32_t fields[13] = {0xFEEF04BD, 0x00010000, info.fileVersionMS, info.fileVersionLS, info.fileVersionMS,
                         info.fileVersionLS, 0x3F, 0, 0x40004 /* VOS_NT_WINDOWS32 */, 2 /* VFT_DLL */, 0, 0, 0};
  for (uint32_t f : fields) Put32(fixed, fixed.size(), f);

  std::vector<std::string> tables;
  for (const VersionStringTable& table : info.tables) {
    std::vector<std::string> strings;
    for (const auto& [key, text] : table.strings) {
      std::string value;
      AppendText(value, text);
      // For text the value length counts characters with the terminator, not bytes: "1.0" gives 4
      // though it takes 8 bytes. The binary Translation value below is counted in bytes.
      strings.push_back(VersionNode(key, value, static_cast<uint16_t>(text.size() + 1), 1, {}));
    }
    tables.push_back(VersionNode(table.languageCodePage, "", 0, 1, strings));
  }
  std::vector<std::string> children;
  if (!tables.empty()) children.push_back(VersionNode(u"StringFileInfo", "", 0, 1, tables));
  if (!info.translations.empty()) {
    std::string value;
    for (const auto& [language, codePage] : info.translations) {
      Append16(value, language);
      Append16(value, codePage);
    }
    children.push_back(VersionNode(u"VarFileInfo", "", 0, 1,
                                   {VersionNode(u"Translation", value, static_cast<uint16_t>(value.size()), 0, {})}));
  }
  return VersionNode(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0, children);
}

std::string MakeStringBlock(const std::map<int, std::u16string>& strings) {
  std::string block;
  // All 16 slots are written, since a reader finds a string by skipping the ones before it. A
  // missing string is a bare zero length, and none has a terminator. {1: "ab"} gives 2 + 6 + 14 *
  // 2 = 36 bytes. Keys outside 0..15 are ignored.
  for (int i = 0; i < 16; ++i) {
    auto it = strings.find(i);
    std::u16string text = it == strings.end() ? std::u16string() : it->second;
    Append16(block, static_cast<uint16_t>(text.size()));
    for (char16_t c : text) Append16(block, static_cast<uint16_t>(c));
  }
  return block;
}

std::string MakePeImage(const std::vector<PeResource>& input) {
  constexpr uint32_t kSectionRva = 0x1000;
  constexpr uint32_t kFileAlignment = 0x200;

  // The resource directory: types, then names per type, then one language per name, then the
  // data entries and the data. Entries are sorted by id, as the format requires.
  std::vector<PeResource> resources = input;
  std::sort(resources.begin(), resources.end(),
            [](const PeResource& a, const PeResource& b) { return std::make_pair(a.type, a.id) < std::make_pair(b.type, b.id); });
  std::vector<uint16_t> types;
  for (const PeResource& r : resources) {
    // Sorting has put equal types side by side, so comparing with the last one is enough to keep
    // each type once.
    if (types.empty() || types.back() != r.type) types.push_back(r.type);
  }
  std::string rsrc;
  if (!resources.empty()) {
    // A directory is a 16-byte header plus 8 bytes per entry. For two types with one resource
    // each: root 32, type directories 48, language directories from 80, data entries from 128,
    // data from 160.
    size_t rootSize = 16 + 8 * types.size();
    size_t typeDirsSize = 0;
    for (uint16_t t : types) {
      size_t names = std::count_if(resources.begin(), resources.end(), [&](const PeResource& r) { return r.type == t; });
      typeDirsSize += 16 + 8 * names;
    }
    size_t languageDirs = rootSize + typeDirsSize;
    size_t dataEntries = languageDirs + resources.size() * (16 + 8);
    size_t dataStart = dataEntries + resources.size() * 16;

    rsrc.assign(dataStart, '\0');
    Put16(rsrc, 12, 0);
    Put16(rsrc, 14, static_cast<uint16_t>(types.size()));
    size_t typeDir = rootSize;
    size_t index = 0;
    for (size_t t = 0; t < types.size(); ++t) {
      Put32(rsrc, 16 + 8 * t, types[t]);
      // The high bit says that the offset leads to another directory. Directory offsets count from
      // the start of the section.
      Put32(rsrc, 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(typeDir));
      std::vector<size_t> members;
      for (size_t i = 0; i < resources.size(); ++i) {
        if (resources[i].type == types[t]) members.push_back(i);
      }
      Put16(rsrc, typeDir + 14, static_cast<uint16_t>(members.size()));
      // k restarts for each type, while index runs on through all resources and picks the language
      // directory and data entry.
      for (size_t k = 0; k < members.size(); ++k, ++index) {
        const PeResource& r = resources[members[k]];
        size_t languageDir = languageDirs + index * 24;
        size_t dataEntry = dataEntries + index * 16;
        Put32(rsrc, typeDir + 16 + 8 * k, r.id);
        Put32(rsrc, typeDir + 16 + 8 * k + 4, 0x80000000u | static_cast<uint32_t>(languageDir));
        Put16(rsrc, languageDir + 14, 1);
        Put32(rsrc, languageDir + 16, r.language);
        // No high bit here: this entry leads to a data entry, which ends the descent.
        Put32(rsrc, languageDir + 20, static_cast<uint32_t>(dataEntry));
        // Must come before the size is read below, so that the recorded address is the aligned
        // place where the data lands.
        Pad(rsrc, 8);
        // Unlike the directory offsets, this is an address relative to the image base, hence the
        // added section address.
        Put32(rsrc, dataEntry, kSectionRva + static_cast<uint32_t>(rsrc.size()));
        Put32(rsrc, dataEntry + 4, static_cast<uint32_t>(r.data.size()));
        rsrc += r.data;
      }
      typeDir += 16 + 8 * members.size();
    }
  }
  // At least one byte is assumed, so an image without resources still gets a full 512-byte block
  // for its section.
  size_t rawSize = AlignUp(std::max<size_t>(rsrc.size(), 1), kFileAlignment);

  // One block holds all headers: they end at 0x44 + 20 + 240 + 40 = 368 bytes, so the section's
  // data can start at 0x200.
  std::string image(kFileAlignment, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, 0x40);
  std::memcpy(&image[0x40], "PE\0\0", 4);
  size_t coff = 0x44;
  Put16(image, coff + 0, 0x8664);
  Put16(image, coff + 2, 1);
  // The optional header's size: 112 fixed bytes plus 16 directory entries of 8 bytes.
  Put16(image, coff + 16, 240);
  Put16(image, coff + 18, 0x2022);  // executable, large-address aware, DLL
  size_t opt = coff + 20;
  Put16(image, opt + 0, 0x20B);
  Put64(image, opt + 24, 0x180000000ull);
  Put32(image, opt + 32, 0x1000);
  Put32(image, opt + 36, kFileAlignment);
  Put16(image, opt + 40, 6);
  Put16(image, opt + 48, 6);
  // Memory size is rounded to whole pages: up to 4096 raw bytes give 0x1000 + 0x1000 = 0x2000.
  Put32(image, opt + 56, kSectionRva + static_cast<uint32_t>(AlignUp(rawSize, 0x1000)));
  Put32(image, opt + 60, kFileAlignment);
  Put16(image, opt + 68, 2);  // GUI subsystem
  Put64(image, opt + 72, 0x100000);
  Put64(image, opt + 80, 0x1000);
  Put64(image, opt + 88, 0x100000);
  Put64(image, opt + 96, 0x1000);
  Put32(image, opt + 108, 16);
  if (!rsrc.empty()) {
    // Entry 2 of the data directories is the resource table; without resources it stays zero.
    Put32(image, opt + 112 + 2 * 8, kSectionRva);
    Put32(image, opt + 112 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  }
  size_t section = opt + 240;
  std::memcpy(&image[section], ".rsrc\0\0\0", 8);
  Put32(image, section + 8, static_cast<uint32_t>(std::max<size_t>(rsrc.size(), 1)));
  Put32(image, section + 12, kSectionRva);
  Put32(image, section + 16, static_cast<uint32_t>(rawSize));
  Put32(image, section + 20, kFileAlignment);
  Put32(image, section + 36, 0x40000040u);  // initialised data, readable
  // Padded only now, because the directory entry and the section's virtual size above record the
  // unpadded length.
  rsrc.resize(rawSize, '\0');
  return image + rsrc;
}

}  // namespace hv::test
