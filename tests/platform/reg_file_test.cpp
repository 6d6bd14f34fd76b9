// .reg files of the Linux platform layer: import of every form the registry editor writes, in
// each encoding; errors with file and line that leave the store untouched; export, and export
// followed by import giving back the same registry.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/reg_classes_view.h"
#include "platform/linux/registry_store.h"

namespace {

using hv::RegistryStore;
using Root = RegistryStore::Root;
using Bytes = std::vector<uint8_t>;

// The process id keeps two test processes running at once from overwriting each other's files.
// Within one process the same name gives the same path, so tests can rebuild a path for an
// expected error message, as with TempPath("d513.reg"). An unset or empty TMPDIR falls back to
// /tmp.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/hv_reg_file_test_" + std::to_string(::getpid()) + "_" + name;
}

// The length comes from the string, so NUL bytes inside UTF-16 text are written too. The stream
// closes when the function returns, so the file is complete before an import opens it.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string; the check after a refused export relies
// on that.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes the text as UTF-16 little-endian behind a byte order mark: u"A" becomes FF FE 41 00. The
// loop covers the string's full length, so NUL units in hostile test lines reach the file.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Builds the bytes a string value is expected to hold in the store, low byte first and without a
// byte order mark: u"a" gives 61 00 00 00. For a multi-string the caller supplies the NUL after
// each entry and the terminator added here ends the list.
Bytes Utf16Bytes(const std::u16string& text, bool terminate = true) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// A copy of one value that stays usable after the store's lock is released. The exists flag is
// needed because a value of type 0 with no data is legal and would otherwise look like a missing
// one.
struct Found {
  bool exists = false;
  DWORD type = 0;
  Bytes data;
};

// Takes no lock, so the caller must hold the store's mutex while calling and for as long as it
// uses the returned pointer. The result is null when the path does not exist.
const RegistryStore::Key* FindKey(const RegistryStore& store, Root root, const std::u16string& path) {
  return store.FindPath(store.RootKey(root), path);
}

// Looks the value up under a shared lock and copies its bytes out before the lock goes, so no
// pointer into the store escapes. A missing key and a missing value give the same result, with
// exists false.
Found GetValue(const RegistryStore& store, Root root, const std::u16string& path, const std::u16string& name) {
  std::shared_lock lock(store.Mutex());
  Found f;
  const RegistryStore::Key* key = FindKey(store, root, path);
  const RegistryStore::Value* v = key ? store.FindValue(key, name) : nullptr;
  if (!v) return f;
  f.exists = true;
  f.type = RegistryStore::ValueType(v);
  f.data.assign(RegistryStore::ValueData(v), RegistryStore::ValueData(v) + RegistryStore::ValueSize(v));
  return f;
}

// Compares the pointer while the lock is still held and hands back a plain bool. An empty path
// stands for the root key itself.
bool HasKey(const RegistryStore& store, Root root, const std::u16string& path) {
  std::shared_lock lock(store.Mutex());
  return FindKey(store, root, path) != nullptr;
}

// Every key, value, type and byte of a store, in enumeration order, as one text.
void Describe(const RegistryStore& store, const RegistryStore::Key* key, const std::u16string& path, std::u16string& out) {
  // Writes the key's own line and values before its children, so two texts match just when
  // structure, order and contents match. The caller holds the lock. One stack frame is used per
  // key level, so this suits shallow stores and not the deep chains built further down.
  out += u"[" + path + u"]\n";
  for (uint32_t i = 0; i < RegistryStore::ValueCount(key); ++i) {
    const RegistryStore::Value* v = RegistryStore::ValueAt(key, i);
    out += RegistryStore::ValueName(v).ToUnits() + u"=";
    // Spells the type as eight letters from 'a' to 'p', one per four bits with the highest first:
    // type 1 becomes "aaaaaaab".
    for (int shift = 28; shift >= 0; shift -= 4) out += static_cast<char16_t>(u'a' + ((RegistryStore::ValueType(v) >> shift) & 15));
    out += u":";
    for (uint32_t b = 0; b < RegistryStore::ValueSize(v); ++b) {
      // Two letters per data byte, high half first: 0x2a becomes "ck".
      out += static_cast<char16_t>(u'a' + (RegistryStore::ValueData(v)[b] >> 4));
      out += static_cast<char16_t>(u'a' + (RegistryStore::ValueData(v)[b] & 15));
    }
    out += u"\n";
  }
  for (uint32_t i = 0; i < RegistryStore::ChildCount(key); ++i) {
    const RegistryStore::Key* child = RegistryStore::ChildAt(key, i);
    // The child's path is extended from the parent's, so equal key names in different branches
    // still give different lines.
    Describe(store, child, path + u"\\" + RegistryStore::KeyName(child).ToUnits(), out);
  }
}

// Takes the shared lock once for the whole walk, since the recursive overload does not lock.
// Starting each root's part with its long name keeps the same subkey under two roots apart.
std::u16string Describe(const RegistryStore& store) {
  std::shared_lock lock(store.Mutex());
  std::u16string out;
  for (int r = 0; r < RegistryStore::kRootCount; ++r)
    Describe(store, store.RootKey(static_cast<Root>(r)), hv::RootLongName(static_cast<Root>(r)), out);
  return out;
}

// Writes one value straight into the store, creating the keys on the way, so a test can prepare
// contents without going through the importer it is about to check. It takes the exclusive lock
// itself; calling it with the mutex already held would deadlock.
void Set(RegistryStore& store, Root root, const std::u16string& path, const std::u16string& name, DWORD type,
         const Bytes& data) {
  std::unique_lock lock(store.Mutex());
  RegistryStore::Key* key = store.CreatePath(store.RootKey(root), path, nullptr);
  // A failed ASSERT leaves just this helper, before the null key is used; the calling test carries
  // on with the failure recorded.
  ASSERT_NE(nullptr, key);
  store.SetValue(key, name, type, data.data(), data.size());
}

