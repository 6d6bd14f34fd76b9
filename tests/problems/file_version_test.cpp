/*
 * Checks that GetFileVersionText picks the right text from a version resource, cuts it to the
 * caller's buffer and falls back to "N/A" when there is nothing to read. The PE images are built
 * in memory by ImageWith, with TwoLanguages supplying the case where language order matters. Off
 * Windows they are placed on a temporary machine's drives; on Windows one image is written to the
 * current directory and read through the real version library.
 */
#include <gtest/gtest.h>

#include <string>

#include "problems/file_version.h"
#include "support/pe_image_builder.h"
#ifndef _WIN32
#include "support/temp_machine.h"
#else
#include <cstdio>
#include <fstream>
#endif

using hivora::GetFileVersionText;

namespace {

TEST(FileVersion, WithoutAnOutBufferNothingIsWritten) {
  EXPECT_FALSE(GetFileVersionText(L"C:\\any.dll", L"FileVersion", nullptr, 10));
}

TEST(FileVersion, MissingArgumentsOrFileGiveNotAvailable) {
  wchar_t out[16] = L"unchanged";
  EXPECT_FALSE(GetFileVersionText(nullptr, L"FileVersion", out, 16));
  EXPECT_STREQ(out, L"N/A");
  wcscpy(out, L"unchanged");
  EXPECT_FALSE(GetFileVersionText(L"C:\\no\\such\\file.dll", nullptr, out, 16));
  EXPECT_STREQ(out, L"N/A");
  wcscpy(out, L"unchanged");
  EXPECT_FALSE(GetFileVersionText(L"C:\\no\\such\\file.dll", L"FileVersion", out, 16));
  EXPECT_STREQ(out, L"N/A");
  // Room for two characters and the terminator, so "N/A" ends up as "N/".
  wchar_t tiny[3];
  EXPECT_FALSE(GetFileVersionText(nullptr, L"FileVersion", tiny, 3));
  EXPECT_STREQ(tiny, L"N/");  // cut like any other text
}

std::string ImageWith(const hv::test::VersionInfo& info) {
  return hv::test::MakePeImage({{16 /* RT_VERSION */, 1, 0x0409, hv::test::MakeVersionResource(info)}});
}

hv::test::VersionInfo TwoLanguages() {
  hv::test::VersionInfo info;
  info.translations = {{0x0407, 0x04B0}, {0x0409, 0x04B0}};
  info.tables = {
      {u"040904b0", {{u"FileVersion", u"2.0 (English)"}}},
      {u"040704b0", {{u"CompanyName", u"Beispiel"}, {u"FileVersion", u"1.2.3.4 (Deutsch)"}}},
  };
  return info;
}

#ifndef _WIN32

class FileVersionOnMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    hv::test::VersionInfo one;
    one.translations = {{0x0409, 0x04E4}};
    one.tables = {{u"040904e4", {{u"FileVersion", u"10.0.19041.1 (WinBuild.160101.0800)"}}}};
    // Has the same string table as one.dll but no translation entry to select it, so the lookup
    // must fail although the text is present.
    hv::test::VersionInfo noTranslation;
    noTranslation.tables = one.tables;
    machine_.File(L"C:\\Apps\\one.dll", ImageWith(one))
        .File(L"C:\\Apps\\two.dll", ImageWith(TwoLanguages()))
        .File(L"C:\\Apps\\bare.dll", hv::test::MakePeImage({}))
        .File(L"C:\\Apps\\untranslated.dll", ImageWith(noTranslation))
        .File(L"C:\\Apps\\readme.txt", "not an image");
    // The files have to be described before this call, which the tests rely on to make the paths
    // readable.
    ASSERT_TRUE(machine_.Load());
  }
  hv::test::TempMachine machine_;
};

TEST_F(FileVersionOnMachine, ReadsTheItemOfTheFirstTranslation) {
  wchar_t out[1280];
  EXPECT_TRUE(GetFileVersionText(L"C:\\Apps\\one.dll", L"FileVersion", out, 1280));
  EXPECT_STREQ(out, L"10.0.19041.1 (WinBuild.160101.0800)");
  // Two language entries: the first one's table answers, wherever it sits in the resource.
  EXPECT_TRUE(GetFileVersionText(L"c:\\apps\\TWO.dll", L"FileVersion", out, 1280));
  EXPECT_STREQ(out, L"1.2.3.4 (Deutsch)");
  EXPECT_TRUE(GetFileVersionText(L"C:\\Apps\\two.dll", L"CompanyName", out, 1280));
  EXPECT_STREQ(out, L"Beispiel");
}

TEST_F(FileVersionOnMachine, ALongVersionIsCutToTheBuffer) {
  wchar_t out[8];
  EXPECT_TRUE(GetFileVersionText(L"C:\\Apps\\one.dll", L"FileVersion", out, 8));
  // Eight characters of buffer hold seven of text and the terminator. Cutting still counts as
  // success.
  EXPECT_STREQ(out, L"10.0.19");
  // The smallest usable buffer holds just the terminator, so the result is true with an empty
  // text.
  wchar_t one[1];
  EXPECT_TRUE(GetFileVersionText(L"C:\\Apps\\one.dll", L"FileVersion", one, 1));
  EXPECT_STREQ(one, L"");
}

TEST_F(FileVersionOnMachine, FilesWithoutTheItemGiveNotAvailable) {
  for (const wchar_t* path : {L"C:\\Apps\\bare.dll", L"C:\\Apps\\untranslated.dll", L"C:\\Apps\\readme.txt"}) {
    wchar_t out[16] = L"unchanged";
    EXPECT_FALSE(GetFileVersionText(path, L"FileVersion", out, 16));
    EXPECT_STREQ(out, L"N/A");
  }
  // The image does have a readable table here; it is the single item that is missing.
  wchar_t out[16] = L"unchanged";
  EXPECT_FALSE(GetFileVersionText(L"C:\\Apps\\one.dll", L"ProductName", out, 16));
  EXPECT_STREQ(out, L"N/A");
}

#else

// The same images read by the system's own version library.
TEST(FileVersion, TheSystemReadsTheFirstTranslationOfAnImage) {
  const char* file = "hv_file_version_test.dll";
  {
    // The inner block closes the stream, so the whole image is on disk before it is read back.
    std::ofstream out(file, std::ios::binary);
    std::string image = ImageWith(TwoLanguages());
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  wchar_t directory[1024];
  // The image was written under a relative name, so the current directory gives its full path.
  DWORD length = GetCurrentDirectoryW(1024, directory);
  ASSERT_GT(length, 0u);
  std::wstring path = std::wstring(directory) + L"\\hv_file_version_test.dll";
  wchar_t out[1280];
  EXPECT_TRUE(GetFileVersionText(path.c_str(), L"FileVersion", out, 1280));
  EXPECT_STREQ(out, L"1.2.3.4 (Deutsch)");
  wchar_t cut[4];
  EXPECT_TRUE(GetFileVersionText(path.c_str(), L"FileVersion", cut, 4));
  // Three characters and the terminator fit into four.
  EXPECT_STREQ(cut, L"1.2");
  std::remove(file);
}

#endif

}  // namespace
