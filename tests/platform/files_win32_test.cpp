// File, path, environment and event semantics written against the Win32 API only: the same
// tests hold our Linux machine and the real API (under Wine) to one behaviour. Files are made
// in a folder of their own: on a TempMachine's drive C under Linux, in the temp folder on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hvplatform/win32.h"
#include "support/pe_image_builder.h"
#include "support/thread_sync.h"
#ifndef _WIN32
#include "support/temp_machine.h"
#endif

namespace {

namespace fs = std::filesystem;

// Where Wine answers otherwise than Windows, the tests hold our layer (and Windows) to
// Windows' answer and name Wine's.
bool RunningUnderWine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version and the one of Windows does not, so the presence of the
  // export decides.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Folds a lookup into one number for the tables below: 0 when the path has attributes, otherwise
// the error. The last error is cleared first so that a code left by an earlier call cannot pass
// for this one's.
DWORD AttributesError(const std::wstring& path) {
  SetLastError(0);
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
}

// Gives each test an empty folder, base_, and two ways into it: P() makes the path for the Win32
// calls under test, HostPath() the path for the standard library, which prepares and checks files
// without going through those calls.
class Win32Files : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps parallel runs apart and the counter the tests of one run, for example
    // hvfiles-4711-0 and then hvfiles-4711-1.
    base_ = std::wstring(temp) + L"hvfiles-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    fs::create_directories(fs::path(base_));
#else
    machine_ = std::make_unique<hv::test::TempMachine>();
    machine_->Dir(L"C:\\Test");
    // The folder is declared before the machine is loaded. If loading fails, the assertion leaves
    // SetUp and base_ stays empty.
    ASSERT_TRUE(machine_->Load());
    base_ = L"C:\\Test";
#endif
  }

  void TearDown() override {
#ifdef _WIN32
    std::error_code ec;
    // The overload with an error code does not throw, so a file that is still open cannot turn the
    // clean-up into an exception.
    fs::remove_all(fs::path(base_), ec);
#endif
  }

  // The relative path must not begin with a backslash, since one is put in between.
  std::wstring P(const std::wstring& relative) const { return base_ + L"\\" + relative; }

  fs::path HostPath(const std::wstring& relative) const {
#ifdef _WIN32
    return fs::path(P(relative));
#else
    return fs::path(machine_->HostPath(P(relative)));
#endif
  }

  // Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
  // file is closed and complete on return. The default contents are one byte long, which the
  // listing test relies on for its size check.
  void MakeFile(const std::wstring& relative, const std::string& contents = "x") {
    fs::path path = HostPath(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }

  std::string ReadFile(const std::wstring& relative) const {
    std::ifstream in(HostPath(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Returns the names in the order the search delivers them, including "." and "..". A search that
  // finds nothing gives an empty list, so callers that need the reason must call FindFirstFileW
  // themselves.
  std::vector<std::wstring> List(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(P(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    // The loop ends on every failure of FindNextFileW, and this tells the normal end from a real
    // error. It comes before FindClose, which could change the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
    return names;
  }

  std::wstring base_;
#ifndef _WIN32
  std::unique_ptr<hv::test::TempMachine> machine_;
#endif
};

TEST_F(Win32Files, AttributesIgnoreCaseSlashesAndTrailingBlanks) {
  MakeFile(L"Dir\\Run.exe");
  // Five spellings of one file: other case, a forward slash, a trailing blank, a trailing dot, and
  // steps through "." and "..".
  for (const std::wstring& path : {P(L"dir\\RUN.EXE"), P(L"Dir/Run.exe"), P(L"Dir\\Run.exe "), P(L"Dir\\Run.exe."),
                                   P(L"Dir\\..\\Dir\\.\\Run.exe")}) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << path;
  }
  EXPECT_NE(GetFileAttributesW(P(L"DIR").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(P(L"Dir.\\Run.exe").c_str()), INVALID_FILE_ATTRIBUTES);  // one dot on the way
  // A blank at the end of a folder name is not dropped, so "Dir " is a folder that does not exist.
  // A backslash after a file name asks for a folder where a file is. Both count as a bad path, not
  // as a missing file.
  for (const std::wstring& path : {P(L"Dir \\Run.exe"), P(L"Dir\\Run.exe\\")}) {
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << path;
  }
  // The error tells how far the lookup got: file not found when just the last name is missing,
  // path not found when a folder before it is.
  EXPECT_EQ(GetFileAttributesW(P(L"Dir\\Missing.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(P(L"NoDir\\Run.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Win32Files, VerbatimPathsAreTakenAsWrittenAndDevicePathsAreNormalised) {
  MakeFile(L"Help\\app1.hlp");
  const std::wstring file = P(L"Help\\app1.hlp");
  const std::wstring verbatim = L"\\\\?\\", device = L"\\\\.\\";
  struct Case {
    std::wstring path;
    DWORD error;  // 0: found
  };
  // The last case, with base_ as C:\Test, is \\.\C:\..\..\Test\Help\app1.hlp. The first ".."
  // removes "C:", the second finds nothing more to remove, and what is left names a device called
  // Test.
  const Case cases[] = {
      {verbatim + file, 0},
      {verbatim + P(L"Help\\"), 0},
      // \\?\ skips normalisation: no trailing dot or blank is dropped, `/`, `.`, `..` and
      // empty names are no separators or steps but invalid names.
      {verbatim + file + L".", ERROR_FILE_NOT_FOUND},
      {verbatim + file + L" ", ERROR_FILE_NOT_FOUND},
      {verbatim + P(L"Help/app1.hlp"), ERROR_INVALID_NAME},
      {verbatim + P(L"Help\\..\\Help\\app1.hlp"), ERROR_INVALID_NAME},
      {verbatim + P(L"Help\\.\\app1.hlp"), ERROR_INVALID_NAME},
      {verbatim + P(L"Help\\\\app1.hlp"), ERROR_INVALID_NAME},
      // Device paths, and the other spellings of the prefix, are normalised below the device;
      // a `..` above it leaves the drive for a device that is none.
      {device + file, 0},
      {device + file + L".", 0},
      {device + P(L"Help/app1.hlp"), 0},
      {device + P(L"Help\\..\\Help\\app1.hlp"), 0},
      {L"//./" + file, 0},
      {L"//?/" + file + L" ", 0},
      {L"\\\\?/" + file, 0},
      {device + base_.substr(0, 2) + L"\\..\\..\\" + file.substr(3), ERROR_BAD_DEV_TYPE},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributesError(c.path), c.error) << c.path;
}

TEST_F(Win32Files, MissingDrivesAndSharesAnswerAsWindowsDoes) {
  // Bit 0 stands for drive A and bit 25 for Z. The search runs from Z down and takes the first
  // clear bit, so with Z unused the result is "Z:\".
  DWORD drives = GetLogicalDrives();
  std::wstring missing;
  for (int i = 25; i >= 0 && missing.empty(); --i)
    if (!(drives & (1u << i))) missing = std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":\\";
  ASSERT_FALSE(missing.empty());
  // Windows: the path is not found, the network path is not found. Wine answers
  // ERROR_FILE_NOT_FOUND and ERROR_BAD_DEV_TYPE.
  const bool wine = RunningUnderWine();
  // A name on a missing drive and its bare root give the same error on Windows, because there is
  // no folder in which a file could be missing.
  EXPECT_EQ(AttributesError(missing + L"x"), static_cast<DWORD>(wine ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(AttributesError(missing), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(AttributesError(L"\\\\hv-no-such-server\\share\\x"),
            static_cast<DWORD>(wine ? ERROR_BAD_DEV_TYPE : ERROR_BAD_NETPATH));
}

// A path of MAX_PATH characters or more, made through the \\?\ form.
class Win32LongPaths : public Win32Files {
 protected:
  // Each round adds a backslash and 24 equal letters, so no single name comes near the limit for
  // one name. From C:\Test, 7 characters, 13 rounds give 7 + 13 * 25 = 332, and "\f.txt" makes
  // 338, well above MAX_PATH.
  std::wstring MakeLongFile() {
    std::wstring dir = base_;
    for (int i = 0; dir.size() < 330; ++i) {
      dir += L"\\" + std::wstring(24, static_cast<wchar_t>(L'a' + i));
#ifdef _WIN32
      // CreateDirectoryW makes one level per call, so the chain is built from the top down. A
      // level that is already there is accepted.
      const bool made = CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
      EXPECT_TRUE(made) << GetLastError();
#endif
    }
    const std::wstring file = dir + L"\\f.txt";
#ifdef _WIN32
    HANDLE h = CreateFileW((L"\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
#else
    // MakeFile wants a path relative to base_, so base_ and the backslash after it are cut off. It
    // makes the whole chain of folders in one go.
    MakeFile(file.substr(base_.size() + 1));
#endif
    return file;
  }
};

TEST_F(Win32LongPaths, FileFunctionsRefusePathsOfMaxPathOrMoreWithoutTheVerbatimForm) {
  const std::wstring file = MakeLongFile();
  ASSERT_GE(file.size(), static_cast<size_t>(MAX_PATH));
  const std::wstring verbatim = L"\\\\?\\" + file;
  // Shows that the file is really there, so the refusals that follow come from the length of the
  // path alone.
  EXPECT_EQ(AttributesError(verbatim), 0u);
  // Wine has no such limit: it finds the file and acts on it.
  if (RunningUnderWine()) return;
  EXPECT_EQ(AttributesError(file), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  WIN32_FIND_DATAW data;
  SetLastError(0);
  EXPECT_EQ(FindFirstFileW(file.c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  wchar_t buffer[1024];
  wchar_t* part = nullptr;
  // SearchPathW treats the overlong path as a name it did not find and returns 0. The verbatim
  // form of the same path is found.
  EXPECT_EQ(SearchPathW(nullptr, file.c_str(), nullptr, 1024, buffer, &part), 0u);  // not found
  EXPECT_GT(SearchPathW(nullptr, verbatim.c_str(), nullptr, 1024, buffer, &part), 0u);
  struct Change {
    const char* what;
    BOOL ok;
  };
  // The calls run here, in the order of the list, as the array is initialised; the loop afterwards
  // just reads their results. The checks after it make sure that a refused call has not moved or
  // deleted the file all the same.
  const Change changes[] = {
      {"SetFileAttributesW", SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL)},
      {"CopyFileW from", CopyFileW(file.c_str(), P(L"copy.txt").c_str(), FALSE)},
      {"CopyFileW to", CopyFileW(P(L"copy.txt").c_str(), (file + L"2").c_str(), FALSE)},
      {"MoveFileW", MoveFileW(file.c_str(), P(L"moved.txt").c_str())},
      {"DeleteFileW", DeleteFileW(file.c_str())},
      {"CreateDirectoryW", CreateDirectoryW((file + L"d").c_str(), nullptr)},
  };
  for (const Change& c : changes) EXPECT_FALSE(c.ok) << c.what;
  EXPECT_EQ(AttributesError(verbatim), 0u);  // still there
  EXPECT_EQ(AttributesError(P(L"moved.txt")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A directory leaves room for an 8.3 name: MAX_PATH - 12 characters at most.
  const std::wstring dir248 = base_ + L"\\" + std::wstring(MAX_PATH - 12 - base_.size(), L'd');
  // With base_ as C:\Test the path has 7 + 1 + 241 = 249 characters, one more than MAX_PATH - 12 =
  // 248, and is refused. The call below takes off one letter and succeeds.
  EXPECT_FALSE(CreateDirectoryW(dir248.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(CreateDirectoryW(dir248.substr(0, dir248.size() - 1).c_str(), nullptr));
}

TEST_F(Win32Files, ListingsPutDotsFirstAndMatchWildcards) {
  MakeFile(L"List\\a.txt");
  MakeFile(L"List\\b.dat");
  MakeFile(L"List\\c.txt");
  fs::create_directories(HostPath(L"List\\Sub"));
  // "*.*" also matches names without a dot, so Sub is listed: four entries and the two dot names
  // make six.
  std::vector<std::wstring> all = List(L"List\\*.*");
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0], L".");
  EXPECT_EQ(all[1], L"..");
  // Just the places of "." and ".." are fixed. The rest is sorted by character code, which puts
  // the capital S of Sub before the small letters.
  std::sort(all.begin() + 2, all.end());
  EXPECT_EQ(std::vector<std::wstring>(all.begin() + 2, all.end()),
            (std::vector<std::wstring>{L"Sub", L"a.txt", L"b.dat", L"c.txt"}));
  std::vector<std::wstring> texts = List(L"list\\*.TXT");
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"a.txt", L"c.txt"}));
  EXPECT_EQ(List(L"List\\?.dat"), (std::vector<std::wstring>{L"b.dat"}));

  WIN32_FIND_DATAW data;
  // An existing folder without a match answers file not found, while a missing folder answers path
  // not found.
  EXPECT_EQ(FindFirstFileW(P(L"List\\*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(P(L"NoList\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // A pattern without wildcards finds the one entry of that name and reports its size and
  // attributes, without any dot entries before it.
  HANDLE find = FindFirstFileW(P(L"List\\b.dat").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L"b.dat");
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(find);
}

TEST_F(Win32Files, CopyFileHonoursFailIfExists) {
  MakeFile(L"source.txt", "first");
  MakeFile(L"other.txt", "second");
  ASSERT_TRUE(CopyFileW(P(L"SOURCE.txt").c_str(), P(L"copy.txt").c_str(), TRUE));
  EXPECT_EQ(ReadFile(L"copy.txt"), "first");
  // Copy.TXT names the copy.txt made above, so the copy must be refused. The contents are read
  // back to show that the refused call did not touch the file.
  EXPECT_FALSE(CopyFileW(P(L"other.txt").c_str(), P(L"Copy.TXT").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFile(L"copy.txt"), "first");
  ASSERT_TRUE(CopyFileW(P(L"other.txt").c_str(), P(L"copy.txt").c_str(), FALSE));
  EXPECT_EQ(ReadFile(L"copy.txt"), "second");
  // A missing source gives file not found, a missing target folder path not found, although the
  // source exists in the second case.
  EXPECT_FALSE(CopyFileW(P(L"missing.txt").c_str(), P(L"x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(P(L"source.txt").c_str(), P(L"NoDir\\x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Each write is seen by the very next lookup, in its own directory and in others, including
// lookups made just before it (which the layer below may keep) and the attribute query followed
// by a path search that the scans make for a missing name.
class Win32FileWrites : public Win32Files {
 protected:
  // The last error of the query is left in place, and tests read it directly after a failed
  // lookup. Nothing may be called in between.
  bool Exists(const std::wstring& relative) { return GetFileAttributesW(P(relative).c_str()) != INVALID_FILE_ATTRIBUTES; }
  // The name is a full path, so no search path is passed. A missing name is tried with .exe as
  // well, which means two lookups in the same folder.
  bool Found(const std::wstring& relative) {
    wchar_t buffer[1280];
    return SearchPathW(nullptr, P(relative).c_str(), L".exe", 1280, buffer, nullptr) != 0;
  }
  // Looks the names up, so that their directories are known before a write changes them.
  void Know(std::initializer_list<const wchar_t*> names) {
    // The results are dropped on purpose: what counts is that each name, present or missing, has
    // been asked for once before the write.
    for (const wchar_t* name : names) {
      Exists(name);
      Found(name);
    }
  }
};

TEST_F(Win32FileWrites, CreatedAndRemovedDirectoriesAreSeenAtOnce) {
  MakeFile(L"Top\\keep.txt");
  // Two of the names do not exist yet, so failed lookups are among those that the writes must
  // overrule.
  Know({L"Top\\New", L"Top\\New\\inner.txt", L"Top\\keep.txt"});
  ASSERT_TRUE(CreateDirectoryW(P(L"Top\\New").c_str(), nullptr));
  EXPECT_NE(GetFileAttributesW(P(L"top\\NEW").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(CreateDirectoryW(P(L"Top\\new").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A file of the same name blocks the folder too, with the same error as an existing folder.
  EXPECT_FALSE(CreateDirectoryW(P(L"Top\\keep.txt").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(P(L"Missing\\New").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(CopyFileW(P(L"Top\\keep.txt").c_str(), P(L"Top\\New\\inner.txt").c_str(), TRUE));
  EXPECT_TRUE(Exists(L"Top\\New\\INNER.txt"));
  // A folder that still holds a file is not removed, and a file is not accepted as a folder. The
  // two errors differ, so a caller can tell the cases apart.
  EXPECT_FALSE(RemoveDirectoryW(P(L"Top\\New").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(P(L"Top\\keep.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  ASSERT_TRUE(DeleteFileW(P(L"Top\\New\\inner.txt").c_str()));
  EXPECT_FALSE(Exists(L"Top\\New\\inner.txt"));
  EXPECT_FALSE(Found(L"Top\\New\\inner.txt"));
  ASSERT_TRUE(RemoveDirectoryW(P(L"Top\\NEW").c_str()));
  // Its parent still exists, so the removed folder is a missing file. A name below it now fails
  // with path not found, because a folder on the way is gone.
  EXPECT_FALSE(Exists(L"Top\\New"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Exists(L"Top\\New\\inner.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // A directory made again under the old name is empty.
  ASSERT_TRUE(CreateDirectoryW(P(L"Top\\New").c_str(), nullptr));
  // This name existed in the earlier folder, so an answer remembered from then would show up here.
  EXPECT_FALSE(Exists(L"Top\\New\\inner.txt"));
  EXPECT_EQ(List(L"Top\\New\\*"), (std::vector<std::wstring>{L".", L".."}));
}

TEST_F(Win32FileWrites, DeletedAndCopiedFilesAreSeenAtOnce) {
  MakeFile(L"Files\\a.txt", "a");
  MakeFile(L"Other\\b.txt", "b");
  Know({L"Files\\a.txt", L"Files\\c.txt", L"Other\\b.txt", L"Other\\a.txt"});
  EXPECT_FALSE(Found(L"Files\\c.txt"));
  ASSERT_TRUE(CopyFileW(P(L"Files\\a.txt").c_str(), P(L"Files\\c.txt").c_str(), TRUE));
  EXPECT_TRUE(Found(L"Files\\c.txt"));  // the miss just before does not stand
  ASSERT_TRUE(CopyFileW(P(L"Files\\a.txt").c_str(), P(L"Other\\a.txt").c_str(), TRUE));
  EXPECT_TRUE(Exists(L"Other\\A.TXT"));

  // The file is deleted under another spelling than it was looked up with, and the lookups by the
  // old spelling must notice.
  ASSERT_TRUE(DeleteFileW(P(L"FILES\\A.txt").c_str()));
  EXPECT_FALSE(Exists(L"Files\\a.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Found(L"Files\\a.txt"));
  EXPECT_TRUE(Exists(L"Files\\c.txt"));
  EXPECT_FALSE(DeleteFileW(P(L"Files\\a.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // DeleteFileW does not remove folders: it answers access denied, and the folder stays.
  EXPECT_FALSE(DeleteFileW(P(L"Files").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(L"Files"));
}

TEST_F(Win32FileWrites, AttributesSetAreSeenAtOnce) {
  MakeFile(L"Attr\\f.txt");
  ASSERT_NE(GetFileAttributesW(P(L"Attr\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SetFileAttributesW(P(L"attr\\F.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(P(L"Attr\\f.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // The new attribute does more than show in queries: a read-only file cannot be deleted until the
  // attribute is cleared again.
  EXPECT_FALSE(DeleteFileW(P(L"Attr\\f.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(P(L"Attr\\f.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(P(L"Attr\\f.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(DeleteFileW(P(L"Attr\\f.txt").c_str()));
  // The file was deleted just above, so setting attributes must fail and must not bring the name
  // back.
  EXPECT_FALSE(SetFileAttributesW(P(L"Attr\\f.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32FileWrites, MovedFilesAreSeenAtOnceInBothDirectories) {
  MakeFile(L"From\\a.txt", "a");
  MakeFile(L"From\\taken.txt", "t");
  fs::create_directories(HostPath(L"To"));
  Know({L"From\\a.txt", L"From\\b.txt", L"To\\a.txt", L"To\\b.txt"});
  ASSERT_TRUE(MoveFileW(P(L"From\\a.txt").c_str(), P(L"From\\b.txt").c_str()));  // a rename
  EXPECT_FALSE(Exists(L"From\\a.txt"));
  EXPECT_FALSE(Found(L"From\\a.txt"));
  EXPECT_TRUE(Exists(L"From\\B.txt"));
  // This time the file changes folders, so one folder must lose the name and the other gain it.
  // The contents read below show that the same file arrived.
  ASSERT_TRUE(MoveFileW(P(L"From\\b.txt").c_str(), P(L"To\\b.txt").c_str()));
  EXPECT_FALSE(Exists(L"From\\b.txt"));
  EXPECT_TRUE(Found(L"To\\b.txt"));
  EXPECT_EQ(ReadFile(L"To\\b.txt"), "a");

  // To\B.TXT is the To\b.txt moved there before. MoveFileW refuses a taken name, while
  // MOVEFILE_REPLACE_EXISTING lets the move replace it, and the contents change from "a" to "t".
  EXPECT_FALSE(MoveFileW(P(L"From\\taken.txt").c_str(), P(L"To\\B.TXT").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFileExW(P(L"From\\taken.txt").c_str(), P(L"To\\b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFile(L"To\\b.txt"), "t");
  EXPECT_FALSE(Exists(L"From\\taken.txt"));
  EXPECT_FALSE(MoveFileW(P(L"From\\none.txt").c_str(), P(L"To\\none.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A new spelling of the same name moves nothing away. Windows takes the new spelling; Wine
  // keeps the old one.
  ASSERT_TRUE(MoveFileW(P(L"To\\b.txt").c_str(), P(L"To\\B.TXT").c_str()));
  EXPECT_TRUE(Exists(L"To\\b.txt"));
#ifndef _WIN32
  // A listing returns the stored spelling, which a lookup that ignores case could not show.
  EXPECT_EQ(List(L"To\\*.txt"), (std::vector<std::wstring>{L"B.TXT"}));
#endif
}

TEST_F(Win32FileWrites, MovedDirectoriesTakeWhatTheyHoldAlong) {
  MakeFile(L"Old\\Sub\\deep.txt", "d");
  MakeFile(L"Elsewhere\\x.txt");
  // The names are asked for at all three places the folder will have, so both old hits and old
  // misses must give way to the moves.
  Know({L"Old\\Sub\\deep.txt", L"Renamed\\Sub\\deep.txt", L"Elsewhere\\Moved\\Sub\\deep.txt"});
  ASSERT_TRUE(MoveFileW(P(L"Old").c_str(), P(L"Renamed").c_str()));
  EXPECT_FALSE(Exists(L"Old\\Sub\\deep.txt"));
  // Not just the file but the folder Old on the way to it is gone, hence path not found.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(Exists(L"renamed\\sub\\DEEP.TXT"));

  // A directory made under the old name shows nothing of what moved away.
  ASSERT_TRUE(CreateDirectoryW(P(L"Old").c_str(), nullptr));
  // Both levels are made again, so the path to deep.txt is complete once more and only the file
  // itself is missing.
  ASSERT_TRUE(CreateDirectoryW(P(L"Old\\Sub").c_str(), nullptr));
  EXPECT_FALSE(Exists(L"Old\\Sub\\deep.txt"));
  EXPECT_FALSE(Found(L"Old\\Sub\\deep.txt"));

  ASSERT_TRUE(MoveFileW(P(L"Renamed").c_str(), P(L"Elsewhere\\Moved").c_str()));
  EXPECT_FALSE(Exists(L"Renamed\\Sub\\deep.txt"));
  EXPECT_TRUE(Found(L"Elsewhere\\Moved\\Sub\\deep.txt"));
  EXPECT_TRUE(Exists(L"Elsewhere\\x.txt"));
  // The target lies inside the folder to be moved, which cannot work. The refusal must leave
  // everything in its place.
  EXPECT_FALSE(MoveFileW(P(L"Elsewhere").c_str(), P(L"Elsewhere\\Moved\\Inside").c_str()));
  EXPECT_TRUE(Exists(L"Elsewhere\\Moved\\Sub\\deep.txt"));
}

TEST_F(Win32Files, SearchPathAddsTheDefaultExtensionOnlyToNamesWithoutOne) {
  MakeFile(L"Tools\\run.exe");
  MakeFile(L"Tools\\read.me");
  MakeFile(L"Docs\\trail");
  wchar_t buffer[1280];
  wchar_t* filePart = nullptr;
  std::wstring tools = P(L"Tools");
  // On success the returned length leaves out the terminator, so the result can be built from
  // buffer and n. filePart points into buffer at the last name.
  DWORD n = SearchPathW(tools.c_str(), L"run", L".exe", 1280, buffer, &filePart);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::wstring(buffer, n), tools + L"\\run.exe");
  EXPECT_STREQ(filePart, L"run.exe");
  // "\read.me" adds 8 characters to the folder. The name has an extension, so .exe is not added,
  // and "read" below becomes read.exe and does not match read.me.
  EXPECT_EQ(SearchPathW(tools.c_str(), L"read.me", L".exe", 1280, buffer, &filePart), tools.size() + 8);
  EXPECT_EQ(SearchPathW(tools.c_str(), L"read", L".exe", 1280, buffer, &filePart), 0u);
  std::wstring absolute = tools + L"\\run";
  n = SearchPathW(nullptr, absolute.c_str(), L".exe", 1280, buffer, &filePart);
  EXPECT_EQ(std::wstring(buffer, n), tools + L"\\run.exe");
  wchar_t small[4];
  // If the buffer is too small, the result is the size needed with the terminator: 8 characters
  // for "\run.exe" and one more. A result above the buffer size therefore means that nothing
  // usable was written.
  EXPECT_EQ(SearchPathW(nullptr, absolute.c_str(), L".exe", 4, small, &filePart), tools.size() + 9);

  // A name with a path whose file has no extension is found as it is, when the name with the
  // default extension is not there: a path check must not call an existing program missing.
  const std::wstring trail = P(L"Docs\\trail");
  n = SearchPathW(nullptr, trail.c_str(), L".exe", 1280, buffer, &filePart);
  EXPECT_EQ(std::wstring(buffer, n), trail);
  // From here both trail and trail.exe exist, so the next search shows which of them is tried
  // first.
  ASSERT_TRUE(CopyFileW(trail.c_str(), (trail + L".exe").c_str(), TRUE));
  n = SearchPathW(nullptr, trail.c_str(), L".exe", 1280, buffer, &filePart);
  // The documented order puts the default extension first; Wine tries the name as given first.
  EXPECT_EQ(std::wstring(buffer, n), RunningUnderWine() ? trail : trail + L".exe");
  // A folder of the name is no program; Wine answers it.
  n = SearchPathW(nullptr, P(L"Docs").c_str(), L".exe", 1280, buffer, &filePart);
  EXPECT_EQ(n, RunningUnderWine() ? P(L"Docs").size() : 0u);
  // A bare name is only looked for with the extension.
  EXPECT_EQ(SearchPathW(P(L"Docs").c_str(), L"read", L".exe", 1280, buffer, &filePart), 0u);
}

TEST_F(Win32Files, DriveTypesOfRoots) {
  // The first three characters are the root, for example "C:\" from "C:\Test".
  std::wstring root = base_.substr(0, 3);
  EXPECT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW((L"\\\\?\\" + root).c_str()), static_cast<UINT>(DRIVE_FIXED));
  // A folder that is no root has no volume mounted at it; Wine answers its drive's type.
  EXPECT_EQ(GetDriveTypeW((base_ + L"\\").c_str()),
            static_cast<UINT>(RunningUnderWine() ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR));
  DWORD drives = GetLogicalDrives();
  EXPECT_NE(drives & (1u << (root[0] - L'A')), 0u);
  // Takes the highest unused letter and stops after one. If all 26 letters are in use, there is
  // nothing to check and the loop simply ends.
  for (int i = 25; i >= 0; --i) {
    if (drives & (1u << i)) continue;
    wchar_t absent[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    EXPECT_EQ(GetDriveTypeW(absent), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    break;
  }
}

TEST_F(Win32Files, VersionAndStringResourcesOfAPeFile) {
  hv::test::VersionInfo info;
  // The table name joins language and code page in hexadecimal: 0409 and 04b0, which is 1200. The
  // translation entry below must name the same pair for a reader to find the table.
  info.tables = {{u"040904b0", {{u"FileVersion", u"7.8.9"}}}};
  info.translations = {{0x0409, 1200}};
  MakeFile(L"app.dll", hv::test::MakePeImage({{16, 1, 0x409, hv::test::MakeVersionResource(info)},
                                              {6, 1, 0x409, hv::test::MakeStringBlock({{2, u"Two"}})}}));
  MakeFile(L"plain.dll", hv::test::MakePeImage({}));
  std::wstring app = P(L"app.dll");
  DWORD handle = 0;
  // The size is asked for first so that the block can be allocated. VerQueryValueW hands out
  // pointers into that block, so it must live as long as value is used.
  DWORD size = GetFileVersionInfoSizeW(app.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(app.c_str(), 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  // The high word is the major and the low word the minor number, so this is 1.2. It is stored
  // apart from the FileVersion string, which says 7.8.9 here.
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionMS, 0x00010002u);
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // One translation takes two 16-bit words, language and code page, hence 4 bytes.
  EXPECT_EQ(length, 4u);
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  EXPECT_STREQ(static_cast<const wchar_t*>(value), L"7.8.9");
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
  EXPECT_EQ(GetFileVersionInfoSizeW(P(L"plain.dll").c_str(), &handle), 0u);

  // Opened as a data file, the image gives access to its resources without being run as a program
  // module.
  HMODULE module = LoadLibraryExW(app.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  wchar_t text[16];
  // Strings are stored in blocks of 16, and block number id / 16 + 1 holds an id. Ids 2 and 3 both
  // fall into block 1, which the file has, but id 100 needs block 7, which it lacks; that is why
  // just the last call sets an error.
  EXPECT_EQ(LoadStringW(module, 2, text, 16), 3);
  EXPECT_STREQ(text, L"Two");
  EXPECT_EQ(LoadStringW(module, 3, text, 16), 0);  // an empty entry of a block that exists
  EXPECT_EQ(LoadStringW(module, 100, text, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Win32Messages, AThreadQueueHoldsPostedMessagesAndTheQuitRequest) {
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // also gives the thread its queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 7, 8));
  // The thread id is taken in the capture, which this thread evaluates. Inside the lambda the call
  // would give the id of the new thread.
  std::thread other([target = GetCurrentThreadId()] { PostThreadMessageW(target, WM_USER + 2, 0, 0); });
  // Joining before the quit request fixes the order: both messages are in the queue when
  // PostQuitMessage is called.
  other.join();
  PostQuitMessage(3);
  // PM_NOREMOVE only looks, so the next call must return the same message again.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.wParam, 7u);
  // A thread message belongs to no window, so there is nobody to deliver it to, and the call must
  // simply return.
  DispatchMessageW(&msg);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the quit request comes last
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // The exit code given to PostQuitMessage arrives as wParam. Taking the message clears the
  // request, so the queue is empty afterwards.
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Files, VolumeFiguresOfTheRoot) {
  std::wstring root = base_.substr(0, 3);
  wchar_t name[32], fileSystem[32];
  DWORD serial = 0, maxComponent = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(root.c_str(), name, 32, &serial, &maxComponent, &flags, fileSystem, 32));
  EXPECT_EQ(maxComponent, 255u);
  EXPECT_GT(std::wstring(fileSystem).size(), 0u);
  DWORD sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &totalClusters));
  EXPECT_GT(sectors * bytes, 0u);
  EXPECT_LE(freeClusters, totalClusters);
  // Each call returns the mode it replaces. The second one restores the earlier mode and at the
  // same time shows that the first had taken effect.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(previous), static_cast<UINT>(SEM_FAILCRITICALERRORS));
}

TEST(Win32Environment, ExpansionLeavesUnknownVariablesAndCountsTheTerminator) {
  wchar_t root[MAX_PATH];
  DWORD rootLength = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  ASSERT_GT(rootLength, 0u);
  ASSERT_LT(rootLength, static_cast<DWORD>(MAX_PATH));
  wchar_t out[1024];
  // Variable names ignore case. An unknown name is copied with both its percent signs, and its
  // closing sign does not open the next name, so the SystemRoot% behind it stays plain text. The
  // last percent sign has no known name before it and stays too.
  DWORD n = ExpandEnvironmentStringsW(L"%systemroot%\\x;%HV_NO_SUCH_VARIABLE%SystemRoot%;50%", out, 1024);
  std::wstring expected = std::wstring(root) + L"\\x;%HV_NO_SUCH_VARIABLE%SystemRoot%;50%";
  EXPECT_EQ(std::wstring(out), expected);
  EXPECT_EQ(n, expected.size() + 1);
  SetLastError(0);
  // With room for two characters the result is the size needed, terminator included.
  // GetEnvironmentVariableW below does the same, although its result on success, rootLength,
  // leaves the terminator out.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%SystemRoot%", out, 2), rootLength + 1);  // the size needed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetEnvironmentVariableW(L"SYSTEMROOT", out, 2), rootLength + 1);
  EXPECT_EQ(GetEnvironmentVariableW(L"HV_NO_SUCH_VARIABLE", out, 1024), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Win32Paths, SplitPath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* drive;
    const wchar_t* dir;
    const wchar_t* name;
    const wchar_t* ext;
  };
  // The extension starts at the last dot of the last name, so b.tar.gz gives .gz and the dot in
  // dir.x does not count. A share has no drive part, its server and share belong to the folder,
  // and "C:dir.x\" stays a folder without a leading backslash.
  const Case cases[] = {
      {L"C:\\Windows\\system32\\x.dll", L"C:", L"\\Windows\\system32\\", L"x", L".dll"},
      {L"C:/a/b.tar.gz", L"C:", L"/a/", L"b.tar", L".gz"},
      {L"name", L"", L"", L"name", L""},
      {L"\\\\server\\share\\f.txt", L"", L"\\\\server\\share\\", L"f", L".txt"},
      {L"C:dir.x\\file", L"C:", L"dir.x\\", L"file", L""},
  };
  for (const Case& c : cases) {
    wchar_t drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
    _wsplitpath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

// Named events are visible to other processes, so a fixed name could meet an event of another run.
// The tick count separates runs and the counter the names within one.
std::wstring UniqueName(const wchar_t* stem) {
  static std::atomic<int> counter{0};
  return std::wstring(stem) + L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
}

TEST(Win32Events, NamedManualResetEventsAcrossThreads) {
  std::wstring name = UniqueName(L"HvTestManual");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // Zero means that the event is new. The same call on an existing name also succeeds, so the last
  // error is the sole sign of the difference.
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE again = CreateEventW(nullptr, FALSE, TRUE, name.c_str());  // kind and state stay the first one's
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  HANDLE local = OpenEventW(SYNCHRONIZE, FALSE, (L"Local\\" + name).c_str());  // the session's namespace
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(CloseHandle(local));

  // The second CreateEventW asked for a set event. The timeout shows that its request was ignored
  // and the event is still unset.
  EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(opened, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  }
  // Gives the waiters time to start and to be released wrongly. One that starts later does no
  // harm, since the event stays set once SetEvent has been called.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken.load(), 0);
  // Set through one handle while the threads wait on another: all the handles lead to the same
  // event.
  ASSERT_TRUE(SetEvent(again));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);  // a manual-reset event releases every waiter and stays set
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);  // gone with its last handle
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Sets satisfy the waits under way when they happen, whatever comes after them.
TEST(Win32Events, EverySetReachesTheWaitersOfItsMoment) {
  HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (HANDLE event : {autoReset, autoReset, manual}) {
    waiters.emplace_back([&woken, event] {
      // The limit of ten seconds turns a lost set into a wrong count, where an endless wait would
      // hang the test in join.
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // All three must be waiting before the sets: a set with no waiter is a different case.
  EXPECT_TRUE(hv::test::WaitForWaiters(autoReset, 2));
  // Once the manual-reset event is reset again, a thread that came late would find it unset and
  // time out. That is why its waiter must be in place first.
  EXPECT_TRUE(hv::test::WaitForWaiters(manual, 1));
  ASSERT_TRUE(SetEvent(autoReset));
  ASSERT_TRUE(SetEvent(autoReset));  // two sets in a row: two waiters go
  ASSERT_TRUE(SetEvent(manual));
  ASSERT_TRUE(ResetEvent(manual));   // reset at once: its waiter still goes
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  // Both sets of the auto-reset event were used up by its two waiters and the manual one was
  // reset, so neither is left set.
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(autoReset);
  CloseHandle(manual);
}

TEST(Win32Events, AutoResetEventsReleaseOneWaiterEach) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // No need to wait for the threads here: an auto-reset event stays set until one waiter takes it,
  // even if that waiter arrives after the set.
  ASSERT_TRUE(SetEvent(event));
  while (woken.load() < 1) std::this_thread::yield();
  // Leaves time for the second thread to be released by mistake, which the count of 1 would then
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken.load(), 1);
  // Set again only after the first waiter was counted. Two sets before any wait had used the first
  // would merge into one and leave a thread waiting.
  ASSERT_TRUE(SetEvent(event));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // each set was consumed
  EXPECT_TRUE(CloseHandle(event));
  // A closed handle is refused with an error code, and the call must return normally.
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
