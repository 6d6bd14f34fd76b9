// Path resolution of the Linux machine: names ignore case, and no path leaves its drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"
#include "platform/linux/directory_index.h"
#include "support/temp_machine.h"

namespace {

using hv::test::TempMachine;
namespace fs = std::filesystem;

// Reduces a lookup to found or not. On a miss the thread's last error is left from this call, so
// tests that check the reason read GetLastError straight after it.
bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

TEST(Paths, NamesMatchIgnoringCaseAtEveryLevel) {
  TempMachine m;
  m.File(L"C:\\Program Data\\Sub Dir\\Report.TXT", "x");
  m.File(L"C:\\Umlaut\\\u00c4rger.dll", "x");
  ASSERT_TRUE(m.Load());
  EXPECT_TRUE(Exists(L"c:\\PROGRAM DATA\\sub dir\\report.txt"));
  EXPECT_TRUE(Exists(L"C:/program data/SUB DIR/rEpOrT.tXt"));
  EXPECT_TRUE(Exists(L"C:\\umlaut\\\u00e4RGER.DLL"));  // beyond A-Z too
  EXPECT_FALSE(Exists(L"C:\\Program Data\\Sub Dir\\Report.TXT2"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The error tells which part was missing: a missing last name gives ERROR_FILE_NOT_FOUND, as
  // above, while a missing directory on the way gives ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(Exists(L"C:\\Program Data\\Missing\\Report.TXT"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Paths, TrailingBlanksAndDotsAreDroppedAsWin32Does) {
  TempMachine m;
  m.File(L"C:\\Tools\\run.exe", "x");
  // The last path of the first list enters this directory and leaves it again by `..`, so it has
  // to end at C:\Tools\run.exe.
  m.Dir(L"C:\\...");
  ASSERT_TRUE(m.Load());
  // Covers a blank or dot after the last name, one dot after a directory name, `.` and `..` as
  // steps, and a separator after a real directory.
  for (const wchar_t* path : {L"C:\\Tools\\run.exe ", L"C:\\Tools\\run.exe.", L"C:\\Tools.\\run.exe",
                              L"C:\\Tools\\.\\run.exe . ", L"C:\\Tools\\..\\Tools\\run.exe", L"C:\\Tools\\",
                              L"C:\\...\\..\\Tools\\run.exe"}) {
    EXPECT_TRUE(Exists(path)) << path;
  }
  // On the way only one trailing dot goes; blanks stay. A trailing separator asks for a directory.
  for (const wchar_t* path : {L"C:\\Tools \\run.exe", L"C:\\Tools. \\run.exe", L"C:\\Tools..\\run.exe",
                              L"C:\\Tools\\run.exe\\"}) {
    EXPECT_FALSE(Exists(path)) << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << path;
  }
}

TEST(Paths, DotDotStopsAtTheDriveRoot) {
  TempMachine m;
  m.File(L"C:\\inside.txt", "x");
  // Files beside drive C's directory, reachable only by escaping it.
  m.File(L"D:\\secret.txt", "secret");
  // Written straight to the host because no drive path can name it: it lies in the machine's own
  // directory, above the drives.
  std::ofstream(m.Path() + "/machine-secret.txt") << "secret";
  ASSERT_TRUE(m.Load());
  // Surplus `..` steps are dropped rather than refused, so this is simply C:\inside.txt.
  EXPECT_TRUE(Exists(L"C:\\..\\..\\inside.txt"));
  // Shows that the file can be reached by its proper path, so the misses below come from stopping
  // at the root and not from an absent file.
  EXPECT_TRUE(Exists(L"D:\\secret.txt"));
  // With `..` stopped at the root this means C:\D\secret.txt, which does not exist.
  EXPECT_FALSE(Exists(L"C:\\..\\D\\secret.txt"));
  EXPECT_FALSE(Exists(L"C:\\..\\..\\machine-secret.txt"));
  EXPECT_FALSE(Exists(L"C:\\..\\drives\\D\\secret.txt"));
}

TEST(Paths, SymbolicLinksAreFollowedOnlyInsideTheDrive) {
  TempMachine m;
  m.File(L"C:\\Real\\app.exe", "x");
  m.Dir(L"C:\\Links");
  std::ofstream(m.Path() + "/outside.txt") << "secret";
  fs::create_directories(m.Path() + "/outside-dir");
  std::ofstream(m.Path() + "/outside-dir/f.txt") << "secret";
  // A relative link target counts from the directory that holds the link, here C:\Links, so this
  // one stays on the drive.
  fs::create_symlink("../Real/app.exe", m.HostPath(L"C:\\Links\\inside.exe"));
  fs::create_symlink("../Real", m.HostPath(L"C:\\Links\\RealDir"));
  fs::create_symlink(m.Path() + "/outside.txt", m.HostPath(L"C:\\Links\\out.txt"));
  // Three steps up from C:\Links pass the root of C and the directory of the drives, and arrive in
  // the machine's directory. Together with the absolute link above, both ways of leaving a drive
  // are covered.
  fs::create_symlink("../../../outside-dir", m.HostPath(L"C:\\Links\\OutDir"));
  ASSERT_TRUE(m.Load());

  DWORD attributes = GetFileAttributesW(L"C:\\links\\INSIDE.exe");
  // INVALID_FILE_ATTRIBUTES has all bits set, so the bit checks that follow mean something only
  // once the lookup is known to have succeeded.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // The attributes describe the target, a plain file, with the reparse flag added for the link
  // itself.
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);  // a file-system search will not enter links
  EXPECT_TRUE(Exists(L"C:\\Links\\realdir\\app.exe"));
  EXPECT_FALSE(Exists(L"C:\\Links\\out.txt"));
  EXPECT_FALSE(Exists(L"C:\\Links\\OutDir\\f.txt"));
  // The link that leads out is hidden as well, not just what lies behind it.
  EXPECT_FALSE(Exists(L"C:\\Links\\OutDir"));

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"C:\\Links\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  // FindFirstFileW has already delivered the first entry, so it is stored before the next one is
  // asked for.
  do names.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  // Links that leave the drive are not listed at all. The order ignores case: by plain character
  // codes RealDir would come before inside.exe.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"inside.exe", L"RealDir"}));
}

TEST(Paths, RelativePathsResolveAgainstTheCurrentDirectory) {
  TempMachine m;
  // Settings and files are put in place before Load, which is when the machine starts to answer
  // from them.
  m.Ini("system", "current_directory", "C:\\Work");
  m.File(L"C:\\Work\\here.txt", "x");
  m.File(L"C:\\top.txt", "x");
  ASSERT_TRUE(m.Load());
  EXPECT_TRUE(Exists(L"here.txt"));
  EXPECT_TRUE(Exists(L".\\here.txt"));
  EXPECT_TRUE(Exists(L"C:here.txt"));   // drive-relative, current drive
  EXPECT_TRUE(Exists(L"\\top.txt"));    // root of the current drive
  EXPECT_TRUE(Exists(L"..\\top.txt"));
  wchar_t buffer[MAX_PATH];
  // On success the result is the length without the terminator: "C:\Work" has 7 characters.
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
  EXPECT_STREQ(buffer, L"C:\\Work");
}

TEST(Paths, TheInstallFolderShowsTheDirectoryOfThePlatformLibrary) {
  TempMachine m;
  // Creates C:\Program Files with one directory of its own. Nothing here creates Hivora, so
  // finding it below shows that the platform supplies it.
  m.Dir(L"C:\\Program Files\\Other");
  ASSERT_TRUE(m.Load());
  EXPECT_EQ(GetFileAttributesW(L"C:\\Program Files\\Hivora") & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(Exists(L"c:\\program files\\HIVORA\\libhvplatform.so"));
  // Only its files and language folders: the sample machines copied beside the host are no part of it.
  EXPECT_FALSE(Exists(L"C:\\Program Files\\Hivora\\samples"));
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW(L"C:\\Program Files\\Hivora\\*", &entry);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  do {
    // The two dot entries are directories with names that are not numbers, so they would fail the
    // check below.
    if (std::wstring(entry.cFileName) != L"." && std::wstring(entry.cFileName) != L"..") {
      // True when the name holds nothing but digits, which is how a language folder is recognised.
      // Files pass whatever their name.
      bool numeric = std::wstring(entry.cFileName).find_first_not_of(L"0123456789") == std::wstring::npos;
      EXPECT_TRUE(!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || numeric) << entry.cFileName;
    }
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  WIN32_FIND_DATAW data;
  // Under Win32 rules *.* also matches names without a dot, so both directories are expected.
  HANDLE find = FindFirstFileW(L"C:\\Program Files\\*.*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do names.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  // Hivora comes after Other although H sorts before O: the supplied folder follows the entries
  // that the directory really holds.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"Other", L"Hivora"}));
  // The default current directory is the install folder, as for a program started from there.
  wchar_t buffer[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, buffer);
  EXPECT_STREQ(buffer, L"C:\\Program Files\\Hivora");
}

TEST(Paths, DrivesComeFromTheDrivesSection) {
  TempMachine m;
  // Only C and E get a directory. D and Z exist through their lines in the drives section alone.
  m.Dir(L"C:\\").Dir(L"E:\\");
  m.Ini("drives", "D", "cdrom").Ini("drives", "E", "removable").Ini("drives", "Z", "remote");
  ASSERT_TRUE(m.Load());
  // Bit 0 stands for A, so C, D, E and Z are bits 2, 3, 4 and 25. A drive counts even when it has
  // no directory behind it.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(L"d:\\"), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(GetDriveTypeW(L"Z:\\"), static_cast<UINT>(DRIVE_REMOTE));
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  // D is a known drive without contents, so the lookup fails at the drive itself and not at the
  // name x.
  EXPECT_FALSE(Exists(L"D:\\x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));  // no disc in the drive
}

TEST(Paths, VolumesTakeTheirFiguresFromTheVolumesSection) {
  TempMachine m;
  m.Dir(L"C:\\Data").Dir(L"D:\\");
  // The fields are file system, total bytes, free bytes and label. D gets no such line, so its
  // CDFS below has to follow from its type, cdrom.
  m.Ini("drives", "D", "cdrom").Ini("volumes", "C", "NTFS, 1048576000, 262144000, System");
  ASSERT_TRUE(m.Load());
  wchar_t name[32], fileSystem[32];
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", name, 32, nullptr, nullptr, nullptr, fileSystem, 32));
  EXPECT_STREQ(name, L"System");
  EXPECT_STREQ(fileSystem, L"NTFS");
  ASSERT_TRUE(GetVolumeInformationW(L"D:\\", name, 32, nullptr, nullptr, nullptr, fileSystem, 32));
  EXPECT_STREQ(fileSystem, L"CDFS");
  // Volume information is given for a drive root only; an existing directory below it is refused.
  EXPECT_FALSE(GetVolumeInformationW(L"C:\\Data\\", name, 32, nullptr, nullptr, nullptr, fileSystem, 32));
  // "NTFS" needs five characters with its terminator, so a buffer of four makes the whole call
  // fail.
  EXPECT_FALSE(GetVolumeInformationW(L"C:\\", name, 32, nullptr, nullptr, nullptr, fileSystem, 4));
  ULARGE_INTEGER caller{}, total{}, free{};
  // Unlike the volume query, this one accepts a directory and answers for the drive that holds it.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\Data", &caller, &total, &free));
  EXPECT_EQ(total.QuadPart, 1048576000u);
  EXPECT_EQ(free.QuadPart, 262144000u);
  DWORD sectors, bytes, freeClusters, totalClusters;
  ASSERT_TRUE(GetDiskFreeSpaceW(L"C:\\", &sectors, &bytes, &freeClusters, &totalClusters));
  // Widening the first factor makes the whole product 64-bit. The product must match the byte
  // count exactly, so the sizes have to be whole clusters: with 4096-byte clusters, for example,
  // 256000 in total and 64000 free.
  EXPECT_EQ(uint64_t{sectors} * bytes * totalClusters, 1048576000u);
  EXPECT_EQ(uint64_t{sectors} * bytes * freeClusters, 262144000u);

  TempMachine bad;
  bad.Ini("volumes", "C", "NTFS, 10, 20");
  std::string error;
  EXPECT_FALSE(bad.TryLoad(error));
  EXPECT_NE(error.find("machine.ini:2: volume sizes must be numbers"), std::string::npos) << error;
}

TEST(Paths, NetworkSharesLiveUnderNetwork) {
  TempMachine m;
  fs::create_directories(m.Path() + "/network/server/share/dir");
  std::ofstream(m.Path() + "/network/server/share/dir/f.txt") << "x";
  // Lies beside the share, not in it, so only a path that climbs out of the share could reach it.
  std::ofstream(m.Path() + "/network/server/top.txt") << "x";
  ASSERT_TRUE(m.Load());
  EXPECT_TRUE(Exists(L"\\\\SERVER\\Share\\dir\\F.TXT"));
  EXPECT_TRUE(Exists(L"//server/share/dir/../dir/f.txt"));
  // Server and share together form the root, so this means \\server\share\top.txt, which does not
  // exist.
  EXPECT_FALSE(Exists(L"\\\\server\\share\\..\\top.txt"));  // `..` stops at the share
  EXPECT_FALSE(Exists(L"\\\\other\\share\\dir\\f.txt"));
  EXPECT_EQ(GetDriveTypeW(L"\\\\server\\share\\"), static_cast<UINT>(DRIVE_REMOTE));
}

// Changes made outside the platform reach the index within kOutsideChangeDelay; the platform's
// own writes at once (the Win32FileWrites tests).
void WaitForOutsideChanges() { std::this_thread::sleep_for(hv::kOutsideChangeDelay + std::chrono::milliseconds(30)); }

TEST(Paths, TheIndexSeesChangesMadeOutsideWithinItsDelay) {
  TempMachine m;
  m.File(L"C:\\Dir\\a.txt", "a");
  m.File(L"C:\\Dir\\Sub\\s.txt", "s");
  ASSERT_TRUE(m.Load());
  // These lookups fill the index before anything changes. Without them the later checks would pass
  // on a first read and prove nothing about refreshing.
  EXPECT_FALSE(Exists(L"C:\\Dir\\B.TXT"));
  EXPECT_TRUE(Exists(L"C:\\Dir\\Sub\\S.TXT"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir\\a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  m.File(L"C:\\Dir\\b.txt", "b");
  // Sub is moved away and an empty directory takes its name. An index that was kept by path alone
  // would still find s.txt under the old name.
  fs::rename(m.HostPath(L"C:\\Dir\\Sub"), m.HostPath(L"C:\\Dir\\Moved"));
  fs::create_directories(m.HostPath(L"C:\\Dir\\Sub"));
  // Taking away the owner's write permission is what shows as FILE_ATTRIBUTE_READONLY. The entry's
  // name stays the same, so a change of attributes alone must be noticed too.
  fs::permissions(m.HostPath(L"C:\\Dir\\a.txt"), fs::perms::owner_write, fs::perm_options::remove);
  WaitForOutsideChanges();
  EXPECT_TRUE(Exists(L"C:\\Dir\\B.TXT"));
  EXPECT_FALSE(Exists(L"C:\\Dir\\Sub\\S.TXT"));
  EXPECT_TRUE(Exists(L"C:\\Dir\\Moved\\S.TXT"));
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  fs::remove(m.HostPath(L"C:\\Dir\\b.txt"));
  fs::remove_all(m.HostPath(L"C:\\Dir\\Moved"));
  WaitForOutsideChanges();
  EXPECT_FALSE(Exists(L"C:\\Dir\\B.TXT"));
  EXPECT_FALSE(Exists(L"C:\\Dir\\Moved\\S.TXT"));
}

// Where the kernel gives no change notes, an index is read again once it is as old as the delay.
TEST(Paths, AnIndexWithoutKernelNotesIsReadAgainOnceOld) {
  for (bool kernelNotes : {true, false}) {
    SCOPED_TRACE(kernelNotes ? "with kernel notes" : "without");
    TempMachine m;
    fs::create_directories(m.Path() + "/dir");
    // Works on the cache directly with host paths, so no machine is loaded. The flag chooses
    // between change notes from the kernel and rereading by age.
    hv::DirectoryIndexCache cache(kernelNotes);
    ASSERT_TRUE(cache.Get(m.Path() + "/dir"));
    // Reads the directory while it is empty, so that the cache holds an outdated index once the
    // file is added.
    EXPECT_EQ(cache.Get(m.Path() + "/dir")->entries.size(), 0u);
    const uint64_t before = cache.Generation();
    std::ofstream(m.Path() + "/dir/New.txt") << "x";
    WaitForOutsideChanges();
    auto index = cache.Get(m.Path() + "/dir");
    ASSERT_TRUE(index);
    // Find expects the name in upper case and gives its position in entries, or a negative number
    // when there is none.
    EXPECT_GE(index->Find(L"NEW.TXT"), 0);
    // The generation must move when an index is replaced, so that a result remembered under the
    // old number can be recognised as stale.
    EXPECT_NE(cache.Generation(), before);
    EXPECT_EQ(index->watched, kernelNotes);
  }
}

// A path written plainly (C:\a\b) is looked up the quick way, through the directory the thread
// last looked a name up in; the same path with slashes takes the full normalisation and walk.
// Both must answer alike: hot or cold, and right after a platform write.
TEST(Paths, PlainPathsAnswerAsTheFullWalkDoes) {
  TempMachine m;
  m.File(L"C:\\Dir\\a.txt", "a");
  m.File(L"C:\\Dir\\ro.txt", "r");
  m.File(L"C:\\Dir\\Sub\\s.txt", "s");
  m.File(L"C:\\Real\\app.exe", "x");
  m.Dir(L"C:\\Program Files\\Other");
  fs::permissions(m.HostPath(L"C:\\Dir\\ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
  fs::create_symlink("../Real/app.exe", m.HostPath(L"C:\\Dir\\link.exe"));
  fs::create_symlink("../Real", m.HostPath(L"C:\\Dir\\RealDir"));
  ASSERT_TRUE(m.Load());
  // Mixes hits, a missing name, a missing parent, a file used as a directory, links, the supplied
  // install folder and an unknown drive. Each ends differently, so a shortcut that mixes up two
  // cases shows.
  const std::vector<std::wstring> paths = {
      L"C:\\Dir\\a.txt", L"c:\\DIR\\A.TXT", L"C:\\Dir\\b.txt", L"C:\\Dir\\ro.txt", L"C:\\Dir\\Sub",
      L"C:\\Dir\\Sub\\s.txt", L"C:\\Dir\\Sub\\none", L"C:\\Dir\\Nope\\a.txt", L"C:\\Dir\\Nope\\b.txt",
      L"C:\\Dir\\a.txt\\x", L"C:\\Dir\\link.exe", L"C:\\Dir\\RealDir\\app.exe", L"C:\\Dir\\RealDir\\no.exe",
      L"C:\\Program Files\\Hivora", L"C:\\Program Files\\Other", L"C:\\Program Files\\Hivora\\libhvplatform.so",
      L"C:\\Program Files\\Hivora\\samples", L"Q:\\x.txt", L"C:\\x"};
  auto expectSameAnswers = [&](const char* when) {
    SCOPED_TRACE(when);
    // The second round meets whatever the first one left remembered, after the lookups have moved
    // through all the other directories.
    for (int round = 0; round < 2; ++round) {
      for (const std::wstring& plain : paths) {
        std::wstring slashed = plain;
        std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
        const DWORD slow = GetFileAttributesW(slashed.c_str());
        // Saved at once, because the lookups that follow may overwrite the thread's last error.
        // Zero stands for found and is not compared.
        const DWORD slowError = slow == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        // Twice each: the second answer comes from the remembered directory or miss.
        for (int again = 0; again < 2; ++again) {
          const DWORD quick = GetFileAttributesW(plain.c_str());
          EXPECT_EQ(quick, slow) << plain;
          if (quick == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(GetLastError(), slowError) << plain;
          }
        }
      }
    }
  };
  expectSameAnswers("as loaded");
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\link.exe") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // Leaves a miss behind for a directory that does not exist yet; it is created further down.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir\\Nope\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Program Files\\Hivora\\samples"), INVALID_FILE_ATTRIBUTES);

  // Writes are seen by the very next lookup in the remembered directory, found or not.
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\a.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(DeleteFileW(L"C:\\Dir\\a.txt"));
  // No waiting here, unlike for changes from outside: the platform's own delete has to invalidate
  // the remembered entry immediately.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir\\Nope\\a.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Dir\\Nope", nullptr));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir\\Nope\\a.txt"), INVALID_FILE_ATTRIBUTES);
  // The file is still missing, but its directory now exists, so the error changes from
  // ERROR_PATH_NOT_FOUND. A remembered miss would still give the old one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Makes Sub the directory last looked in just before it is moved, so the next lookup would
  // succeed if that memory survived the move.
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\Sub\\s.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(MoveFileW(L"C:\\Dir\\Sub", L"C:\\Dir\\Nope\\Sub"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir\\Sub\\s.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\Nope\\Sub\\s.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Dir\\Nope\\Sub\\s.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(L"C:\\Dir\\Nope\\Sub\\s.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  // The same list now takes other branches: a.txt and Sub are gone and Nope exists.
  expectSameAnswers("after writes");

  // The path search gives the path as normalised: as written, with the drive letter upper-cased.
  wchar_t found[MAX_PATH];
  ASSERT_NE(SearchPathW(nullptr, L"c:\\dir\\RO.TXT", L".exe", MAX_PATH, found, nullptr), 0u);
  // The name keeps the caller's spelling, RO.TXT, and not that of the file on disk, ro.txt.
  EXPECT_STREQ(found, L"C:\\dir\\RO.TXT");
}

// The name table of a large directory: every name found ignoring case, no other name found.
TEST(Paths, AnIndexFindsEveryNameOfALargeDirectory) {
  TempMachine m;
  const std::string dir = m.Path() + "/many";
  fs::create_directories(dir);
  constexpr int kNames = 3000;
  // Each stream is a temporary that creates an empty file and closes it at the end of the
  // statement, so all the files exist before the directory is read.
  for (int i = 0; i < kNames; ++i) std::ofstream(dir + "/Name" + std::to_string(i) + ".dat");
  hv::DirectoryIndexCache cache;
  auto index = cache.Get(dir);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->entries.size(), static_cast<size_t>(kNames));
  for (int i = 0; i < kNames; ++i) {
    const std::wstring upper = L"NAME" + std::to_wstring(i) + L".DAT";
    const ptrdiff_t position = index->Find(upper);
    ASSERT_GE(position, 0) << i;
    // The search goes by the upper-case form, while the entry keeps the spelling found on disk.
    EXPECT_EQ(index->entries[static_cast<size_t>(position)].name, L"Name" + std::to_wstring(i) + L".dat");
    // Asks for Name3000 to Name5999, which were never created. They resemble the real names
    // closely, so a table that compared less than the whole name could give a false hit.
    EXPECT_EQ(index->Find(L"NAME" + std::to_wstring(i + kNames) + L".DAT"), -1) << i;
    // Find does not fold case itself; the caller must pass the name in upper case, and the
    // spelling on disk is not found.
    EXPECT_EQ(index->Find(L"Name" + std::to_wstring(i) + L".dat"), -1) << "not upper-cased";
  }
  EXPECT_EQ(index->Find(L""), -1);
}

TEST(Paths, ShortPathsAreTheLongOnesAsGiven) {
  TempMachine m;
  m.File(L"C:\\Program Files\\Long Name\\file.text", "x");
  ASSERT_TRUE(m.Load());
  const wchar_t* path = L"c:/program files/LONG NAME/file.text";
  wchar_t out[MAX_PATH];
  // The path has 36 characters, and success reports the length without the terminator.
  EXPECT_EQ(GetShortPathNameW(path, out, MAX_PATH), 36u);
  EXPECT_STREQ(out, path);
  // The same 36 characters do not fit in a buffer of 36 with their terminator, so the result is
  // the required size, 37, which counts it.
  EXPECT_EQ(GetShortPathNameW(path, out, 36), 37u);  // the size needed
  EXPECT_EQ(GetShortPathNameW(L"C:\\Program Files\\none.txt", out, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Paths, InvalidNamesAreRejected) {
  TempMachine m;
  m.File(L"C:\\a.txt", "a");
  ASSERT_TRUE(m.Load());
  for (const wchar_t* path : {L"", L"C:\\a?.txt", L"C:\\a*.txt", L"C:\\a<b", L"C:\\x:y", L"C:\\a|b"}) {
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES) << path;
  }
  // This is the error left by the last path of the list, C:\a|b.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}


// Runs SearchPathW and gives the path found, or an empty string when there is none or it does not
// fit. A null extension means that none is added; a null path means the standard search order.
std::wstring Search(const wchar_t* name, const wchar_t* extension = L".exe", const wchar_t* path = nullptr) {
  wchar_t buffer[1280];
  wchar_t* filePart = nullptr;
  DWORD n = SearchPathW(path, name, extension, 1280, buffer, &filePart);
  // Zero means not found, and a result of 1280 or more is the size needed and not a length.
  // filePart is read only after both are ruled out.
  if (n == 0 || n >= 1280) return std::wstring();
  // The file part must point into the buffer, just past the last backslash.
  EXPECT_EQ(std::wstring(filePart), std::wstring(buffer).substr(std::wstring(buffer).rfind(L'\\') + 1));
  return std::wstring(buffer, n);
}

TEST(SearchPath, FollowsTheWindowsOrder) {
  TempMachine m;
  m.Ini("system", "current_directory", "C:\\Work");
  // The second directory ends in a backslash and the first does not; the path found for e.exe must
  // still have a single separator.
  m.Ini("environment", "PATH", "C:\\Tools;C:\\More Tools\\");
  // Each name exists in its own place and in every place searched after it.
  m.File(L"C:\\Windows\\system32\\a.exe").File(L"C:\\Windows\\System\\a.exe").File(L"C:\\Windows\\a.exe");
  m.File(L"C:\\Windows\\System\\b.exe").File(L"C:\\Windows\\b.exe").File(L"C:\\Work\\b.exe");
  m.File(L"C:\\Windows\\c.exe").File(L"C:\\Work\\c.exe").File(L"C:\\Tools\\c.exe");
  m.File(L"C:\\Work\\d.exe").File(L"C:\\Tools\\d.exe");
  m.File(L"C:\\More Tools\\e.exe");
  ASSERT_TRUE(m.Load());
  // The install folder holds the platform library and is searched as well, with no extension
  // added.
  EXPECT_EQ(Search(L"libhvplatform.so", nullptr), L"C:\\Program Files\\Hivora\\libhvplatform.so");
  // The directory comes from the search order, but the name is returned as it was asked for.
  EXPECT_EQ(Search(L"A.EXE"), L"C:\\Windows\\system32\\A.EXE");
  EXPECT_EQ(Search(L"b"), L"C:\\Windows\\System\\b.exe");
  EXPECT_EQ(Search(L"c"), L"C:\\Windows\\c.exe");
  // d.exe is in neither Windows directory, so the current directory is reached, and it comes
  // before PATH.
  EXPECT_EQ(Search(L"d"), L"C:\\Work\\d.exe");
  EXPECT_EQ(Search(L"e"), L"C:\\More Tools\\e.exe");
  EXPECT_EQ(Search(L"e", L".exe", L"C:\\Tools;C:\\Work"), L"");  // an own search path replaces the order
  // d.exe is also in C:\Work, so the result shows that the given directories are tried from left
  // to right.
  EXPECT_EQ(Search(L"d", L".exe", L"C:\\Tools;C:\\Work"), L"C:\\Tools\\d.exe");
}

TEST(SearchPath, TheSafeSearchModeDecidesWhereTheCurrentDirectoryComes) {
  TempMachine m;
  m.Ini("system", "current_directory", "C:\\Work");
  // Zero turns the safe mode off, which moves the current directory ahead of the system
  // directories. With a.exe in both places, the path returned shows which was searched first.
  m.Reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\r\n"
        "\"SafeProcessSearchMode\"=dword:00000000\r\n");
  m.File(L"C:\\Windows\\system32\\a.exe").File(L"C:\\Work\\a.exe");
  ASSERT_TRUE(m.Load());
  EXPECT_EQ(Search(L"a"), L"C:\\Work\\a.exe");
}

TEST(SearchPath, DefaultExtensionAbsoluteNamesAndBufferSizes) {
  TempMachine m;
  m.File(L"C:\\Tools\\run.exe").File(L"C:\\Tools\\notes.txt").Dir(L"C:\\Tools\\Sub.exe");
  ASSERT_TRUE(m.Load());
  EXPECT_EQ(Search(L"C:\\Tools\\run"), L"C:\\Tools\\run.exe");
  // An absolute name is normalised too: slashes become backslashes and the drive letter upper
  // case, while the remaining names stay as typed.
  EXPECT_EQ(Search(L"c:/tools/RUN.EXE", nullptr), L"C:\\tools\\RUN.EXE");
  EXPECT_EQ(Search(L"C:\\Tools\\notes"), L"");              // notes.exe does not exist
  EXPECT_EQ(Search(L"C:\\Tools\\notes.txt"), L"C:\\Tools\\notes.txt");  // an extension is never added to one
  EXPECT_EQ(Search(L"C:\\Tools\\Sub"), L"C:\\Tools\\Sub.exe");  // directories are found too
  wchar_t small[8];
  wchar_t* filePart = nullptr;
  // "C:\Tools\run.exe" has 16 characters, so 17 are needed with the terminator, and the added
  // extension is part of that count.
  EXPECT_EQ(SearchPathW(nullptr, L"C:\\Tools\\run", L".exe", 8, small, &filePart), 17u);  // the size needed
  wchar_t exact[17];
  // The smallest buffer that fits. Success returns 16, without the terminator, where the failed
  // call above returned 17.
  EXPECT_EQ(SearchPathW(nullptr, L"C:\\Tools\\run", L".exe", 17, exact, &filePart), 16u);
  EXPECT_STREQ(filePart, L"run.exe");
  EXPECT_EQ(SearchPathW(nullptr, L"C:\\Tools\\none", L".exe", 17, exact, &filePart), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