// Gives each test a list of paths to clean up and the message of its latest import. Files made
// through File or Path are removed even when an ASSERT ends the test early.
class RegFileTest : public ::testing::Test {
 protected:
  // Results of remove are ignored, because a listed path may never have been created or may appear
  // twice after a name was reused. For a symbolic link it is the link that goes, not its target.
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  // Writing a name a second time replaces the earlier contents, which lets loops reuse one name
  // for many cases.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = TempPath(name);
    WriteBytes(path, bytes);
    files_.push_back(path);
    return path;
  }
  // Registers a path for cleanup without creating anything there: for export targets, for a file
  // that must be absent, and for directories, pipes and links that the test makes itself.
  std::string Path(const std::string& name) {
    files_.push_back(TempPath(name));
    return files_.back();
  }
  // Clears the old message first, so whatever error_ holds afterwards came from this import.
  bool Import(RegistryStore& store, const std::string& path) {
    error_.clear();
    return hv::ImportRegFileInto(store, path, error_);
  }

  std::vector<std::string> files_;
  std::string error_;
};

// Besides one value per type form, the text mixes in syntax a parser can trip over: a name
// containing escaped quotes, '=' and a backslash, continuation lines indented by two and by three
// spaces, upper case hex digits, short and long root names, and sections that follow each other
// without a blank line.
const char16_t kEveryForm[] =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"; a comment line\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Forms]\r\n"
    u"@=\"default text\"\r\n"
    u"\"Quoted\"=\"say \\\"hi\\\" to C:\\\\dir\\\\\"\r\n"
    u"\"name \\\"with\\\" = and \\\\\"=\"x\"\r\n"
    u"\"Dword\"=dword:0000002a\r\n"
    u"\"Binary\"=hex:01,ff,7f\r\n"
    u"\"Empty\"=hex:\r\n"
    u"\"Expand\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,\\\r\n"
    u"  25,00,5c,00,61,00,00,00\r\n"
    u"\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    u"\"Qword\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    u"\"None\"=hex(0):\r\n"
    u"\"Custom\"=hex(100000):0a,\\\r\n"
    u"   0B\r\n"
    u"\r\n"
    u"[HKCU\\Software\\Short]\r\n"
    u"\"v\"=\"1\"\r\n"
    u"[HKU\\.DEFAULT\\X]\r\n"
    u"[HKCC\\System]\r\n"
    u"[HKEY_CLASSES_ROOT\\.txt]\r\n"
    u"@=\"txtfile\"\r\n";

TEST_F(RegFileTest, ImportsEveryValueFormRegeditWrites) {
  RegistryStore store;
  ASSERT_TRUE(Import(store, File("forms.reg", Utf16File(kEveryForm)))) << error_;
  const std::u16string k = u"SOFTWARE\\Forms";
  EXPECT_EQ(Utf16Bytes(u"default text"), GetValue(store, Root::LocalMachine, k, u"").data);
  // The file says "Quoted" while the lookup says "quoted", so this also checks that value names
  // match without regard to case.
  EXPECT_EQ(Utf16Bytes(u"say \"hi\" to C:\\dir\\"), GetValue(store, Root::LocalMachine, k, u"quoted").data);
  EXPECT_TRUE(GetValue(store, Root::LocalMachine, k, u"name \"with\" = and \\").exists);
  const Found dword = GetValue(store, Root::LocalMachine, k, u"Dword");
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), dword.type);
  // The digits 0000002a are a number, stored low byte first, whereas the bytes of a hex: list are
  // stored in the order written.
  EXPECT_EQ((Bytes{0x2a, 0, 0, 0}), dword.data);
  EXPECT_EQ((Bytes{0x01, 0xff, 0x7f}), GetValue(store, Root::LocalMachine, k, u"Binary").data);
  // "hex:" with nothing after it must create a value of zero bytes, which is different from
  // creating no value.
  const Found empty = GetValue(store, Root::LocalMachine, k, u"Empty");
  EXPECT_TRUE(empty.exists);
  EXPECT_TRUE(empty.data.empty());
  const Found expand = GetValue(store, Root::LocalMachine, k, u"Expand");
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), expand.type);
  EXPECT_EQ(Utf16Bytes(u"%SystemRoot%\\a"), expand.data);
  // The explicit length of 4 keeps the inner NULs; without it the string would end after "a". With
  // the added terminator this is 61 00 00 00 62 00 00 00 00 00, the ten bytes in the file.
  EXPECT_EQ(Utf16Bytes(std::u16string(u"a\0b\0", 4)), GetValue(store, Root::LocalMachine, k, u"Multi").data);
  const Found qword = GetValue(store, Root::LocalMachine, k, u"Qword");
  EXPECT_EQ(static_cast<DWORD>(REG_QWORD), qword.type);
  EXPECT_EQ((Bytes{1, 0, 0, 0, 0, 0, 0, 0x80}), qword.data);
  EXPECT_EQ(static_cast<DWORD>(REG_NONE), GetValue(store, Root::LocalMachine, k, u"None").type);
  const Found custom = GetValue(store, Root::LocalMachine, k, u"Custom");
  // The number in hex(...) is itself hexadecimal, so 100000 means 0x100000. The data bytes come
  // from two lines, joined at the backslash.
  EXPECT_EQ(0x100000u, custom.type);
  EXPECT_EQ((Bytes{0x0a, 0x0b}), custom.data);
  EXPECT_EQ(Utf16Bytes(u"1"), GetValue(store, Root::CurrentUser, u"Software\\Short", u"v").data);
  EXPECT_TRUE(HasKey(store, Root::Users, u".DEFAULT\\X"));
  EXPECT_TRUE(HasKey(store, Root::CurrentConfig, u"System"));
  // HKEY_CLASSES_ROOT sections land in the machine part of the view.
  EXPECT_EQ(Utf16Bytes(u"txtfile"), GetValue(store, Root::LocalMachine, u"SOFTWARE\\Classes\\.txt", u"").data);
}

