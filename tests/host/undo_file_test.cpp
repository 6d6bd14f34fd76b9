#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "undo_file.h"

namespace hivora::host {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32  // the folders below are Linux ones

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixes that follow each other within one second each get a journal of their own: none is
// overwritten or refused, and the folder lists them in the order they were made.
TEST(UndoFile, FixesWithinOneSecondEachGetTheirOwnJournal) {
  char pattern[] = "/tmp/hv-undo-folder-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;

  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    UndoFileWriter writer;
    std::string path, error;
    ASSERT_TRUE(CreateUndoFileIn(writer, folder, path, error)) << error;
    ASSERT_TRUE(writer.AppendRegistry(L"[HKEY_CURRENT_USER\\Software\\Fix" + std::to_wstring(i) + L"]\r\n"));
    paths.push_back(path);
  }
  // Whether or not the three fall within one second, the names differ and sort as made.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_EQ(ListUndoFiles(folder), paths);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(ReadAll(paths[i]).find("Software\\Fix" + std::to_string(i)), std::string::npos) << paths[i];
  }
  fs::remove_all(folder);
}

TEST(UndoFile, AFolderThatCannotBeMadeIsAnErrorNotALoop) {
  UndoFileWriter writer;
  std::string path, error;
  EXPECT_FALSE(CreateUndoFileIn(writer, "/proc/hv-no-such-folder/undo", path, error));
  EXPECT_NE(error.find("cannot create the undo file"), std::string::npos) << error;
}

#endif

}  // namespace
}  // namespace hivora::host
