// Reading hive files through hivex into the registry store, and writing a store's tree as a
// complete new hive file of our own.
#include "hive_file.h"

#include <errno.h>
#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <type_traits>

#include "hvplatform/text.h"
#include "reg_case_fold.h"

namespace hv {

namespace {

// ---------------------------------------------------------------------------------------------
// Owned hivex objects

struct HiveCloser {
  // Runs when a HiveHandle leaves scope, so the early returns of ImportHiveInto still close the
  // hive.
  void operator()(hive_h* h) const {
    if (h) hivex_close(h);
  }
};
using HiveHandle = std::unique_ptr<hive_h, HiveCloser>;

// hivex returns node lists, value lists, names and value data as malloc blocks that the caller
// must free, so the default delete of unique_ptr would not fit them.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

// A file descriptor closed on every path.
class UniqueFd {
 public:
  // Takes over the descriptor. The result of a failed open can be passed straight in: a negative
  // number is kept for get() to show and is not closed.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same number twice, and the second close could hit an unrelated
  // descriptor opened in between.
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Size of the base block, and also the unit to which StartBin rounds the size of a bin.
constexpr size_t kBaseBlockSize = 0x1000;
// Bytes each bin spends on its own header; its first cell starts right after them.
constexpr size_t kBinHeaderSize = 0x20;
// Windows refuses keys nested deeper than this; a hive that claims more is damaged.
constexpr size_t kMaxKeyDepth = 512;

// Assembles the value byte by byte, so neither the alignment of p nor the byte order of the host
// matters: 78 56 34 12 gives 0x12345678. The bytes are widened before shifting because a promoted
// int shifted by 24 could reach its sign bit.
uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string SystemReason(int err) { return std::strerror(err); }

// hivex answers UTF-8; the store keeps UTF-16 units.
std::u16string UnitsFromUtf8(const char* text) {
  // A null text counts as an empty string, which HiveTreeCopy then refuses as a key name but
  // passes on as a value name.
  std::wstring wide = FromUtf8(text ? std::string(text) : std::string());
  return ToRegUnits(wide.c_str(), wide.size());
}

// Splits u"HKEY_LOCAL_MACHINE\\SOFTWARE" into its root key and the rest.
RegistryStore::Key* CreateMountKey(RegistryStore& store, const std::u16string& mountPath) {
  size_t sep = mountPath.find(u'\\');
  RegistryStore::Root root;
  bool classes = false;
  // Without a separator sep is npos and substr(0, npos) is the whole path, so a bare root name is
  // accepted. An unknown root, or one for which classes gets set, yields null.
  if (!ParseRootName(RegUnits(mountPath).substr(0, sep), root, classes) || classes) return nullptr;
  RegistryStore::Key* key = store.RootKey(root);
  if (sep == std::u16string::npos) return key;
  // This can add keys to the store, so the caller must already hold the store's lock exclusively.
  return store.CreatePath(key, RegUnits(mountPath).substr(sep + 1), nullptr);
}

// Copies the tree below `top` into `target`, iteratively. Every node is visited once: a hive
// whose lists lead back to a node already read (a cycle, or two parents) is damaged.
class HiveTreeCopy {
 public:
  // Keeps references to the store and the file name, so both must outlive this object. Hive cells
  // are aligned to 8 bytes and hivex names a node by its byte offset in the file, so one flag per
  // 8 bytes covers every possible node: offset 0x1020 uses flag 516.
  HiveTreeCopy(RegistryStore& store, hive_h* h, const std::string& file, size_t fileSize)
      : store_(store), h_(h), file_(file), seen_(fileSize / 8 + 1, false) {}

  bool Copy(hive_node_h top, RegistryStore::Key* target, std::string& error) {
    std::fill(seen_.begin(), seen_.end(), false);
    struct Pending {
      hive_node_h node;
      RegistryStore::Key* key;
      size_t depth;
    };
    // An explicit stack keeps deep trees off the call stack. The children of a key are all created
    // in list order before one of them is descended into, so taking the last entry first affects
    // only the visiting order.
    std::vector<Pending> work{{top, target, 0}};
    while (!work.empty()) {
      Pending item = work.back();
      work.pop_back();
      // The bound is tested before the flag is read, so an offset past the end of the file is
      // reported as damage and does not index outside the vector. Marking each node on arrival is
      // what makes a cyclic hive terminate.
      if (item.node / 8 >= seen_.size() || seen_[item.node / 8]) return Damaged("a key is reached twice", error);
      seen_[item.node / 8] = true;
      if (!CopyValues(item.node, item.key, error)) return false;
      // Cleared so that Damaged does not report the errno of some earlier call as the reason for
      // this one.
      errno = 0;
      Malloced<hive_node_h> children(hivex_node_children(h_, item.node));
      if (!children) return Damaged("a subkey list cannot be read", error);
      // hivex ends its node and value arrays with a zero entry and gives no count.
      for (size_t i = 0; children.get()[i]; ++i) {
        // The top key has depth 0, so a child at depth 511 is still copied and one at depth 512 is
        // refused.
        if (item.depth + 1 >= kMaxKeyDepth) return Damaged("keys nested deeper than 512 levels", error);
        Malloced<char> name(hivex_node_name(h_, children.get()[i]));
        if (!name) return Damaged("a key name cannot be read", error);
        std::u16string units = UnitsFromUtf8(name.get());
        // An empty name is turned away before the store is asked. It and a name CreateChild
        // rejects both end as the same error.
        RegistryStore::Key* child = units.empty() ? nullptr : store_.CreateChild(item.key, units, nullptr);
        if (!child) return Damaged("a key has an empty or too long name", error);
        work.push_back({children.get()[i], child, item.depth + 1});
      }
    }
    return true;
  }