TEST_F(RegFileTest, ImportsUtf8WithAndWithoutBomAndRegedit4InTheAnsiCodePage) {
  // The body is UTF-8: C3 84 is U+00C4, C3 A9 is U+00E9, E2 82 AC is U+20AC and D0 96 is U+0416.
  const std::string body =
      "\r\n[HKEY_CURRENT_USER\\Software\\\xC3\x84rger]\r\n\"caf\xC3\xA9\"=\"\xE2\x82\xAC 5 \xD0\x96\"\r\n";
  // A new store for each pass, so the second import cannot succeed on values left by the first.
  for (const std::string& bom : {std::string("\xEF\xBB\xBF"), std::string()}) {
    RegistryStore store;
    ASSERT_TRUE(Import(store, File("utf8.reg", bom + "Windows Registry Editor Version 5.00" + body))) << error_;
    // Key and value are looked up in the opposite case, including the accented letters, so case
    // folding has to reach beyond ASCII.
    EXPECT_EQ(Utf16Bytes(u"\u20ac 5 \u0416"), GetValue(store, Root::CurrentUser, u"Software\\\u00e4RGER", u"CAF\u00c9").data);
  }
  // REGEDIT4: text in Windows-1252, and hex(2)/hex(7) data as ANSI bytes.
  RegistryStore store;
  // In Windows-1252 the byte 80 is U+20AC and e9 is U+00E9. String types written as hex carry one
  // byte per character here, so the importer has to widen them: the eight bytes of "Path" become
  // sixteen in the store.
  const std::string ansi =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n\"Price\"=\"\x80 9\"\r\n"
      "\"Path\"=hex(2):25,53,79,73,25,5c,e9,00\r\n\"List\"=hex(7):61,00,80,00,00\r\n"
      "\"Raw\"=hex:80,81\r\n\"D\"=dword:ffffffff\r\n";
  ASSERT_TRUE(Import(store, File("old.reg", ansi))) << error_;
  EXPECT_EQ(Utf16Bytes(u"\u20ac 9"), GetValue(store, Root::LocalMachine, u"Software\\Old", u"Price").data);
  EXPECT_EQ(Utf16Bytes(u"%Sys%\\\u00e9"), GetValue(store, Root::LocalMachine, u"Software\\Old", u"Path").data);
  // The bytes 61 00 80 00 00 are five characters: four come from the literal and the fifth is the
  // added terminator.
  EXPECT_EQ(Utf16Bytes(std::u16string(u"a\0\u20ac\0", 4), true),
            GetValue(store, Root::LocalMachine, u"Software\\Old", u"List").data);
  // Plain hex: data is binary, so 80 and 81 stay as they are, although the same byte 80 was
  // converted in the string values above.
  EXPECT_EQ((Bytes{0x80, 0x81}), GetValue(store, Root::LocalMachine, u"Software\\Old", u"Raw").data);
  EXPECT_EQ((Bytes{0xff, 0xff, 0xff, 0xff}), GetValue(store, Root::LocalMachine, u"Software\\Old", u"D").data);
}

TEST_F(RegFileTest, DeletesKeysAndValues) {
  RegistryStore store;
  // Naming a deep key creates its parents as well, which gives the deletion below a subtree of
  // three levels to remove.
  ASSERT_TRUE(Import(store, File("base.reg", Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\Deep\\Deeper]\r\n\"x\"=\"1\"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\r\n\"a\"=\"1\"\r\n\"b\"=\"2\"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Classes\\Both]\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Both]\r\n")))) << error_;
  // Covers the lenient side of deletion: names in another case match, and removing a key or a
  // value that does not exist is not an error. Deleting through HKCR has to remove the key from
  // the user's classes and from the machine's, since either copy alone would keep it visible in
  // the view.
  ASSERT_TRUE(Import(store, File("delete.reg", Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\GONE]\r\n"
      u"[-HKLM\\SOFTWARE\\NeverWasThere]\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\r\n\"A\"=-\r\n\"missing\"=-\r\n"
      u"[-HKCR\\Both]\r\n")))) << error_;
  // The key was deleted without naming its subkeys, so a key that still has children must go
  // together with them.
  EXPECT_FALSE(HasKey(store, Root::LocalMachine, u"SOFTWARE\\Gone"));
  EXPECT_FALSE(GetValue(store, Root::LocalMachine, u"SOFTWARE\\Kept", u"a").exists);
  EXPECT_TRUE(GetValue(store, Root::LocalMachine, u"SOFTWARE\\Kept", u"b").exists);
  EXPECT_FALSE(HasKey(store, Root::CurrentUser, u"Software\\Classes\\Both"));
  EXPECT_FALSE(HasKey(store, Root::LocalMachine, u"SOFTWARE\\Classes\\Both"));
}

// Hive exporters name the root of the mounted hive with a trailing backslash, as regedit
// accepts it; one trailing backslash after a key name is dropped the same way.
TEST_F(RegFileTest, TrailingBackslashOfAKeyLineIsTakenAsRegeditTakesIt) {
  RegistryStore store;
  ASSERT_TRUE(Import(store, File("hive.reg", Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\]\r\n\"atroot\"=\"1\"\r\n"
      u"[HKEY_CURRENT_USER\\AppEvents\\Schemes\\]\r\n\"x\"=\"2\"\r\n")))) << error_;
  // The empty path means the root key: the value under "[HKEY_CURRENT_USER\]" must land there and
  // not in a subkey with an empty name.
  EXPECT_TRUE(GetValue(store, Root::CurrentUser, u"", u"atroot").exists);
  EXPECT_TRUE(GetValue(store, Root::CurrentUser, u"AppEvents\\Schemes", u"x").exists);
  // One trailing backslash is dropped; with two, an empty name remains after the root, and that is
  // an error.
  EXPECT_FALSE(Import(store, File("double.reg", Utf16File(u"Windows Registry Editor Version 5.00\r\n[HKLM\\\\]\r\n"))));
  EXPECT_NE(std::string::npos, error_.find("empty key name in the path")) << error_;
}

