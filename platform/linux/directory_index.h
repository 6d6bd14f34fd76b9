// The cached index of host directories: each directory's entries by upper-cased name, so that a
// name is found ignoring case without reading the directory again, and the attributes of each
// entry once they were asked for.
//
// An index stays valid without any system call per lookup. The platform's own writes (create,
// delete, move, copy, attributes) report the directories they change, which drops their indexes
// at once. Changes made outside (other processes, the host's own tools) arrive as the kernel's
// change notes on each indexed directory, read without blocking at most every
// kOutsideChangeDelay; where the kernel gives no notes, an index is read again once it is that
// old. Either way an outside change is seen within kOutsideChangeDelay.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv {

constexpr std::chrono::milliseconds kOutsideChangeDelay{50};

struct DirectoryEntry {
  std::string hostName;
  std::wstring name;   // as Windows shows it
  unsigned char type;  // DT_* of readdir
};

struct DirectoryIndex {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<DirectoryEntry> entries;  // ordered by upper-cased name
  bool watched = false;                 // the kernel's change notes reach it
  int64_t readAt = 0;                   // monotonic nanoseconds

  // Makes the name table from the upper-cased names of `entries`, in their order; of equal
  // names the first is found.
  void IndexNames(const std::vector<std::wstring>& upperNames);
  // The position of an upper-cased name, or -1.
  ptrdiff_t Find(std::wstring_view upperName) const;
  // The st_mode of what entry `position` names (following a link), from `stat` of `hostPath`
  // the first time and remembered afterwards, except for links, whose targets can change
  // without a note on this directory. False when the object is gone.
  bool ModeOf(size_t position, const std::string& hostPath, mode_t& mode) const;
  // The remembered st_mode of entry `position`; false while it was never asked for.
  bool KnownMode(size_t position, mode_t& mode) const {
    uint32_t state = states_[position].load(std::memory_order_relaxed);
    mode = static_cast<mode_t>(state & kModeBits);
    return (state & kModeKnown) != 0;
  }
  // entries[position].type, kept beside the mode so that a lookup touches one small array.
  unsigned char TypeOf(size_t position) const {
    return static_cast<unsigned char>(states_[position].load(std::memory_order_relaxed) >> kTypeShift);
  }

 private:
  // Each entry's state: its d_type, and its st_mode with kModeKnown once asked for.
  static constexpr uint32_t kModeKnown = 0x80000000u;
  static constexpr uint32_t kModeBits = 0xFFFFu;
  static constexpr unsigned kTypeShift = 16;
  bool SameUpperName(size_t position, std::wstring_view upperName) const;

  std::unique_ptr<std::atomic<uint32_t>[]> states_;

  uint32_t SlotTag(uint64_t hash) const;

  // Open addressing over a power of two of 32-bit slots (twice the entries, so that the table
  // of a large directory stays small in the cache): position + 1 in the bits of positionMask_
  // (0: empty), bits of the name's hash in the others, so that a miss rarely touches a name at
  // all and a hit compares one name kept beside the others.
  std::vector<uint32_t> slots_;
  uint32_t positionMask_ = 0;
  std::u16string upperNames_;          // every upper-cased name (UTF-16 units), one after the other
  std::vector<uint32_t> upperEnds_;    // where each ends in upperNames_
};

class DirectoryIndexCache {
 public:
  // Without `kernelNotes` every index is read again once it is kOutsideChangeDelay old.
  explicit DirectoryIndexCache(bool kernelNotes = true);
  ~DirectoryIndexCache();
  DirectoryIndexCache(const DirectoryIndexCache&) = delete;
  DirectoryIndexCache& operator=(const DirectoryIndexCache&) = delete;

  // The index of a host directory, read when there is none or it may be out of date. Null when
  // the directory cannot be read.
  std::shared_ptr<const DirectoryIndex> Get(const std::string& hostDirectory);

  // A platform write changed the entries of `hostDirectory` (an entry created, removed, renamed
  // or its attributes set): the next lookup reads it again.
  void Changed(const std::string& hostDirectory);
  // A directory itself was removed or moved: its index and those of everything below go.
  void ChangedTree(const std::string& hostDirectory);

  // Counts the changes seen so far (reading pending notes first when due): a result worked out
  // at one count still holds while the count is the same and kOutsideChangeDelay has not passed.
  uint64_t Generation() { return Generation(Now()); }
  uint64_t Generation(int64_t now);  // `now` as Now() gave it a moment ago
  // Tells caches apart for the life of the process, even at a reused address.
  uint64_t Id() const { return id_; }

  static int64_t Now();  // monotonic nanoseconds, without a system call

 private:
  std::shared_ptr<const DirectoryIndex> Read(const std::string& hostDirectory);
  bool Fresh(const DirectoryIndex& index, int64_t now) const;
  void DrainNotesIfDue(int64_t now);
  void DrainNotes();
  void EraseTree(const std::string& hostDirectory);
  void Watch(const std::string& hostDirectory, DirectoryIndex& index);
  void StopWatching();

  const uint64_t id_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const DirectoryIndex>> indexes_;
  int notes_ = -1;              // the kernel's change notes, or -1 when none are given
  bool notesUnavailable_ = false;
  std::unordered_map<int, std::vector<std::string>> watchedPaths_;  // watch -> host directories
  // When pending notes are read next; read without the lock, so that asking for the count
  // takes no lock in between.
  std::atomic<int64_t> nextDrain_{0};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace hv
