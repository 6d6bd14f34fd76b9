#include "directory_index.h"

#include <algorithm>
#include <cstring>

#include "host_text.h"

namespace hv {

namespace {

constexpr size_t kMaxCachedDirectories = 50000;

std::shared_ptr<DirectoryIndex> ReadDirectory(const std::string& hostDirectory, const struct stat& st) {
  DIR* dir = opendir(hostDirectory.c_str());
  if (!dir) return nullptr;
  auto index = std::make_shared<DirectoryIndex>();
  index->device = st.st_dev;
  index->inode = st.st_ino;
  index->modified = st.st_mtim;
  std::vector<std::pair<std::wstring, DirectoryEntry>> named;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirectoryEntry entry{e->d_name, HostToWide(e->d_name), e->d_type};
    std::wstring upper = UpcaseName(entry.name);
    named.emplace_back(std::move(upper), std::move(entry));
  }
  closedir(dir);
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.hostName < b.second.hostName;
  });
  index->entries.reserve(named.size());
  for (auto& [upper, entry] : named) {
    index->byUpperName.emplace(std::move(upper), index->entries.size());  // the first of equal names wins
    index->entries.push_back(std::move(entry));
  }
  return index;
}

}  // namespace

std::shared_ptr<const DirectoryIndex> DirectoryIndexCache::Get(const std::string& hostDirectory) {
  struct stat st;
  if (stat(hostDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = indexes_.find(hostDirectory);
    if (it != indexes_.end()) {
      const DirectoryIndex& index = *it->second;
      if (index.device == st.st_dev && index.inode == st.st_ino && index.modified.tv_sec == st.st_mtim.tv_sec &&
          index.modified.tv_nsec == st.st_mtim.tv_nsec) {
        return it->second;
      }
    }
  }
  std::shared_ptr<const DirectoryIndex> index = ReadDirectory(hostDirectory, st);
  if (!index) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (indexes_.size() >= kMaxCachedDirectories) indexes_.clear();
  indexes_[hostDirectory] = index;
  return index;
}

void DirectoryIndexCache::Invalidate(const std::string& hostDirectory) {
  std::lock_guard<std::mutex> lock(mutex_);
  indexes_.erase(hostDirectory);
}

}  // namespace hv