TEST_F(RegFileTest, MalformedFileNamesFileAndLineAndChangesNothing) {
  struct Case {
    const char16_t* line;
    const char* message;
  };
  // Each line is wrong in one way and is paired with the exact message expected. They cover key
  // lines first, then quoting, dword digits, hex lists, type names and plain text.
  const Case cases[] = {
      {u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "key line without closing ']'"},
      {u"[HKEY_NOWHERE\\X]", "unknown root key \"HKEY_NOWHERE\""},
      {u"[HKLM\\A\\\\B]", "empty key name in the path"},
      {u"[-HKLM]", "a root key cannot be deleted"},
      {u"\"v\"=\"open", "string without closing quote"},
      {u"\"v=\"x\"", "expected '=' after the value name"},
      {u"\"v\"=\"x\" tail", "unexpected text after the closing quote"},
      {u"\"v\"=dword:123456789", "dword value needs 1 to 8 hex digits"},
      {u"\"v\"=dword:12g4", "invalid hex digit in a dword value"},
      {u"\"v\"=hex:01,zz", "invalid hex byte"},
      {u"\"v\"=hex:01 02", "expected ',' between hex bytes"},
      {u"\"v\"=hex(x):01", "invalid type in hex(...)"},
      {u"\"v\"=str:abc", "unknown value type"},
      {u"just words", "expected a [key], a value or a comment"},
  };
  for (const Case& c : cases) {
    RegistryStore store;
    // Gives the store something to lose, so the comparison below also notices a failed import that
    // removed existing data.
    Set(store, Root::LocalMachine, u"SOFTWARE\\Before", u"kept", REG_SZ, Utf16Bytes(u"yes"));
    const std::u16string before = Describe(store);
    const std::string path = File("bad.reg", Utf16File(std::u16string(
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"a\"=\"1\"\r\n") +
        c.line + u"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\After]\r\n"));
    EXPECT_FALSE(Import(store, path));
    EXPECT_EQ(path + ":5: " + c.message, error_);
    EXPECT_EQ(before, Describe(store)) << "the store changed for: " << c.message;
  }
  RegistryStore store;
  EXPECT_FALSE(Import(store, File("nohdr.reg", "[HKEY_LOCAL_MACHINE\\X]\r\n")));
  EXPECT_NE(std::string::npos, error_.find(":1: not a registry file")) << error_;
  EXPECT_FALSE(Import(store, File("cont.reg", "REGEDIT4\r\n[HKLM\\X]\r\n\"v\"=hex:01,\\\r\n")));
  EXPECT_NE(std::string::npos, error_.find(":3: file ends inside a continued value")) << error_;
  // The byte FF cannot occur in UTF-8, and without a byte order mark or a REGEDIT4 header the file
  // is read as UTF-8. The bad byte is reported with its line, like a syntax error.
  EXPECT_FALSE(Import(store, File("utf8bad.reg", "Windows Registry Editor Version 5.00\r\n[HKLM\\\xFF]\r\n")));
  EXPECT_NE(std::string::npos, error_.find(":2: text is not valid UTF-8")) << error_;
  EXPECT_FALSE(Import(store, Path("does-not-exist.reg")));
  EXPECT_NE(std::string::npos, error_.find("cannot open")) << error_;
}

// Names and data the .reg syntax must escape or cannot quote, every type, keys at depth.
void FillAwkwardRegistry(RegistryStore& store) {
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"", REG_SZ, Utf16Bytes(u"default"));
  // Both name and data need escapes. The data is four characters, a quote, two backslashes and a
  // quote, and each of them gains a backslash when exported.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"quote\"back\\slash=equals", REG_SZ, Utf16Bytes(u"\"\\\\\""));
  // A value really named "@" has to be exported in quotes; a bare @ would overwrite the default
  // value on import.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"@", REG_SZ, Utf16Bytes(u"not the default"));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"surrogates \U0001F600", REG_SZ, Utf16Bytes(u"\U0001F600 \u00e9"));
  // A quoted string gains a terminator on import, so data without one has to be exported as hex(1)
  // to come back unchanged. The next three values cannot be quoted either: three bytes are not
  // whole UTF-16 units, and a NUL or a line break would break the quoted line.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"no terminator", REG_SZ, Utf16Bytes(u"abc", false));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"odd length", REG_SZ, Bytes{'a', 0, 'b'});
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"embedded nul", REG_SZ, Utf16Bytes(std::u16string(u"a\0b", 3)));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"line break", REG_SZ, Utf16Bytes(u"a\r\nb"));
  // Zero bytes is not the same as "", which stands for a lone terminator of two bytes.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"empty string", REG_SZ, Bytes{});
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"dword", REG_DWORD, Bytes{0x78, 0x56, 0x34, 0x12});
  // Three bytes do not fill a dword, so the dword: form cannot express them; this must come out as
  // hex(4).
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"short dword", REG_DWORD, Bytes{1, 2, 3});
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\system32\\a.dll"));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"one\0two\0", 8)));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"qword", REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"none", REG_NONE, Bytes{});
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"big endian", REG_DWORD_BIG_ENDIAN, Bytes{0, 0, 0, 1});
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", u"custom type", 0x12345678, Bytes{9});
  // The factor 7 is odd, so the low byte runs through all 256 values before it repeats.
  Bytes large(1000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  // A name of 300 characters is already past the normal line width before the first hex digit,
  // which tests wrapping when no room is left.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round", std::u16string(300, u'n'), REG_BINARY, large);
  // The key path itself contains and ends with ']', so the importer has to take the last bracket
  // of the line as the closing one.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round\\[brackets]\\key ] with ] brackets]", u"v", REG_SZ, Utf16Bytes(u"x"));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Round\\Z\\_under\\=eq\\\"q\"", u"v", REG_SZ, Utf16Bytes(u"x"));
  {
    // Keys without values still need their own lines in an export. The inner block releases the
    // lock before the Set calls below, which take the same mutex.
    std::unique_lock lock(store.Mutex());
    store.CreatePath(store.RootKey(Root::LocalMachine), u"SOFTWARE\\Round\\Empty\\Keys\\Too", nullptr);
  }
  Set(store, Root::CurrentUser, u"Software\\\u00c4\u0416\u20ac", u"\u00e9", REG_SZ, Utf16Bytes(u"\u00e9"));
  Set(store, Root::Users, u"S-1-5-18\\Software", u"v", REG_DWORD, Bytes{0, 0, 0, 0});
  Set(store, Root::CurrentConfig, u"System\\CurrentControlSet", u"v", REG_BINARY, Bytes{0});
}