 private:
  // Always returns false so that callers can write "return Damaged(...)". errno is saved first,
  // because building the message may allocate and change it.
  bool Damaged(const char* what, std::string& error) {
    int err = errno;
    if (err == ERANGE) {
      // hivex reads at most 70,000 subkeys and 110,000 values of one key.
      error = file_ + ": a key has more subkeys or values than the hive reader accepts";
      return false;
    }
    error = file_ + ": damaged hive: " + what;
    if (err) error += " (" + SystemReason(err) + ")";
    return false;
  }

  // Copies the values of one node into key and stops at the first one that cannot be read or
  // stored. Values set before that point stay in the store.
  bool CopyValues(hive_node_h node, RegistryStore::Key* key, std::string& error) {
    Malloced<hive_value_h> values(hivex_node_values(h_, node));
    if (!values) return Damaged("a value list cannot be read", error);
    for (size_t i = 0; values.get()[i]; ++i) {
      hive_value_h value = values.get()[i];
      Malloced<char> name(hivex_value_key(h_, value));
      if (!name) return Damaged("a value name cannot be read", error);
      // Real hives hold types beyond the named ones (0xFFFF0012, ...): read the type as the
      // number it is, never as the enumeration.
      std::underlying_type_t<hive_type> type = 0;
      size_t size = 0;
      Malloced<char> data(hivex_value_value(h_, value, reinterpret_cast<hive_type*>(&type), &size));
      if (!data) return Damaged("value data cannot be read", error);
      // The data goes in as raw bytes with its type number, without interpretation, so unknown
      // types and odd sizes survive a round trip.
      if (!store_.SetValue(key, UnitsFromUtf8(name.get()), static_cast<DWORD>(type), data.get(), size))
        return Damaged("a value name is too long", error);
    }
    return true;
  }

  RegistryStore& store_;
  hive_h* h_;
  const std::string& file_;
  std::vector<bool> seen_;
};

}  // namespace

// Copies values and subkeys from one key to another with a work list instead of recursion. The
// names of the two top keys play no part. The caller handles locking, as nothing here takes the
// store's lock.
void CopyKeyTree(RegistryStore& store, const RegistryStore::Key* from, RegistryStore::Key* to,
                 const RegistryStore::Key* leaveOut) {
  std::vector<std::pair<const RegistryStore::Key*, RegistryStore::Key*>> work{{from, to}};
  while (!work.empty()) {
    auto [source, target] = work.back();
    work.pop_back();
    for (uint32_t i = 0; i < RegistryStore::ValueCount(source); ++i) {
      const RegistryStore::Value* v = RegistryStore::ValueAt(source, i);
      store.SetValue(target, RegistryStore::ValueName(v).ToUnits(), RegistryStore::ValueType(v),
                     RegistryStore::ValueData(v), RegistryStore::ValueSize(v));
    }
    for (uint32_t i = 0; i < RegistryStore::ChildCount(source); ++i) {
      const RegistryStore::Key* child = RegistryStore::ChildAt(source, i);
      // Skipping the key here drops its whole subtree too, since its children are reached only
      // through the work list. The comparison is by address, and a null leaveOut excludes nothing.
      if (child == leaveOut) continue;
      // When the store refuses the child, that branch is skipped and the rest of the copy
      // continues; no error is reported.
      if (RegistryStore::Key* copy = store.CreateChild(target, RegistryStore::KeyName(child).ToUnits(), nullptr))
        work.push_back({child, copy});
    }
  }
}

// Checks only what can be told from the first block and fills in the sequence numbers and the
// version. On failure the header is left unset and error holds the reason.
bool ReadHiveHeader(const std::string& file, HiveHeader& header, std::string& error) {
  // Non-blocking, so that a FIFO in place of a hive cannot hold the load.
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    error = file + ": " + SystemReason(errno);
    return false;
  }
  struct stat st;
  // Checked on the open descriptor, not on the path, so the file tested is the same one that is
  // read below.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = file + ": not a regular file";
    return false;
  }
  unsigned char block[kBaseBlockSize];
  // The smallest hive is a base block plus one bin of 4096 bytes, hence at least 8192 bytes. A
  // short pread is treated like a short file.
  if (st.st_size < static_cast<off_t>(2 * kBaseBlockSize) ||
      pread(fd.get(), block, sizeof(block), 0) != static_cast<ssize_t>(sizeof(block))) {
    error = file + ": too short to be a registry hive";
    return false;
  }
  if (std::memcmp(block, "regf", 4) != 0) {
    error = file + ": not a registry hive (no \"regf\" signature)";
    return false;
  }
  header.primarySequence = ReadLe32(block + 4);
  header.secondarySequence = ReadLe32(block + 8);
  header.major = ReadLe32(block + 0x14);
  header.minor = ReadLe32(block + 0x18);
  return true;
}

