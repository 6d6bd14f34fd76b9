/*
 * Reads a host directory once, sorts its entries by upper-cased name, builds a compact hash table
 * over them and keeps the result until it may be out of date. Get first drains the kernel notes
 * that are due, then returns the kept index if it is still fresh, or else places a watch and reads
 * the directory. Indexes are handed out as shared pointers, so dropping one from the map never
 * takes it from a caller still using it. One mutex guards the map, the watches and the notes
 * descriptor; the private helpers take no lock themselves. Dropping indexes raises the generation
 * count, which callers can usually compare without locking.
 */
#include "directory_index.h"

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "host_text.h"

namespace hv {

namespace {

// On reaching this limit Get drops every index at once instead of choosing single ones to evict.
constexpr size_t kMaxCachedDirectories = 50000;

// What changes the entries of a directory or their attributes, and the directory itself going.
constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Shared by all caches, so an id is not given out again when a cache is destroyed and another is
// built at its address.
std::atomic<uint64_t> g_nextCacheId{1};

int64_t DelayNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kOutsideChangeDelay).count();
}

// The character after the root must be a slash, so "/a/b" covers "/a/b/c" but not "/a/bc".
bool WithinTree(const std::string& path, const std::string& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

namespace {

// FNV-1a over the name's units: cheap for short names, and well spread in both halves.
uint64_t HashName(std::wstring_view upperName) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t unit : upperName) hash = (hash ^ static_cast<uint32_t>(unit)) * 0x100000001b3ull;
  return hash;
}

}  // namespace

// With 24 position bits the tag is the top 8 bits of the hash. It depends on `positionMask_`,
// which must be set before any slot is written.
uint32_t DirectoryIndex::SlotTag(uint64_t hash) const {
  return static_cast<uint32_t>(hash >> 32) & ~positionMask_;
}

// A name begins where the one before it ends. Comparing lengths first rejects most unequal names
// and keeps the loop inside the stored name.
bool DirectoryIndex::SameUpperName(size_t position, std::wstring_view upperName) const {
  const size_t begin = position == 0 ? 0 : upperEnds_[position - 1];
  if (upperEnds_[position] - begin != upperName.size()) return false;
  const char16_t* stored = upperNames_.data() + begin;
  for (size_t i = 0; i < upperName.size(); ++i) {
    if (static_cast<uint32_t>(stored[i]) != static_cast<uint32_t>(upperName[i])) return false;
  }
  return true;
}

// `entries` must be filled before this call, with `upperNames` in the same order, because
// positions are shared between the two and the states are sized from `entries`.
void DirectoryIndex::IndexNames(const std::vector<std::wstring>& upperNames) {
  size_t total = 0;
  for (const std::wstring& name : upperNames) total += name.size();
  upperNames_.clear();
  upperNames_.reserve(total);
  upperEnds_.clear();
  upperEnds_.reserve(upperNames.size());
  for (const std::wstring& name : upperNames) {
    // Upper-cased names hold UTF-16 units only.
    for (wchar_t unit : name) upperNames_.push_back(static_cast<char16_t>(unit));
    upperEnds_.push_back(static_cast<uint32_t>(upperNames_.size()));
  }
  states_ = std::make_unique<std::atomic<uint32_t>[]>(entries.size());
  for (size_t position = 0; position < entries.size(); ++position) {
    // Only the type is stored; kModeKnown stays clear until ModeOf has asked for the mode.
    states_[position].store(static_cast<uint32_t>(entries[position].type) << kTypeShift, std::memory_order_relaxed);
  }
  // At least 24 bits for position + 1 (more for a directory that needs them), the rest a tag.
  const unsigned positionBits = std::max(24u, static_cast<unsigned>(std::bit_width(upperNames.size())));
  // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
  positionMask_ = positionBits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << positionBits) - 1;
  // At least half of the slots stay empty, so every probe meets a free one and ends. Four names
  // use 8 slots, five use 16.
  size_t capacity = 8;
  while (capacity < upperNames.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t position = 0; position < upperNames.size(); ++position) {
    const uint64_t hash = HashName(upperNames[position]);
    size_t at = static_cast<size_t>(hash) & mask;
    bool taken = false;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      const uint32_t slot = slots_[at];
      // The tag is compared first, so the stored name is read only when the tags agree.
      if ((slot & ~positionMask_) == SlotTag(hash) && SameUpperName((slot & positionMask_) - 1, upperNames[position])) {
        taken = true;
        break;
      }
    }
    // A later entry with an equal upper-cased name gets no slot. It remains in `entries` for
    // listings, but Find does not return it.
    if (!taken) slots_[at] = SlotTag(hash) | static_cast<uint32_t>(position + 1);
  }
}