TEST_F(RegFileTest, ExportThenImportGivesTheSameRegistry) {
  RegistryStore original;
  FillAwkwardRegistry(original);
  const std::string first = Path("round1.reg");
  std::string error;
  // A null key path exports the whole registry rather than one tree.
  ASSERT_TRUE(hv::ExportRegistryFrom(original, first, nullptr, error)) << error;
  RegistryStore copy;
  ASSERT_TRUE(Import(copy, first)) << error_;
  EXPECT_EQ(Describe(original), Describe(copy));
  const std::string second = Path("round2.reg");
  ASSERT_TRUE(hv::ExportRegistryFrom(copy, second, nullptr, error)) << error;
  // Comparing the stores shows that nothing was lost; comparing the files shows that the order and
  // the chosen value forms are stable too.
  EXPECT_EQ(ReadBytes(first), ReadBytes(second));

  // The form regedit writes: BOM, header, CRLF, quoted strings, dword, hex wrapped with '\'.
  const std::string bytes = ReadBytes(first);
  std::u16string text;
  // Starts at 2 to skip the byte order mark, then joins two bytes per unit, low byte first.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
  // HKEY_LOCAL_MACHINE has no values and gets no section of its own, while SOFTWARE is listed
  // although it is empty too. The default value comes first, written as @.
  EXPECT_EQ(0u, text.find(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
                          u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Round]\r\n@=\"default\"\r\n"
                          u"\"quote\\\"back\\\\slash=equals\"=\"\\\"\\\\\\\\\\\"\"\r\n"));
  EXPECT_NE(std::u16string::npos, text.find(u"\"dword\"=dword:12345678\r\n"));
  EXPECT_NE(std::u16string::npos, text.find(u"\"short dword\"=hex(4):01,02,03\r\n"));
  EXPECT_NE(std::u16string::npos, text.find(u"\"no terminator\"=hex(1):61,00,62,00,63,00\r\n"));
  // Lines break between bytes, even in the middle of a character. The first line has 16 characters
  // of name and type, 21 bytes at 3 characters each and the backslash, 80 in total. The second has
  // 2 spaces, 25 bytes and the backslash, 78 in total; one more byte would make 81.
  EXPECT_NE(std::u16string::npos,
            text.find(u"\"expand\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
                      u"  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,61,00,\\\r\n"
                      u"  2e,00,64,00,6c,00,6c,00,00,00\r\n"));
  EXPECT_NE(std::u16string::npos, text.find(u"\"qword\"=hex(b):01,02,03,04,05,06,07,08\r\n"));
  EXPECT_NE(std::u16string::npos, text.find(u"\"custom type\"=hex(12345678):09\r\n"));
  // Measures continuation lines, recognised by their two leading spaces. First lines are left out
  // because a long value name can push them past the limit.
  size_t longest = 0;
  for (size_t start = 0, end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    const std::u16string line = text.substr(start, end - start);
    if (line.rfind(u"  ", 0) == 0) longest = std::max(longest, line.size());
  }
  EXPECT_LE(longest, 80u);
  // The file ends with a blank line after the last key, just as there is one between keys.
  EXPECT_EQ(u"\r\n\r\n", text.substr(text.size() - 4));
}