// Opens and parses the hive before touching the store, then copies it below mountPath under the
// exclusive lock. A failure during the copy does not undo what was already added, so a caller that
// needs all or nothing should import into a separate store, as ReplaceHiveFile does.
bool ImportHiveInto(RegistryStore& store, const std::u16string& mountPath, const std::string& file,
                    std::string& error) {
  HiveHeader header;
  if (!ReadHiveHeader(file, header, error)) return false;
  errno = 0;
  HiveHandle h(hivex_open(file.c_str(), 0));
  if (!h) {
    // Saved before the string work below, which may overwrite errno.
    int err = errno;
    error = file + ": not a readable registry hive";
    if (err == ENOTSUP) error += " (its bins or cells are damaged)";
    else if (err == EINVAL) error += " (its header is damaged: checksum or size)";
    else if (err) error += " (" + SystemReason(err) + ")";
    return false;
  }
  struct stat st;
  // The size is needed to dimension the table of visited nodes in HiveTreeCopy.
  if (stat(file.c_str(), &st) != 0) {
    error = file + ": " + SystemReason(errno);
    return false;
  }
  // Held until return, so other users of the lock do not see a half-copied tree while the copy
  // runs.
  std::unique_lock<RegistryLock> lock(store.Mutex());
  RegistryStore::Key* mount = CreateMountKey(store, mountPath);
  if (!mount) {
    error = file + ": cannot be placed at this key";
    return false;
  }
  HiveTreeCopy copy(store, h.get(), file, static_cast<size_t>(st.st_size));
  hive_node_h root = hivex_root(h.get());
  if (!root || !copy.Copy(root, mount, error)) {
    // Copy fills in error when it fails, so an empty error here means that hivex_root gave no
    // node.
    if (error.empty()) error = file + ": damaged hive: no root key";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// A hive is laid out as the base block, then bins of 4 KiB multiples holding cells. Offsets
// inside the hive count from the end of the base block.
class HiveWriter {
 public:
  // Appends a cell of `payload` bytes (the size field not included) and answers its offset.
  uint32_t NewCell(size_t payload) {
    // Adds the 4-byte size field and rounds up to 8. A key named "ROOT" needs 0x4C + 4 = 80 bytes,
    // so its cell takes 88.
    size_t cell = (payload + 4 + 7) & ~size_t(7);
    // A cell must lie within one bin, so when the rest is too small a new bin is started and the
    // old rest becomes free space.
    if (binStart_ == kNoBin || used_ + cell > binEnd_) StartBin(cell);
    uint32_t offset = static_cast<uint32_t>(used_);
    // A negative size marks a cell in use, a positive one a free cell, so the 88-byte cell stores
    // -88.
    Put32(offset, static_cast<uint32_t>(-static_cast<int32_t>(cell)));
    used_ += cell;
    return offset;
  }
  // The pointer is good only until the next NewCell, which may grow data_ and move it. Offsets
  // stay valid, so callers keep those instead.
  unsigned char* At(uint32_t offset) { return data_.data() + offset; }
  void Put16(uint32_t offset, uint16_t v) {
    data_[offset] = static_cast<unsigned char>(v);
    data_[offset + 1] = static_cast<unsigned char>(v >> 8);
  }
  void Put32(uint32_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[offset + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  void Put64(uint32_t offset, uint64_t v) {
    for (int i = 0; i < 8; ++i) data_[offset + i] = static_cast<unsigned char>(v >> (8 * i));
  }

  // Closes the last bin and answers the bins with the base block in front.
  std::vector<unsigned char> Finish(uint32_t rootOffset, uint64_t fileTime) {
    // Must come before the bins are copied, or the tail of the last bin would hold zeros where a
    // free cell belongs.
    CloseBin();
    std::vector<unsigned char> file(kBaseBlockSize, 0);
    std::memcpy(file.data(), "regf", 4);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0x04, 1);  // primary and secondary sequence numbers agree: a clean hive
    put32(0x08, 1);
    for (int i = 0; i < 8; ++i) file[0x0C + i] = static_cast<unsigned char>(fileTime >> (8 * i));
    put32(0x14, 1);  // format version 1.5
    put32(0x18, 5);
    put32(0x1C, 0);  // primary file
    put32(0x20, 1);  // memory-mapped layout
    put32(0x24, rootOffset);
    // Length of the bins without the base block. It is a multiple of 4096 because data_ grows by
    // whole bins only.
    put32(0x28, static_cast<uint32_t>(data_.size()));
    put32(0x2C, 1);
    // The checksum is the XOR of the 127 little-endian words before offset 0x1FC, so every header
    // field must be set by now. The results 0 and 0xFFFFFFFF are not used in the format and are
    // replaced by 1 and 0xFFFFFFFE.
    uint32_t sum = 0;
    for (size_t i = 0; i < 0x1FC; i += 4) sum ^= ReadLe32(file.data() + i);
    if (sum == 0) sum = 1;
    if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
    put32(0x1FC, sum);
    file.insert(file.end(), data_.begin(), data_.end());
    return file;
  }

  // Must be set before the first NewCell, because StartBin stamps it into each bin header and
  // WriteKey into each key.
  uint64_t fileTime = 0;

 private:
  static constexpr size_t kNoBin = SIZE_MAX;

  // Opens a bin just large enough for the cell and its header, in steps of 4096. An 88-byte cell
  // gives 120 bytes and so one 4096-byte bin, whose remainder serves the following cells. The
  // previous bin is closed first, since its bounds are overwritten here.
  void StartBin(size_t cell) {
    CloseBin();
    size_t size = (cell + kBinHeaderSize + kBaseBlockSize - 1) / kBaseBlockSize * kBaseBlockSize;
    binStart_ = data_.size();
    binEnd_ = binStart_ + size;
    data_.resize(binEnd_, 0);
    std::memcpy(data_.data() + binStart_, "hbin", 4);
    Put32(static_cast<uint32_t>(binStart_ + 4), static_cast<uint32_t>(binStart_));
    Put32(static_cast<uint32_t>(binStart_ + 8), static_cast<uint32_t>(size));
    Put64(static_cast<uint32_t>(binStart_ + 0x14), fileTime);
    used_ = binStart_ + kBinHeaderSize;
  }
  // The rest of a bin is one free cell.
  void CloseBin() {
    // Cells and bins are multiples of 8 and so is the bin header, so any remainder is at least 8
    // bytes and has room for the size field. Moving used_ to the end makes a second call do
    // nothing.
    if (binStart_ == kNoBin || used_ == binEnd_) return;
    Put32(static_cast<uint32_t>(used_), static_cast<uint32_t>(binEnd_ - used_));
    used_ = binEnd_;
  }

  std::vector<unsigned char> data_;
  size_t binStart_ = kNoBin;
  size_t binEnd_ = 0;
  size_t used_ = 0;
};

// Stands for "no cell" in offset fields. Zero will not do, as offsets count from the first bin.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kNkFixed = 0x4C;
constexpr size_t kVkFixed = 0x14;
constexpr uint32_t kMaxInlineData = 4;
// A full segment makes a cell of 16352 bytes, which with the 32-byte bin header fills a bin of
// 16384 exactly.
constexpr uint32_t kBigDataSegment = 16344;  // larger data goes into "db" segments
constexpr uint32_t kMaxLeafEntries = 512;    // larger subkey lists get an "ri" index over leaves

// Names are stored as Latin-1 bytes when every unit fits, as Windows does, else as UTF-16LE.
struct StoredName {
  std::vector<unsigned char> bytes;
  bool compressed = true;
};

// The first pass settles the form for the whole name, since one wide unit makes all of them two
// bytes long. U+00E5 alone becomes the byte E5, while U+03A9 becomes A9 03. An empty name counts
// as compressed.
StoredName EncodeName(const RegName& name) {
  StoredName out;
  for (uint32_t i = 0; i < name.length; ++i) out.compressed = out.compressed && name.Unit(i) < 0x100;
  for (uint32_t i = 0; i < name.length; ++i) {
    char16_t u = name.Unit(i);
    out.bytes.push_back(static_cast<unsigned char>(u));
    if (!out.compressed) out.bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return out;
}

// Hash stored beside each child in an "lh" leaf. It is taken over upcased units so that case does
// not matter, and wraps modulo 2^32. "AB" gives 65 * 37 + 66 = 2471.
uint32_t NameHash(const RegName& name) {
  const char16_t* up = RegUpcaseTable();
  uint32_t hash = 0;
  for (uint32_t i = 0; i < name.length; ++i) hash = hash * 37 + up[name.Unit(i)];
  return hash;
}

// A minimal self-relative security descriptor shared by every key: owner and group the local
// administrators, a DACL granting everyone full access.
std::vector<unsigned char> DefaultSecurityDescriptor() {
  const unsigned char admins[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  const unsigned char everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  std::vector<unsigned char> sd(20, 0);
  sd[0] = 1;                       // revision
  sd[2] = 0x04;                    // SE_DACL_PRESENT
  sd[3] = 0x80;                    // SE_SELF_RELATIVE
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) sd[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  // Each offset is the size of the buffer just before its part is appended, so the order of these
  // statements fixes the layout: owner at 20, group at 36, DACL at 52, 80 bytes in all.
  put32(4, 20);                    // owner
  sd.insert(sd.end(), admins, admins + sizeof(admins));
  put32(8, static_cast<uint32_t>(sd.size()));  // group
  sd.insert(sd.end(), admins, admins + sizeof(admins));
  put32(16, static_cast<uint32_t>(sd.size()));  // DACL
  // The sizes include their own 8-byte headers: 20 for the entry and 28 for the list that holds
  // it.
  const uint16_t aceSize = static_cast<uint16_t>(8 + sizeof(everyone));
  const uint16_t aclSize = static_cast<uint16_t>(8 + aceSize);
  unsigned char header[8] = {2, 0, static_cast<unsigned char>(aclSize), static_cast<unsigned char>(aclSize >> 8), 1, 0, 0, 0};
  sd.insert(sd.end(), header, header + 8);
  unsigned char ace[8] = {0, 0x03, static_cast<unsigned char>(aceSize), static_cast<unsigned char>(aceSize >> 8),
                          0x3F, 0, 0x0F, 0};  // allowed, inherited to containers and objects, KEY_ALL_ACCESS
  sd.insert(sd.end(), ace, ace + 8);
  sd.insert(sd.end(), everyone, everyone + sizeof(everyone));
  return sd;
}

class HiveTreeWriter {
 public:
  explicit HiveTreeWriter(HiveWriter& out) : out_(out) {}

  uint32_t WriteTree(const RegistryStore::Key* top) {
    // Written first because WriteKey stores this offset in every key. It becomes the cell at 0x20,
    // 104 bytes long, so the root key follows at 0x88.
    security_ = WriteSecurity();
    // Keys are written parent first; each parent's subkey list is written once all of its
    // children have their offsets, walking the tree without recursion.
    struct Pending {
      const RegistryStore::Key* key;
      uint32_t offset;
      uint32_t next = 0;  // next child to write
      std::vector<uint32_t> children;
    };
    uint32_t root = WriteKey(top, kNone, true);
    std::vector<Pending> work;
    work.push_back({top, root, 0, {}});
    while (!work.empty()) {
      // This reference dies when work grows, so everything that goes through item, including the
      // new child offset, is done before the push_back below.
      Pending& item = work.back();
      if (item.next < RegistryStore::ChildCount(item.key)) {
        const RegistryStore::Key* child = RegistryStore::ChildAt(item.key, item.next++);
        uint32_t offset = WriteKey(child, item.offset, false);
        item.children.push_back(offset);
        work.push_back({child, offset, 0, {}});
        continue;
      }
      // Reached only when next has passed the last child, so item.children is complete and in the
      // same order as the store's children.
      WriteSubkeyList(item.key, item.offset, item.children);
      work.pop_back();
    }
    // The count is known only now. Offset 4 skips the cell's size field and 12 is the reference
    // count that WriteSecurity left at zero.
    out_.Put32(security_ + 4 + 12, keyCount_);  // every key refers to the one descriptor
    return root;
  }

 private:
  uint32_t WriteSecurity() {
    std::vector<unsigned char> sd = DefaultSecurityDescriptor();
    // 20 bytes of fixed fields come before the descriptor itself.
    uint32_t cell = out_.NewCell(20 + sd.size());
    uint32_t p = cell + 4;
    std::memcpy(out_.At(p), "sk", 2);
    out_.Put32(p + 4, cell);  // the only descriptor links to itself both ways
    out_.Put32(p + 8, cell);
    out_.Put32(p + 12, 0);
    out_.Put32(p + 16, static_cast<uint32_t>(sd.size()));
    std::memcpy(out_.At(p + 20), sd.data(), sd.size());
    return cell;
  }

  // Writes one key cell and its values and returns the cell offset. The subkey list field starts
  // as kNone, and WriteSubkeyList fills it in later if there are children. The parent must already
  // be written, as its offset is stored here.
  uint32_t WriteKey(const RegistryStore::Key* key, uint32_t parent, bool isRoot) {
    ++keyCount_;
    // The top key is always called "ROOT" in the file, whatever it is called in the store, so a
    // tree can be written from one path and mounted at another.
    StoredName name = isRoot ? StoredName{{'R', 'O', 'O', 'T'}, true} : EncodeName(RegistryStore::KeyName(key));
    uint32_t cell = out_.NewCell(kNkFixed + name.bytes.size());
    // Field offsets below count from behind the 4-byte size field, while references to the cell
    // use the cell offset itself.
    uint32_t p = cell + 4;
    std::memcpy(out_.At(p), "nk", 2);
    uint16_t flags = name.compressed ? 0x0020 : 0;
    if (isRoot) flags |= 0x0004 | 0x0008;  // hive entry, not deletable
    out_.Put16(p + 0x02, flags);
    out_.Put64(p + 0x04, out_.fileTime);
    out_.Put32(p + 0x10, isRoot ? 0 : parent);
    out_.Put32(p + 0x14, RegistryStore::ChildCount(key));
    out_.Put32(p + 0x1C, kNone);
    out_.Put32(p + 0x20, kNone);
    out_.Put32(p + 0x2C, security_);
    out_.Put32(p + 0x30, kNone);
    // The maximum is in bytes of UTF-16, two per unit, even for names that EncodeName stores with
    // one byte per unit.
    uint32_t maxChildName = 0;
    for (uint32_t i = 0; i < RegistryStore::ChildCount(key); ++i)
      maxChildName = std::max(maxChildName, 2 * RegistryStore::KeyName(RegistryStore::ChildAt(key, i)).length);
    out_.Put32(p + 0x34, maxChildName);
    out_.Put16(p + 0x48, static_cast<uint16_t>(name.bytes.size()));
    if (!name.bytes.empty()) std::memcpy(out_.At(p + kNkFixed), name.bytes.data(), name.bytes.size());
    WriteValues(key, p);
    return cell;
  }

  // Here nk points past the size field, unlike the nkCell that WriteSubkeyList receives. It is an
  // offset and not a pointer, so it survives the cells allocated in the loop.
  void WriteValues(const RegistryStore::Key* key, uint32_t nk) {
    const uint32_t count = RegistryStore::ValueCount(key);
    out_.Put32(nk + 0x24, count);
    out_.Put32(nk + 0x28, kNone);
    // A key without values gets no list cell and keeps kNone as its list offset.
    if (count == 0) return;
    std::vector<uint32_t> cells;
    uint32_t maxName = 0, maxData = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const RegistryStore::Value* value = RegistryStore::ValueAt(key, i);
      maxName = std::max(maxName, 2 * RegistryStore::ValueName(value).length);
      maxData = std::max(maxData, RegistryStore::ValueSize(value));
      cells.push_back(WriteValue(value));
    }
    // The list comes after the value cells because it consists of their offsets.
    uint32_t list = out_.NewCell(4 * count);
    for (uint32_t i = 0; i < count; ++i) out_.Put32(list + 4 + 4 * i, cells[i]);
    out_.Put32(nk + 0x28, list);
    out_.Put32(nk + 0x3C, maxName);
    out_.Put32(nk + 0x40, maxData);
  }

  uint32_t WriteValue(const RegistryStore::Value* value) {
    StoredName name = EncodeName(RegistryStore::ValueName(value));
    const uint32_t size = RegistryStore::ValueSize(value);
    const uint8_t* data = RegistryStore::ValueData(value);
    uint32_t dataField = 0;
    uint32_t sizeField = size;
    // A 4-byte value 01 00 00 00 gets size field 0x80000004 and data field 1, with no data cell.
    // An empty value gets 0x80000000 and 0.
    if (size <= kMaxInlineData) {
      sizeField |= 0x80000000u;  // the data lives in the offset field itself
      unsigned char inlineData[4] = {0, 0, 0, 0};
      // With size 0 the copy is skipped, because memcpy requires valid pointers even for zero
      // bytes.
      if (size) std::memcpy(inlineData, data, size);
      dataField = ReadLe32(inlineData);
    } else {
      dataField = WriteData(data, size);
    }
    uint32_t cell = out_.NewCell(kVkFixed + name.bytes.size());
    uint32_t p = cell + 4;
    std::memcpy(out_.At(p), "vk", 2);
    out_.Put16(p + 0x02, static_cast<uint16_t>(name.bytes.size()));
    out_.Put32(p + 0x04, sizeField);
    out_.Put32(p + 0x08, dataField);
    out_.Put32(p + 0x0C, RegistryStore::ValueType(value));
    // The flag marks a one-byte-per-unit name. An empty name, that of a key's default value, has
    // nothing to compress and gets 0.
    out_.Put16(p + 0x10, name.compressed && !name.bytes.empty() ? 0x0001 : 0);
    if (!name.bytes.empty()) std::memcpy(out_.At(p + kVkFixed), name.bytes.data(), name.bytes.size());
    return cell;
  }

  // Stores data longer than 4 bytes and returns the offset for the value's data field. Up to 16344
  // bytes fit one plain cell; beyond that the offset leads to a "db" cell, then a list, then the
  // segments. For example, 40000 bytes are split into 16344, 16344 and 7312.
  uint32_t WriteData(const uint8_t* data, uint32_t size) {
    if (size <= kBigDataSegment) {
      uint32_t cell = out_.NewCell(size);
      std::memcpy(out_.At(cell + 4), data, size);
      return cell;
    }
    std::vector<uint32_t> segments;
    for (uint32_t at = 0; at < size; at += kBigDataSegment) {
      uint32_t n = std::min(kBigDataSegment, size - at);
      uint32_t cell = out_.NewCell(n);
      std::memcpy(out_.At(cell + 4), data + at, n);
      segments.push_back(cell);
    }
    uint32_t list = out_.NewCell(4 * segments.size());
    for (size_t i = 0; i < segments.size(); ++i) out_.Put32(list + 4 + 4 * static_cast<uint32_t>(i), segments[i]);
    // Eight bytes hold the signature, the 16-bit segment count and the list offset. It is written
    // last because it refers to the list, which refers to the segments.
    uint32_t db = out_.NewCell(8);
    std::memcpy(out_.At(db + 4), "db", 2);
    out_.Put16(db + 6, static_cast<uint16_t>(segments.size()));
    out_.Put32(db + 8, list);
    return db;
  }

  // "lh" leaves of at most kMaxLeafEntries children, under an "ri" index when there are several.
  void WriteSubkeyList(const RegistryStore::Key* key, uint32_t nkCell, const std::vector<uint32_t>& children) {
    // The field in the key already says kNone, so a key without children needs no list.
    if (children.empty()) return;
    std::vector<uint32_t> leaves;
    // With 1300 children the leaves hold 512, 512 and 276 entries and an index is added; with 512
    // there is one leaf, which the key refers to directly.
    for (size_t start = 0; start < children.size(); start += kMaxLeafEntries) {
      size_t n = std::min<size_t>(kMaxLeafEntries, children.size() - start);
      uint32_t leaf = out_.NewCell(4 + 8 * n);
      std::memcpy(out_.At(leaf + 4), "lh", 2);
      out_.Put16(leaf + 6, static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i) {
        // Index start + i must name the same child in the store as in children. This holds because
        // WriteHiveFile keeps the store locked while the tree is written. Entries keep the store's
        // order, as nothing is sorted here.
        const RegistryStore::Key* child = RegistryStore::ChildAt(key, static_cast<uint32_t>(start + i));
        out_.Put32(leaf + 8 + 8 * static_cast<uint32_t>(i), children[start + i]);
        out_.Put32(leaf + 12 + 8 * static_cast<uint32_t>(i), NameHash(RegistryStore::KeyName(child)));
      }
      leaves.push_back(leaf);
    }
    uint32_t list = leaves[0];
    if (leaves.size() > 1) {
      list = out_.NewCell(4 + 4 * leaves.size());
      std::memcpy(out_.At(list + 4), "ri", 2);
      out_.Put16(list + 6, static_cast<uint16_t>(leaves.size()));
      for (size_t i = 0; i < leaves.size(); ++i) out_.Put32(list + 8 + 4 * static_cast<uint32_t>(i), leaves[i]);
    }
    // nkCell is the offset of the whole cell, so 4 is added to step over its size field. This
    // replaces the kNone set by WriteKey.
    out_.Put32(nkCell + 4 + 0x1C, list);
  }

  HiveWriter& out_;
  uint32_t security_ = 0;
  uint32_t keyCount_ = 0;
};

// time() counts whole seconds, so the result is always a multiple of 10,000,000.
uint64_t CurrentFileTime() {
  // 100-ns intervals since 1601-01-01.
  return (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
}

// Creates or truncates the file and returns true only once its data is synced. A failure leaves
// whatever was written so far, so callers write to a temporary name and rename it afterwards.
bool WriteWholeFile(const std::string& file, const std::vector<unsigned char>& bytes, std::string& error) {
  UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    error = file + ": " + SystemReason(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop goes on from done. An interrupted call
    // is repeated, and a result of 0 with bytes left counts as failure, since it would otherwise
    // loop forever.
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = file + ": " + SystemReason(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The data has to be on disk before a caller renames the file, or a crash could leave the final
  // name with incomplete contents.
  if (fsync(fd.get()) != 0) {
    error = file + ": " + SystemReason(errno);
    return false;
  }
  return true;
}

// Two trees hold the same names, types, data and order.
bool SameTree(const RegistryStore::Key* a, const RegistryStore::Key* b) {
  std::vector<std::pair<const RegistryStore::Key*, const RegistryStore::Key*>> work{{a, b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    const uint32_t values = RegistryStore::ValueCount(x), children = RegistryStore::ChildCount(x);
    if (values != RegistryStore::ValueCount(y) || children != RegistryStore::ChildCount(y)) return false;
    for (uint32_t i = 0; i < values; ++i) {
      const RegistryStore::Value* v = RegistryStore::ValueAt(x, i);
      const RegistryStore::Value* w = RegistryStore::ValueAt(y, i);
      // The size test stands before memcmp, so the comparison does not read past the shorter
      // value.
      if (RegistryStore::ValueName(v).ToUnits() != RegistryStore::ValueName(w).ToUnits() ||
          RegistryStore::ValueType(v) != RegistryStore::ValueType(w) ||
          RegistryStore::ValueSize(v) != RegistryStore::ValueSize(w) ||
          std::memcmp(RegistryStore::ValueData(v), RegistryStore::ValueData(w), RegistryStore::ValueSize(v)) != 0)
        return false;
    }
    for (uint32_t i = 0; i < children; ++i) {
      const RegistryStore::Key* c = RegistryStore::ChildAt(x, i);
      const RegistryStore::Key* d = RegistryStore::ChildAt(y, i);
      if (RegistryStore::KeyName(c).ToUnits() != RegistryStore::KeyName(d).ToUnits()) return false;
      work.push_back({c, d});
    }
  }
  return true;
}

// The read-only counterpart of CreateMountKey: a missing key gives null and nothing is created.
// The caller must hold the store's lock for as long as it uses the result.
const RegistryStore::Key* FindFullPath(const RegistryStore& store, const std::u16string& keyPath) {
  size_t sep = keyPath.find(u'\\');
  RegistryStore::Root root;
  bool classes = false;
  if (!ParseRootName(RegUnits(keyPath).substr(0, sep), root, classes) || classes) return nullptr;
  const RegistryStore::Key* key = store.RootKey(root);
  return sep == std::u16string::npos ? key : store.FindPath(key, RegUnits(keyPath).substr(sep + 1));
}

// A new or renamed entry is sure to survive a crash only after its directory is synced, not just
// the file. "a/b" syncs "a", "/b" syncs "/" and "b" syncs the current directory.
bool SyncDirectoryOf(const std::string& file, std::string& error) {
  size_t slash = file.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) {
    error = directory + ": " + SystemReason(errno);
    return false;
  }
  return true;
}

// Keeps the original under the backup name: a hard link where the file system has them, else a
// copy, synced before the original is replaced.
bool KeepBackup(const std::string& file, const std::string& backup, std::string& error) {
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link under the backup name counts as
  // taken and is left alone.
  if (lstat(backup.c_str(), &st) == 0) return true;  // the first original stays the backup
  // Both names now refer to the same file. This works as a backup because ReplaceHiveFile renames
  // a new file over the original name; writing into the original in place would change the backup
  // as well.
  if (link(file.c_str(), backup.c_str()) == 0) return SyncDirectoryOf(backup, error);
  UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    error = file + ": " + SystemReason(errno);
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (;;) {
    ssize_t n = read(in.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file + ": " + SystemReason(errno);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // The backup name appears only when the copy is complete. Otherwise a copy cut short would pass
  // the existence test above on the next run and be taken for the original. A leftover partial
  // file is truncated and written anew.
  const std::string partial = backup + ".partial";
  if (!WriteWholeFile(partial, bytes, error)) return false;
  if (rename(partial.c_str(), backup.c_str()) != 0) {
    error = backup + ": " + SystemReason(errno);
    return false;
  }
  return SyncDirectoryOf(backup, error);
}

}  // namespace

// Writes the new hive beside the old one, reads it back and compares it, secures a backup, and
// only then renames it into place. Each failure up to and including the rename leaves the original
// under its name and removes the new file. step may be null; otherwise it is called after each
// completed stage. The store must not be locked exclusively by the caller, as the lock is taken
// here.
bool ReplaceHiveFile(const RegistryStore& store, const std::u16string& keyPath, const std::string& file,
                     std::string& error, void (*step)(const char* stage)) {
  HiveHeader header;
  if (!ReadHiveHeader(file, header, error)) return false;
  // The store's tree would miss changes that exist only in the logs, and replacing the hive would
  // lose them.
  if (header.Dirty()) {
    error = file + ": the hive was not closed cleanly and holds changes only in its .LOG1/.LOG2 files; "
                   "start that Windows once (or replay its logs) before fixing it";
    return false;
  }
  // Placed in the same directory, hence normally on the same file system, because rename is atomic
  // there and fails across file systems.
  const std::string fresh = file + ".hivora-new";
  if (!WriteHiveFile(store, keyPath, fresh, error)) {
    unlink(fresh.c_str());
    return false;
  }
  if (step) step("written");
  {
    // A scratch store, so the trial import cannot disturb the real one.
    RegistryStore check;
    std::string readError;
    bool same = ImportHiveInto(check, u"HKEY_USERS\\Check", fresh, readError);
    if (same) {
      // Taken only after ImportHiveInto has returned and let go of its exclusive lock on check.
      // The real store was unlocked since the write, so a change made to the tree meanwhile shows
      // up as a mismatch and stops the replacement.
      std::shared_lock<RegistryLock> lockA(store.Mutex());
      std::shared_lock<RegistryLock> lockB(check.Mutex());
      const RegistryStore::Key* a = FindFullPath(store, keyPath);
      const RegistryStore::Key* b = FindFullPath(check, u"HKEY_USERS\\Check");
      same = a && b && SameTree(a, b);
    }
    if (!same) {
      unlink(fresh.c_str());
      error = file + ": the new hive did not read back as written" + (readError.empty() ? "" : " (" + readError + ")") +
              "; the original is unchanged";
      return false;
    }
  }
  if (step) step("verified");
  if (!KeepBackup(file, file + ".hivora-backup", error)) {
    unlink(fresh.c_str());
    return false;
  }
  if (step) step("backed up");
  // The turning point: the file name refers to either the old hive or the complete new one, at no
  // time to a mixture.
  if (rename(fresh.c_str(), file.c_str()) != 0) {
    error = file + ": " + SystemReason(errno);
    unlink(fresh.c_str());
    return false;
  }
  // A false result from here on differs from the earlier ones: the new hive is already in place,
  // but its directory entry may not be on disk yet.
  if (!SyncDirectoryOf(file, error)) return false;
  if (step) step("replaced");
  return true;
}

// Builds the whole hive in memory and then writes it to file, which is truncated if it exists. A
// missing key is reported before the file is touched.
bool WriteHiveFile(const RegistryStore& store, const std::u16string& keyPath, const std::string& file,
                   std::string& error) {
  std::vector<unsigned char> bytes;
  {
    // A shared lock covers the lookup and the building of the bytes, so the tree cannot change
    // between counting children and writing them. It ends before the slow disk write, which needs
    // only the bytes.
    std::shared_lock<RegistryLock> lock(store.Mutex());
    size_t sep = keyPath.find(u'\\');
    RegistryStore::Root root;
    bool classes = false;
    const RegistryStore::Key* key = nullptr;
    if (ParseRootName(RegUnits(keyPath).substr(0, sep), root, classes) && !classes) {
      key = store.RootKey(root);
      if (sep != std::u16string::npos) key = store.FindPath(key, RegUnits(keyPath).substr(sep + 1));
    }
    if (!key) {
      error = file + ": the key to write does not exist";
      return false;
    }
    HiveWriter out;
    // Set before the tree is written, since the first cell already starts a bin with this stamp.
    // Bins, keys and base block thus all carry one time.
    out.fileTime = CurrentFileTime();
    uint32_t rootCell = HiveTreeWriter(out).WriteTree(key);
    bytes = out.Finish(rootCell, out.fileTime);
  }
  return WriteWholeFile(file, bytes, error);
}

}  // namespace hv
