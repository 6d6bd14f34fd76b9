#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string_list.h"

using hivora::StringList;
using hivora::StringListNode;

namespace {

std::vector<std::wstring> Texts(const StringList& list) {
  std::vector<std::wstring> texts;
  for (StringListNode* node = list.First(); node; node = node->Next()) {
    texts.push_back(node->Text() ? node->Text() : L"<none>");
  }
  return texts;
}

TEST(StringList, NewEntriesGoInFrontAndAreNotMadeUnique) {
  StringList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_TRUE(list.Add(L"first"));
  EXPECT_TRUE(list.Add(L"second"));
  EXPECT_TRUE(list.Add(L"first"));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(Texts(list), (std::vector<std::wstring>{L"first", L"second", L"first"}));
  EXPECT_STREQ(list.Last()->Text(), L"first");
  EXPECT_EQ(list.Last()->Next(), nullptr);
}

TEST(StringList, ContainsComparesWholeTextsIgnoringCaseOfAToZOnly) {
  StringList list;
  list.Add(L"C:\\Windows\\App.exe");
  list.Add(L"\u00e9cole");
  list.Add(L"");
  EXPECT_TRUE(list.Contains(L"c:\\windows\\APP.EXE"));
  EXPECT_FALSE(list.Contains(L"c:\\windows\\APP.EX"));
  EXPECT_FALSE(list.Contains(L"C:\\Windows"));
  EXPECT_TRUE(list.Contains(L"\u00e9cole"));
  EXPECT_FALSE(list.Contains(L"\u00c9COLE"));  // letters outside A to Z keep their case
  // A node made from an empty text holds no text and equals nothing.
  EXPECT_EQ(list.First()->Text(), nullptr);
  EXPECT_FALSE(list.Contains(L""));
  EXPECT_FALSE(list.Contains(nullptr));
  EXPECT_FALSE(StringList().Contains(L"x"));
}

TEST(StringList, AtWalksFromTheFront) {
  StringList list;
  EXPECT_EQ(list.At(0), nullptr);
  list.Add(L"a");
  list.Add(L"b");
  ASSERT_NE(list.At(0), nullptr);
  EXPECT_STREQ(list.At(0)->Text(), L"b");
  EXPECT_STREQ(list.At(1)->Text(), L"a");
  EXPECT_EQ(list.At(2), nullptr);  // a position equal to the count
}

TEST(StringList, PopFrontHandsOutNodesAndDeletesTheOnePassedIn) {
  StringList list;
  list.Add(L"a");
  list.Add(L"b");
  StringListNode* node = nullptr;
  ASSERT_TRUE(list.PopFront(node));
  EXPECT_STREQ(node->Text(), L"b");
  EXPECT_EQ(list.Count(), 1u);
  ASSERT_TRUE(list.PopFront(node));  // deletes "b" (the leak check would see it otherwise)
  EXPECT_STREQ(node->Text(), L"a");
  EXPECT_TRUE(list.IsEmpty());
  // On an empty list: false, and the node passed in is still deleted.
  EXPECT_FALSE(list.PopFront(node));
  EXPECT_EQ(node, nullptr);
  // The emptied list takes new entries as a fresh one.
  EXPECT_TRUE(list.Add(L"c"));
  EXPECT_EQ(list.First(), list.Last());
  EXPECT_EQ(Texts(list), (std::vector<std::wstring>{L"c"}));
}

TEST(StringList, AddNodeTakesOwnershipAndClearDeletesEverything) {
  StringList list;
  EXPECT_FALSE(list.AddNode(nullptr));
  StringListNode* node = StringListNode::Make(L"owned");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(list.AddNode(node));
  list.Add(L"more");
  EXPECT_EQ(list.Count(), 2u);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  list.Add(L"after");  // freed by the destructor
}

}  // namespace