TEST_F(RegFileTest, ExportsOneKeyTreeAndTheClassesView) {
  RegistryStore store;
  FillAwkwardRegistry(store);
  // The same class exists in the user's and the machine's part, with different default values and
  // one subkey in each, so the export of the view below has to merge them.
  Set(store, Root::CurrentUser, u"Software\\Classes\\.ext", u"", REG_SZ, Utf16Bytes(u"user"));
  Set(store, Root::CurrentUser, u"Software\\Classes\\.ext\\UserSub", u"", REG_SZ, Utf16Bytes(u"u"));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Classes\\.ext", u"", REG_SZ, Utf16Bytes(u"machine"));
  Set(store, Root::LocalMachine, u"SOFTWARE\\Classes\\.ext\\MachineSub", u"", REG_SZ, Utf16Bytes(u"m"));
  std::string error;
  const std::string tree = Path("tree.reg");
  // Uses the short root name and other casing, so the path is resolved the way a lookup would do
  // it and not compared as text.
  ASSERT_TRUE(hv::ExportRegistryFrom(store, tree, L"HKLM\\software\\round\\Z", error)) << error;
  RegistryStore fromTree;
  ASSERT_TRUE(Import(fromTree, tree)) << error_;
  EXPECT_TRUE(GetValue(fromTree, Root::LocalMachine, u"SOFTWARE\\Round\\Z\\_under\\=eq\\\"q\"", u"v").exists);
  // "Round" may exist in the new store as a parent of the exported tree, but its own values were
  // outside the request and must not appear.
  EXPECT_FALSE(GetValue(fromTree, Root::LocalMachine, u"SOFTWARE\\Round", u"dword").exists);

  const std::string view = Path("view.reg");
  ASSERT_TRUE(hv::ExportRegistryFrom(store, view, L"HKEY_CLASSES_ROOT\\.EXT", error)) << error;
  const std::string bytes = ReadBytes(view);
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  // The user's default value hides the machine's, and the subkeys of both sides are listed
  // together under HKEY_CLASSES_ROOT. The key is written as ".ext", the stored spelling, although
  // ".EXT" was asked for.
  EXPECT_EQ(u"Windows Registry Editor Version 5.00\r\n\r\n"
            u"[HKEY_CLASSES_ROOT\\.ext]\r\n@=\"user\"\r\n\r\n"
            u"[HKEY_CLASSES_ROOT\\.ext\\MachineSub]\r\n@=\"m\"\r\n\r\n"
            u"[HKEY_CLASSES_ROOT\\.ext\\UserSub]\r\n@=\"u\"\r\n\r\n",
            text);

  EXPECT_FALSE(hv::ExportRegistryFrom(store, Path("missing.reg"), L"HKLM\\SOFTWARE\\Missing", error));
  // The message repeats the path as the caller gave it, short root name included.
  EXPECT_EQ("registry key not found: HKLM\\SOFTWARE\\Missing", error);

  // A name with a line break cannot be written as a line: the export refuses, leaving no file.
  Set(store, Root::LocalMachine, u"SOFTWARE\\Broken", u"two\nlines", REG_SZ, Utf16Bytes(u"x"));
  const std::string broken = Path("broken.reg");
  EXPECT_FALSE(hv::ExportRegistryFrom(store, broken, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken", error));
  EXPECT_EQ(broken + ": HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken: a value name holds a line break, which a .reg file cannot hold",
            error);
  EXPECT_EQ("", ReadBytes(broken));
}

// A file shaped like a real export of a Windows machine (long lines, wrapped hex(2) and
// hex(7), CLSID keys, the classes root, blank lines between keys).
TEST_F(RegFileTest, ImportsARealShapedExport) {
  const char16_t fixture[] =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6A2B0C11-4D3E-4F50-9A61-7B8C9D0E1F20}]\r\n"
      u"@=\"Example Browser (Ver 1.0)\"\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6A2B0C11-4D3E-4F50-9A61-7B8C9D0E1F20}\\LocalServer32]\r\n"
      u"@=hex(2):22,00,25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,\\\r\n"
      u"  00,65,00,73,00,25,00,5c,00,45,00,78,00,61,00,6d,00,70,00,6c,00,65,00,20,00,\\\r\n"
      u"  42,00,72,00,6f,00,77,00,73,00,65,00,72,00,5c,00,62,00,72,00,6f,00,77,00,73,\\\r\n"
      u"  00,65,00,2e,00,65,00,78,00,65,00,22,00,00,00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\r\n"
      u"\"BootExecute\"=hex(7):61,00,75,00,74,00,6f,00,63,00,68,00,65,00,63,00,6b,00,20,\\\r\n"
      u"  00,61,00,75,00,74,00,6f,00,63,00,68,00,6b,00,20,00,2a,00,00,00,00,00\r\n"
      u"\"CriticalSectionTimeout\"=dword:00278d00\r\n"
      u"\"ProtectionMode\"=dword:00000001\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
      u"\"SyncTool\"=\"\\\"C:\\\\Users\\\\me\\\\AppData\\\\Local\\\\SyncTool\\\\SyncTool.exe\\\" /background\"\r\n"
      u"\r\n";
  RegistryStore store;
  ASSERT_TRUE(Import(store, File("real.reg", Utf16File(fixture)))) << error_;
  // The outer quotes are part of the data, since the hex list starts and ends with the unit 22,00.
  // Lines are cut between 6c and 00, so the bytes must be joined before they are paired into
  // characters.
  EXPECT_EQ(Utf16Bytes(u"\"%ProgramFiles%\\Example Browser\\browse.exe\""),
            GetValue(store, Root::LocalMachine,
                     u"SOFTWARE\\Classes\\CLSID\\{6A2B0C11-4D3E-4F50-9A61-7B8C9D0E1F20}\\LocalServer32", u"")
                .data);
  // 19 visible characters and the NUL that ends the entry make 20; the added terminator closes the
  // list.
  EXPECT_EQ(Utf16Bytes(std::u16string(u"autocheck autochk *\0", 20)),
            GetValue(store, Root::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", u"BootExecute").data);
  // 00278d00 is a number, so its bytes come out in reverse order as 00 8d 27 00.
  EXPECT_EQ((Bytes{0x00, 0x8d, 0x27, 0x00}),
            GetValue(store, Root::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     u"CriticalSectionTimeout")
                .data);
  EXPECT_EQ(Utf16Bytes(u"\"C:\\Users\\me\\AppData\\Local\\SyncTool\\SyncTool.exe\" /background"),
            GetValue(store, Root::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"SyncTool").data);
}

// An export the registry editor wrote (of keys made for this test): imported and exported
// again, it comes out byte for byte the same, hex wrapping and escapes included.
const char16_t kRegeditExport[] = uR"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\HivoraFixture]
@="fixture default"
"A rather long value name that pushes the first line of hex"=hex:00,01,02,03,\
  04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,\
  1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f
"Big"=hex(b):ef,cd,ab,89,67,45,23,01
"Count"=dword:12345678
"Empty"=""
"List"=hex(7):66,00,69,00,72,00,73,00,74,00,20,00,65,00,6e,00,74,00,72,00,79,\
  00,00,00,73,00,65,00,63,00,6f,00,6e,00,64,00,20,00,65,00,6e,00,74,00,72,00,\
  79,00,00,00,74,00,68,00,69,00,72,00,64,00,00,00,00,00
"Nothing"=hex(0):00,00
"Path"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\
  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,3b,00,25,00,\
  53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,3b,00,25,\
  00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,5c,00,\
  53,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,57,00,62,00,65,00,6d,\
  00,3b,00,25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,00,\
  65,00,73,00,25,00,5c,00,45,00,78,00,61,00,6d,00,70,00,6c,00,65,00,20,00,54,\
  00,6f,00,6f,00,6c,00,73,00,5c,00,62,00,69,00,6e,00,00,00
"Quoted \"name\" with \\ backslash"="C:\\Program Files\\Example\\run.exe \"%1\""
"Short"=hex:0a,ff

[HKEY_CURRENT_USER\Software\HivoraFixture\Sub One]

[HKEY_CURRENT_USER\Software\HivoraFixture\Sub One\Deeper]
"x"="y"

[HKEY_CURRENT_USER\Software\HivoraFixture\Sub Two]
@=""

[HKEY_CURRENT_USER\Software\HivoraFixture\{6A2B0C11-4D3E-4F50-9A61-7B8C9D0E1F20}]

[HKEY_CURRENT_USER\Software\HivoraFixture\{6A2B0C11-4D3E-4F50-9A61-7B8C9D0E1F20}\InprocServer32]
@=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,00,65,\
  00,73,00,25,00,5c,00,45,00,78,00,61,00,6d,00,70,00,6c,00,65,00,5c,00,63,00,\
  6f,00,6d,00,70,00,6f,00,6e,00,65,00,6e,00,74,00,2e,00,64,00,6c,00,6c,00,00,\
  00
"ThreadingModel"="Both"

)";

TEST_F(RegFileTest, ExportIsByteForByteWhatTheRegistryEditorWrites) {
  std::u16string text;
  // The raw literal is expected to hold bare line feeds, while the registry editor writes CRLF, so
  // a carriage return goes in before each one. The loop stops at the literal's terminating NUL.
  for (const char16_t* c = kRegeditExport; *c; ++c) {
    if (*c == u'\n') text.push_back(u'\r');
    text.push_back(*c);
  }
  const std::string original = Utf16File(text);
  RegistryStore store;
  ASSERT_TRUE(Import(store, File("regedit.reg", original))) << error_;
  const std::string again = Path("regedit-again.reg");
  std::string error;
  // Exports just the fixture's tree; a full export would add a section for its parent key
  // "Software" and the files could not match.
  ASSERT_TRUE(hv::ExportRegistryFrom(store, again, L"HKEY_CURRENT_USER\\Software\\HivoraFixture", error)) << error;
  // A byte comparison also pins spelling, order, blank lines and wrapping. The long value name,
  // for example, takes 65 characters up to "hex:", leaving room for four bytes and the backslash
  // at 78; a fifth byte would reach 81.
  EXPECT_EQ(original, ReadBytes(again));
}

}  // namespace

