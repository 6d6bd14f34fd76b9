// Small PE images made inside a test: a 64-bit DLL with one resource section, for the version
// and string resources the platform reads from files on the machine's drives. Plain bytes, so
// the same images serve the Linux layer and the real API.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hv::test {

struct PeResource {
  uint16_t type;      // RT_STRING 6, RT_VERSION 16, ...
  uint16_t id;
  uint16_t language;  // e.g. 0x0409
  std::string data;
};

// A PE32+ DLL whose .rsrc section holds `resources` (none: an image without resources).
std::string MakePeImage(const std::vector<PeResource>& resources);

struct VersionStringTable {
  std::u16string languageCodePage;  // e.g. u"040904b0"
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // FileVersion, ProductName, ...
};

struct VersionInfo {
  uint32_t fileVersionMS = 0x00010002;  // 1.2
  uint32_t fileVersionLS = 0x00030004;  // .3.4
  std::vector<VersionStringTable> tables;
  std::vector<std::pair<uint16_t, uint16_t>> translations;  // (language, code page)
};

// The VS_VERSIONINFO tree as a version resource holds it.
std::string MakeVersionResource(const VersionInfo& info);

// An RT_STRING block: strings `block*16 - 16` .. `block*16 - 1`, as a map from index 0..15.
std::string MakeStringBlock(const std::map<int, std::u16string>& strings);

}  // namespace hv::test
