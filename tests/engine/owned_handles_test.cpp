// The owners of core/owned_handles.h: a key or kernel handle is closed exactly when its owner
// lets it go (reset, reopened, moved over, destroyed), never when it was given up, and a
// "none" value is never closed. On Linux the platform's open-handle counts show every close;
// on Windows the same calls run against the real API.
#include <ostream>
#include <utility>

#include <gtest/gtest.h>

#include "core/owned_handles.h"
#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <hvplatform/machine.h>
#endif

namespace {

using hivora::ErrorModeScope;
using hivora::OpenKey;
using hivora::OpenKeyForRead;
using hivora::OwnedFindHandle;
using hivora::OwnedHandle;
using hivora::OwnedKey;
using hivora::OwnedSnapshot;

const wchar_t* const kTestKey = L"Software\\HivoraOwnedHandlesTest";

// Open registry keys and kernel handles now, and what `before` becomes with some more open;
// all zero on Windows, where nothing counts them.
struct Open {
  size_t keys = 0;
  size_t kernel = 0;
  bool operator==(const Open&) const = default;
};
Open OpenNow() {
#ifdef _WIN32
  return {};
#else
  const hv::OpenHandleCounts counts = hv::CountOpenHandles();
  return {counts.keys, counts.kernel};
#endif
}
Open Plus(Open before, size_t keys, size_t kernel) {
#ifdef _WIN32
  (void)keys;
  (void)kernel;
  return before;
#else
  return {before.keys + keys, before.kernel + kernel};
#endif
}

void PrintTo(const Open& open, std::ostream* out) { *out << open.keys << " keys, " << open.kernel << " kernel"; }

class OwnedHandlesTest : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    hv::ResetMachine();
#endif
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    before_ = OpenNow();
  }
  void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kTestKey); }
  Open before_;
};

TEST_F(OwnedHandlesTest, AKeyIsClosedWhenReopenedMovedOverOrDestroyedAndNotWhenGivenUp) {
  OwnedKey key;
  ASSERT_EQ(OpenKey(key, HKEY_CURRENT_USER, kTestKey, KEY_READ), ERROR_SUCCESS);
  EXPECT_TRUE(key);
  EXPECT_EQ(OpenNow(), Plus(before_, 1, 0));

  // A failed open gives the platform's status, closes what was held and leaves the owner empty.
  EXPECT_EQ(OpenKey(key, HKEY_CURRENT_USER, L"Software\\HivoraOwnedHandlesTest\\Missing", KEY_READ),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key);
  EXPECT_EQ(key.Get(), nullptr);
  EXPECT_EQ(OpenNow(), before_);

  ASSERT_TRUE(OpenKeyForRead(key, HKEY_CURRENT_USER, kTestKey));
  EXPECT_TRUE(OpenKeyForRead(key, HKEY_CURRENT_USER, kTestKey));  // the first one is closed
  EXPECT_EQ(OpenNow(), Plus(before_, 1, 0));
  OwnedKey moved(std::move(key));
  EXPECT_FALSE(key);
  {
    OwnedKey other;
    ASSERT_TRUE(OpenKeyForRead(other, HKEY_CURRENT_USER, kTestKey));
    EXPECT_EQ(OpenNow(), Plus(before_, 2, 0));
    other = std::move(moved);  // the key `other` held is closed, it now holds the moved one
    EXPECT_EQ(OpenNow(), Plus(before_, 1, 0));
  }
  EXPECT_EQ(OpenNow(), before_);

  HKEY given = nullptr;
  {
    OwnedKey owner;
    ASSERT_TRUE(OpenKeyForRead(owner, HKEY_CURRENT_USER, kTestKey));
    given = owner.Release();
  }
  EXPECT_EQ(OpenNow(), Plus(before_, 1, 0));
  EXPECT_EQ(RegCloseKey(given), ERROR_SUCCESS);
  EXPECT_EQ(OpenNow(), before_);
}

TEST_F(OwnedHandlesTest, KernelHandlesAreClosedAndTheirNoneValuesNever) {
  {
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    OwnedSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(OpenNow(), Plus(before_, 0, 2));
    event.Reset();
    EXPECT_FALSE(event);
    EXPECT_EQ(OpenNow(), Plus(before_, 0, 1));
  }
  EXPECT_EQ(OpenNow(), before_);

  // Null for kernel handles, INVALID_HANDLE_VALUE for snapshots and listings: an owner of
  // "none" is empty and closes nothing, so no error is left behind.
  SetLastError(ERROR_SUCCESS);
  {
    OwnedHandle none(nullptr);
    OwnedSnapshot noSnapshot(INVALID_HANDLE_VALUE);
    OwnedFindHandle noListing(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none);
    EXPECT_FALSE(noSnapshot);
    EXPECT_FALSE(noListing);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(OpenNow(), before_);
}

UINT CurrentErrorMode() {
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  return mode;
}

TEST_F(OwnedHandlesTest, ErrorModeScopesRestoreTheModeBeforeThemInTurn) {
  const UINT original = CurrentErrorMode();
  {
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(CurrentErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS));
    {
      ErrorModeScope none(0);
      EXPECT_EQ(CurrentErrorMode(), 0u);
    }
    EXPECT_EQ(CurrentErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS));
  }
  EXPECT_EQ(CurrentErrorMode(), original);
}

}  // namespace