namespace {

// Runs `work` on a thread with a small stack: a walk that recurses once per key level
// overflows it within a few thousand levels, an iterative one does not.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB in place of the usual several megabytes. It has to be set before the thread is
  // created.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // pthread_create wants a plain function pointer, so the lambda captures nothing and receives the
  // work through its argument.
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  // Passes the address of the caller's function object, which is valid because the join below
  // happens before this helper returns. The const_cast just fits the void* parameter; the lambda
  // casts back to const.
  ASSERT_EQ(0, pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)));
  // Waiting here keeps the variables captured by reference alive while the thread runs, and makes
  // its results visible to the caller afterwards.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain of `depth` keys named "k" below HKLM\SOFTWARE\x, made through the store as the
// API would (one level at a time, which no .reg file may do past 512 levels).
void MakeChain(RegistryStore& store, size_t depth) {
  std::unique_lock lock(store.Mutex());
  RegistryStore::Key* key = store.CreatePath(store.RootKey(Root::LocalMachine), u"SOFTWARE\\x", nullptr);
  // Each new key becomes the parent of the next, so the cost grows linearly with depth; building a
  // full path per level would be quadratic.
  for (size_t i = 0; i < depth; ++i) key = store.CreateChild(key, u"k", nullptr);
  // The value marks the end of the chain so the export test can find it. The length 4 is given
  // because the bytes contain NULs: 01 00 00 00 is the dword 1.
  store.SetValue(key, u"deepest", REG_DWORD, "\1\0\0\0", 4);
}

// Builds one key line of a chosen depth, the root not counted: two levels below HKLM give
// "[HKLM\k\k]".
std::u16string KeyLine(const std::u16string& root, size_t levels) {
  std::u16string line = u"[" + root;
  for (size_t i = 0; i < levels; ++i) line += u"\\k";
  return line + u"]\r\n";
}

}  // namespace

