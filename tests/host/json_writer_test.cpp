/*
 * Compares the exact text JsonWriter produces and reads much of it back through ParseJson, so that
 * writer and reader check each other. The last test turns to the reader alone: what it must
 * refuse, and one valid document it must decode.
 */
#include <gtest/gtest.h>

#include "json_reader.h"
#include "json_writer.h"

namespace hivora::host {
namespace {

using hv::test::JsonValue;
using hv::test::ParseJson;

// An empty object and a null sit between other elements, so a comma is due after each of them, but
// none after a key or an opening bracket.
TEST(JsonWriter, NestedValuesGetTheirCommas) {
  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Number(1);
  json.BeginObject();
  json.EndObject();
  json.Null();
  json.Bool(false);
  json.EndArray();
  json.Key("b");
  json.String(L"x");
  json.EndObject();
  EXPECT_EQ(json.Text(), R"({"a":[1,{},null,false],"b":"x"})");
}

TEST(JsonWriter, EscapesReservedAndControlCharacters) {
  std::wstring text = L"q\"b\\s/n\nt\tr\rz";
  text += wchar_t(0x01);
  text += wchar_t(0x1F);
  text += wchar_t(0x7F);
  JsonWriter json;
  json.String(text);
  // The slash stays as it is, while 0x7F is escaped like the control characters below 0x20.
  EXPECT_EQ(json.Text(), "\"q\\\"b\\\\s/n\\nt\\tr\\rz\\u0001\\u001f\\u007f\"");
  JsonValue value;
  std::string error;
  ASSERT_TRUE(ParseJson(json.Text(), value, error)) << error;
  EXPECT_EQ(value.text, "q\"b\\s/n\nt\tr\rz\x01\x1f\x7f");
}

TEST(JsonWriter, NonAsciiBecomesUtf8AndBadUnitsBecomeReplacements) {
  struct Case {
    std::wstring text;
    std::string utf8;
  };
  // The surrogates are given as separate units, so a pair must be joined into one character even
  // where wchar_t has 32 bits. A unit without its partner becomes U+FFFD, and the character after
  // it must survive.
  const Case cases[] = {
      {L"\x00fc" L"ber", "\xC3\xBC" "ber"},
      {L"\x20AC", "\xE2\x82\xAC"},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},  // a pair: one character
      {std::wstring{wchar_t(0xD83D), L'a'}, "\xEF\xBF\xBD" "a"},             // lone high surrogate
      {std::wstring{L'a', wchar_t(0xDC00)}, "a\xEF\xBF\xBD"},                // lone low surrogate
      {std::wstring{wchar_t(0xD800)}, "\xEF\xBF\xBD"},                        // high surrogate at the end
      {std::wstring(L"a\0b", 3), std::string("a\\u0000b")},                 // an embedded NUL is kept
  };
  for (const Case& c : cases) {
    JsonWriter json;
    json.String(c.text);
    EXPECT_EQ(json.Text(), "\"" + c.utf8 + "\"");
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJson(json.Text(), value, error)) << error;
  }
}

TEST(JsonReader, RejectsAnythingButOneCompleteValue) {
  // Among these are cut and doubled documents, a trailing comma, a missing colon, half a surrogate
  // pair, a raw control character, a broken UTF-8 sequence and a leading zero.
  const char* bad[] = {"", "{", "{\"a\":1", "{\"a\":1}{}", "[1,]", "{\"a\" 1}", "\"\\ud800\"", "\"a\x01\"",
                       "\"\xC3\"", "01", "[1] x", "nul"};
  for (const char* text : bad) {
    JsonValue value;
    std::string error;
    EXPECT_FALSE(ParseJson(text, value, error)) << text;
  }
  JsonValue value;
  std::string error;
  ASSERT_TRUE(ParseJson(" {\"k\":[true,-1.5e2,\"\\u00fc\\ud83d\\ude00\"]}\n", value, error)) << error;
  EXPECT_EQ(value["k"][1].number, -150);
  EXPECT_EQ(value["k"][2].text, "\xC3\xBC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace hivora::host