ptrdiff_t DirectoryIndex::Find(std::wstring_view upperName) const {
  // Without IndexNames there is no table, and the mask below would be computed from size 0.
  if (slots_.empty()) return -1;
  const uint64_t hash = HashName(upperName);
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = SlotTag(hash);
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    // Slots are not removed one by one, so the first empty one proves that the name is absent.
    if (slot == 0) return -1;
    const size_t position = (slot & positionMask_) - 1;
    if ((slot & ~positionMask_) == tag && SameUpperName(position, upperName)) return static_cast<ptrdiff_t>(position);
  }
}

// Safe to call from several threads on a shared index: each state is one atomic word, and threads
// that race merely ask the host twice.
bool DirectoryIndex::ModeOf(size_t position, const std::string& hostPath, mode_t& mode) const {
  if (KnownMode(position, mode)) return true;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  const unsigned char type = entries[position].type;
  // An entry of unknown type may be a link, so its mode is not remembered either.
  if (type != DT_LNK && type != DT_UNKNOWN) {
    states_[position].store(kModeKnown | (static_cast<uint32_t>(type) << kTypeShift) |
                                (static_cast<uint32_t>(st.st_mode) & kModeBits),
                            std::memory_order_relaxed);
  }
  return true;
}

int64_t DirectoryIndexCache::Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

DirectoryIndexCache::DirectoryIndexCache(bool kernelNotes)
    : id_(g_nextCacheId.fetch_add(1)), notesUnavailable_(!kernelNotes) {}

DirectoryIndexCache::~DirectoryIndexCache() { StopWatching(); }

// Closing the descriptor releases all its kernel watches, so the map of watch numbers has to be
// emptied with it.
void DirectoryIndexCache::StopWatching() {
  if (notes_ >= 0) close(notes_);
  notes_ = -1;
  watchedPaths_.clear();
}

// A watch is added before the directory is read, so that no change falls between the two.
void DirectoryIndexCache::Watch(const std::string& hostDirectory, DirectoryIndex& index) {
  if (notes_ < 0 && !notesUnavailable_) {
    notes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notes_ < 0) notesUnavailable_ = true;
  }
  if (notes_ < 0) return;
  int watch = inotify_add_watch(notes_, hostDirectory.c_str(), kWatchedChanges);
  // Other failures affect this directory only: its index stays unwatched and is renewed by age.
  if (watch < 0) {
    if (errno == ENOSPC || errno == ENOMEM) {
      // Out of watches: a mix of watched and unwatched indexes could keep a watched index of a
      // directory whose unwatched parent moved, so every index goes back to reading by age.
      StopWatching();
      notesUnavailable_ = true;
      indexes_.clear();
      generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    return;
  }
  // The kernel returns the same watch number for the same directory reached by another path, hence
  // a list of paths for each watch.
  std::vector<std::string>& paths = watchedPaths_[watch];
  if (std::find(paths.begin(), paths.end(), hostDirectory) == paths.end()) paths.push_back(hostDirectory);
  index.watched = true;
}

std::shared_ptr<const DirectoryIndex> DirectoryIndexCache::Read(const std::string& hostDirectory) {
  auto index = std::make_shared<DirectoryIndex>();
  Watch(hostDirectory, *index);
  DIR* dir = opendir(hostDirectory.c_str());
  if (!dir) return nullptr;
  struct stat st;
  if (fstat(dirfd(dir), &st) != 0) {
    closedir(dir);
    return nullptr;
  }
  index->device = st.st_dev;
  index->inode = st.st_ino;
  // Taken before the entries are read, so the age of an unwatched index also covers the time spent
  // reading.
  index->readAt = Now();
  std::vector<std::pair<std::wstring, DirectoryEntry>> named;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirectoryEntry entry{e->d_name, HostToWide(e->d_name), e->d_type};
    std::wstring upper = UpcaseName(entry.name);
    named.emplace_back(std::move(upper), std::move(entry));
  }
  closedir(dir);
  // Ties are broken by host name, which makes the winner among equal names independent of
  // readdir's order: of "README" and "Readme", "README" comes first.
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.hostName < b.second.hostName;
  });
  index->entries.reserve(named.size());
  std::vector<std::wstring> upperNames;
  upperNames.reserve(named.size());
  for (auto& [upper, entry] : named) {
    upperNames.push_back(std::move(upper));
    index->entries.push_back(std::move(entry));
  }
  index->IndexNames(upperNames);
  return index;
}