TEST_F(RegFileTest, KeysNestDeeperThanWindowsAllowsAreRefusedAndDeepTreesNeverExhaustTheStack) {
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n\r\n";
  RegistryStore limits;
  // Tests both sides of the limit: 512 levels below the root are accepted and 513 are refused.
  EXPECT_TRUE(Import(limits, File("d512.reg", Utf16File(header + KeyLine(u"HKEY_LOCAL_MACHINE", 512))))) << error_;
  EXPECT_FALSE(Import(limits, File("d513.reg", Utf16File(header + KeyLine(u"HKEY_LOCAL_MACHINE", 513)))));
  EXPECT_EQ(TempPath("d513.reg") + ":3: key nested deeper than 512 levels", error_);
  // HKEY_CLASSES_ROOT\X lives two levels down, in SOFTWARE\Classes.
  EXPECT_FALSE(Import(limits, File("c511.reg", Utf16File(header + KeyLine(u"HKEY_CLASSES_ROOT", 511)))));
  // 511 levels plus SOFTWARE and Classes make 513. The limit applies to the place where the key is
  // stored, not to the path as written.
  EXPECT_EQ(TempPath("c511.reg") + ":3: key nested deeper than 512 levels", error_);

  // A deep tree the API built: deleting it through an import and exporting it walk every level.
  RegistryStore store;
  // At 130000 levels a 256 KiB stack has about two bytes per level, so recursion at one call per
  // level cannot fit.
  MakeChain(store, 130000);
  const std::string remove = File("remove.reg", Utf16File(header + u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\r\n"));
  OnSmallStack([&] { EXPECT_TRUE(Import(store, remove)) << error_; });
  // The whole chain must be gone while its parent stays.
  EXPECT_FALSE(HasKey(store, Root::LocalMachine, u"SOFTWARE\\x"));
  EXPECT_TRUE(HasKey(store, Root::LocalMachine, u"SOFTWARE"));

  // Export writes each key's full path, so its cost grows with the square of the depth: a few
  // thousand levels are enough to overflow a recursive walk on this stack.
  RegistryStore exported;
  // 3000 levels leave about 87 bytes of stack per level.
  MakeChain(exported, 3000);
  const std::string out = Path("deep-export.reg");
  bool ok = false;
  std::string error;
  // Results go to captured variables and are checked after the join, on the test's own thread.
  OnSmallStack([&] { ok = hv::ExportRegistryFrom(exported, out, nullptr, error); });
  ASSERT_TRUE(ok) << error;
  const std::string text = ReadBytes(out);
  // Two bytes per unit, less one unit for the byte order mark: a file of 10 bytes holds 4 units.
  std::u16string units(text.size() / 2 - 1, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(text[2 + 2 * i]) | (static_cast<uint8_t>(text[3 + 2 * i]) << 8));
  std::u16string deepest = u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\x";
  for (int i = 0; i < 3000; ++i) deepest += u"\\k";
  // The deepest key must be followed directly by its value, and the next check makes sure that no
  // level was added beyond it.
  EXPECT_NE(std::u16string::npos, units.find(deepest + u"]\r\n\"deepest\"=dword:00000001\r\n"));
  EXPECT_EQ(std::u16string::npos, units.find(deepest + u"\\k]"));
  // This store has no classes at all, so the view is empty; exporting it must still succeed.
  OnSmallStack([&] { ok = hv::ExportRegistryFrom(exported, out, L"HKEY_CLASSES_ROOT", error); });
  EXPECT_TRUE(ok) << error;
}

TEST_F(RegFileTest, FilesThatAreNotRegFilesAndHostileTextGetTheirOwnMessages) {
  RegistryStore store;
  // Not regular files: none of them may block or be read without end.
  const std::string dir = Path("folder.reg");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  EXPECT_FALSE(Import(store, dir));
  EXPECT_EQ(dir + ": is a directory, not a .reg file", error_);
  // Removed here because the directory has served its purpose; the cleanup then finds nothing at
  // this path.
  rmdir(dir.c_str());
  // Opening a pipe for reading normally waits for a writer, and there is none here, so the import
  // has to recognise the file type without waiting.
  const std::string fifo = Path("fifo.reg");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  EXPECT_FALSE(Import(store, fifo));
  EXPECT_EQ(fifo + ": not a regular file", error_);
  // The link leads to a device that delivers zero bytes without end. The check must therefore
  // apply to the link's target, not to the link.
  const std::string zero = Path("zero.reg");
  ASSERT_EQ(0, symlink("/dev/zero", zero.c_str()));
  EXPECT_FALSE(Import(store, zero));
  EXPECT_EQ(zero + ": not a regular file", error_);

  // A regular file without line ends is refused once its line grows past the limit.
  std::string endless = "Windows Registry Editor Version 5.00\r\n\"v\"=\"";
  // 4 << 20 is 4194304, the limit named in the message, and 16 more characters go past it. The
  // missing closing quote must not be what gets reported.
  endless.append((size_t{4} << 20) + 16, 'a');
  EXPECT_FALSE(Import(store, File("endless.reg", endless)));
  EXPECT_EQ(TempPath("endless.reg") + ":2: line longer than 4194304 characters", error_);

  // Holds the line as a string object with its length, because several cases contain a NUL and a
  // plain pointer would end there. The lengths 9, 9 and 10 count that NUL as one character.
  struct Case {
    std::u16string line;
    const char* message;
  };
  const Case cases[] = {
      {std::u16string(u"\"v\"=\"a\0b\"", 9), "a quoted string holds a NUL character (write such data as hex(1))"},
      {std::u16string(u"\"a\0b\"=\"x\"", 9), "a value name holds a NUL character"},
      {std::u16string(u"[HKLM\\a\0b]", 10), "a key name holds a NUL character"},
      // Control and bidirectional characters are escaped: they would steer the terminal.
      {u"[HKEY_\x1b]0;owned\x07\u202e]", "unknown root key \"HKEY_\\x1B]0;owned\\x07\\u202E\""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Import(store, File("hostile.reg", Utf16File(u"Windows Registry Editor Version 5.00\r\n[HKLM\\X]\r\n" + c.line))));
    EXPECT_EQ(TempPath("hostile.reg") + ":3: " + c.message, error_);
  }
  // One store served all the cases, so a single check shows that none of the refused files created
  // the key from its valid second line.
  EXPECT_FALSE(HasKey(store, Root::LocalMachine, u"X"));
}
