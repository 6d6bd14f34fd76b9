// Writing registry changes back to a machine directory: only the changed keys, the old set
// kept as a backup, and a kill at any moment leaving the old set or the new one whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <hvplatform/machine.h>

#include "support/temp_machine.h"
#include "support/unprivileged.h"

namespace {

std::string Dump() {
  std::string file = testing::TempDir() + "/hv-write-back-dump-" + std::to_string(getpid()) + ".reg";
  std::string error;
  EXPECT_TRUE(hv::ExportRegistry(file, error)) << error;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(file.c_str());
  return text.str();
}

void SetValue(const wchar_t* path, const wchar_t* name, const wchar_t* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The dump of the registry a fresh load of the directory gives.
std::string DumpOfDirectory(const std::string& directory) {
  std::string error;
  if (!hv::LoadMachine(directory, error)) return "load failed: " + error;
  return Dump();
}

class WriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reg;
    for (int file = 0; file < 6; ++file) {
      std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Set" + std::to_string(file) + "]\n";
      for (int i = 0; i < 60; ++i) text += "\"v" + std::to_string(i) + "\"=\"value " + std::to_string(i) + "\"\n";
      machine_.Reg(text);
    }
    machine_.Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\n\"A\"=\"a\"\n\"B\"=\"b\"\n\"C\"=\"c\"\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\Sub]\n\"x\"=\"1\"\n");
    ASSERT_TRUE(machine_.Load());
  }

  // The changes of a fix: a value deleted in the middle, one written, a tree deleted.
  std::vector<hv::ChangedKey> Change() {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, L"A");
    RegCloseKey(key);
    SetValue(L"SOFTWARE\\Run", L"C", L"changed");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone\\Sub");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone");
    // What a scan makes for itself is not among the changed keys and stays in memory.
    SetValue(L"SOFTWARE\\ScanOwn", L"x", L"y");
    return {{L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Run", false, {L"A", L"C"}},
            {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone", true, {}}};
  }

  hv::test::TempMachine machine_;
};

TEST_F(WriteBack, WritesOnlyTheChangedKeysAndKeepsTheOldSet) {
  std::string before = Dump();
  std::vector<hv::ChangedKey> keys = Change();
  std::string error;
  ASSERT_TRUE(hv::WriteBackRegistry(machine_.Path(), keys, error)) << error;

  // Loaded again, the machine holds the changes but not what the scan made.
  std::string after = DumpOfDirectory(machine_.Path());
  EXPECT_EQ(after.find(std::string("S\0c\0a\0n\0O\0w\0n", 13)), std::string::npos);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone", 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t name[16];
  DWORD size = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"B");  // the order of the values that stayed is kept
  RegCloseKey(key);

  // The old set is the backup, whole.
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(machine_.Path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("registry.bak-", 0) == 0) {
      ++backups;
      std::filesystem::rename(machine_.Path() + "/registry", machine_.Path() + "/registry.new");
      std::filesystem::rename(entry.path(), machine_.Path() + "/registry");
      EXPECT_EQ(DumpOfDirectory(machine_.Path()), before);
    }
  }
  EXPECT_EQ(backups, 1);
}

TEST_F(WriteBack, ReadOnlyDirectoryFailsWithTheSetUnchanged) {
  std::string before = Dump();
  std::vector<hv::ChangedKey> keys = Change();
  ASSERT_EQ(chmod(machine_.Path().c_str(), 0555), 0);
  std::string verdict = hv::test::RunUnprivileged([&] {
    if (hv::test::CanCreateFileIn(machine_.Path())) return std::string("the directory is still writable");
    std::string error;
    if (hv::CanWriteMachineDirectory(machine_.Path(), error)) return std::string("CanWriteMachineDirectory said yes");
    if (hv::WriteBackRegistry(machine_.Path(), keys, error)) return std::string("the write-back succeeded");
    return "refused: " + error;
  });
  chmod(machine_.Path().c_str(), 0755);
  EXPECT_EQ(verdict.rfind("refused: ", 0), 0u) << verdict;
  EXPECT_GT(verdict.size(), std::string("refused: ").size()) << "a refusal says why";
  EXPECT_EQ(DumpOfDirectory(machine_.Path()), before);
}

// A write-back killed at any moment: the registry/ set loads as the old registry or the new
// one, never as a mixture or not at all.
TEST_F(WriteBack, KilledAnywhereLeavesTheOldOrTheNewSetWhole) {
  std::string before = Dump();
  std::vector<hv::ChangedKey> keys = Change();
  std::string changed = Dump();
  std::string error;

  // The new set's registry, as a completed write-back gives it.
  std::string expectedNew;
  long long took = 0;  // microseconds of one whole write-back
  {
    std::string copy = testing::TempDir() + "/hv-write-back-copy-" + std::to_string(getpid());
    std::filesystem::remove_all(copy);
    std::filesystem::copy(machine_.Path(), copy, std::filesystem::copy_options::recursive);
    hv::SetWriteBackStepHook([](int) { usleep(300); });
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(hv::WriteBackRegistry(copy, keys, error)) << error;
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    hv::SetWriteBackStepHook(nullptr);
    expectedNew = DumpOfDirectory(copy);
    std::filesystem::remove_all(copy);
  }
  ASSERT_NE(expectedNew, before);

  std::mt19937 random(17);
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(machine_.Load());
    keys = Change();
    std::string work = testing::TempDir() + "/hv-write-back-kill-" + std::to_string(getpid());
    std::filesystem::remove_all(work);
    std::filesystem::copy(machine_.Path(), work, std::filesystem::copy_options::recursive);
    // Every third round the child dies at a chosen step of the write; the others are killed
    // from here at a random moment after the child said the write begins.
    static int killAtStep;
    const int steps[] = {1, 10, 11, 12, 13, 14, 15, 16, 2, 3, 4};
    killAtStep = round % 3 == 0 ? steps[(round / 3) % std::size(steps)] : -1;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      hv::SetWriteBackStepHook([](int step) {
        if (step == killAtStep) raise(SIGKILL);
        usleep(300);
      });
      std::string childError;
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      _exit(hv::WriteBackRegistry(work, keys, childError) ? 0 : 1);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    if (killAtStep < 0) {
      usleep(static_cast<useconds_t>(std::uniform_int_distribution<long long>(0, took * 2)(random)));
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string loaded = DumpOfDirectory(work);
    if (loaded == before) {
      ++sawOld;
    } else {
      EXPECT_EQ(loaded, expectedNew) << "round " << round;
      ++sawNew;
    }
    std::filesystem::remove_all(work);
  }
  // Both outcomes occur, so the kills did land inside the write.
  EXPECT_GT(sawOld, 0) << sawNew;
  EXPECT_GT(sawNew, 0) << sawOld;
  (void)changed;
}

}  // namespace