// A watched index has no age limit, because the notes drop it when the directory changes.
bool DirectoryIndexCache::Fresh(const DirectoryIndex& index, int64_t now) const {
  return index.watched || now - index.readAt < DelayNanoseconds();
}

std::shared_ptr<const DirectoryIndex> DirectoryIndexCache::Get(const std::string& hostDirectory) {
  const int64_t now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Done before the lookup, so an index that a pending note makes stale is not returned.
  DrainNotesIfDue(now);
  auto it = indexes_.find(hostDirectory);
  if (it != indexes_.end()) {
    if (Fresh(*it->second, now)) return it->second;
    indexes_.erase(it);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (indexes_.size() >= kMaxCachedDirectories) {
    indexes_.clear();
    StopWatching();  // the watches go with the indexes; a new set starts from here
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  // The lock is held during the read, so other callers wait and the same directory is not read
  // twice at once.
  std::shared_ptr<const DirectoryIndex> index = Read(hostDirectory);
  // A failed read is not remembered, so the next call tries again.
  if (index) indexes_[hostDirectory] = index;
  return index;
}

void DirectoryIndexCache::Changed(const std::string& hostDirectory) {
  std::lock_guard<std::mutex> lock(mutex_);
  indexes_.erase(hostDirectory);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

// The prefix scan visits every kept index, so the cost grows with the cache and not with the tree.
void DirectoryIndexCache::ChangedTree(const std::string& hostDirectory) {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseTree(hostDirectory);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t DirectoryIndexCache::Generation(int64_t now) {
  // Every change but the notes still unread bumps the count at once, so between two readings
  // of the notes the count answers alone.
  if (now < nextDrain_.load(std::memory_order_acquire)) return generation_.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(mutex_);
  DrainNotesIfDue(now);
  return generation_.load(std::memory_order_acquire);
}

void DirectoryIndexCache::EraseTree(const std::string& hostDirectory) {
  for (auto it = indexes_.begin(); it != indexes_.end();) {
    if (WithinTree(it->first, hostDirectory)) {
      it = indexes_.erase(it);
    } else {
      ++it;
    }
  }
}

void DirectoryIndexCache::DrainNotesIfDue(int64_t now) {
  if (now < nextDrain_.load(std::memory_order_relaxed)) return;
  // Set even when there are no notes, so Generation can skip the lock until the next reading is
  // due.
  nextDrain_.store(now + DelayNanoseconds(), std::memory_order_release);
  if (notes_ >= 0) DrainNotes();
}

// Every note drops the index of the directory it is about; a note about a directory entry (one
// created, removed or moved) or about the directory itself drops the indexes below it too,
// since they are kept by host path.
void DirectoryIndexCache::DrainNotes() {
  // Notes are read in place through a pointer, so the buffer needs the alignment of the event
  // structure.
  alignas(inotify_event) char buffer[16384];
  bool changed = false;
  for (;;) {
    ssize_t n = read(notes_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // The descriptor does not block; an error or an empty read here means nothing more is waiting.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
      // Notes vary in length, as the name that follows the fixed part is padded and counted in
      // `len`.
      at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
      changed = true;
      if (note->mask & IN_Q_OVERFLOW) {
        // The kernel has discarded notes and does not say which, so no index can be kept.
        indexes_.clear();
        continue;
      }
      auto watched = watchedPaths_.find(note->wd);
      // The watch number has no paths on record, so there is nothing to drop for it.
      if (watched == watchedPaths_.end()) continue;
      for (const std::string& path : watched->second) {
        if (note->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          EraseTree(path);
        } else if ((note->mask & IN_ISDIR) && note->len > 0) {
          indexes_.erase(path);
          // The indexes below a moved or removed subdirectory are kept under its old path, which
          // may now name something else or nothing.
          EraseTree(path + "/" + note->name);
        } else {
          indexes_.erase(path);
        }
      }
      // A directory that went keeps its watch under its new path only once it is indexed there.
      if (note->mask & IN_IGNORED) {
        // The kernel has ended this watch. The record is removed only after the loop above has
        // finished with its paths.
        watchedPaths_.erase(watched);
      } else if (note->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        watched->second.clear();
      }
    }
  }
  // However many notes were read, one step is enough to make remembered results invalid.
  if (changed) generation_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace hv
