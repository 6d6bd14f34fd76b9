// The cached index of host directories: each directory's entries by upper-cased name, so that a
// name is found ignoring case without reading the directory again.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace hv {

struct DirectoryEntry {
  std::string hostName;
  std::wstring name;   // as Windows shows it
  unsigned char type;  // DT_* of readdir
};

struct DirectoryIndex {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified{};
  std::vector<DirectoryEntry> entries;                    // ordered by upper-cased name
  std::unordered_map<std::wstring, size_t> byUpperName;   // upper-cased name -> entry
};

class DirectoryIndexCache {
 public:
  // The index of a host directory, rebuilt when the directory changed since it was read.
  // Null when the directory cannot be read.
  std::shared_ptr<const DirectoryIndex> Get(const std::string& hostDirectory);
  void Invalidate(const std::string& hostDirectory);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const DirectoryIndex>> indexes_;
};

}  // namespace hv
