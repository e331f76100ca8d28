// Public-link records, drive URLs and the two member-reading rules.
#include "app/drive/public_links.h"

#include <gtest/gtest.h>

#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

// Base that relative links are joined onto; every built url and download_url in the expected
// records starts with it.
constexpr std::string_view kBase = "https://chat.example";

// Parses text into a value and fails the test on a parse error, which decode reports with a true
// result.
json::Value decoded(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

// The expected strings list object members in alphabetical order and keep number texts such as
// 1.50 as parsed, so comparisons are on exact text.
std::string written(const json::Value& v) {
  std::string out;
  EXPECT_FALSE(json::encode(v, out));
  return out;
}

// The text rule on service numbers (exact) and page numbers (built).
TEST(DriveMembers, TextRule) {
  // Numbers parsed from a reply keep their source text, so 12345678901234567890 survives past the
  // int64 range and 1.50 keeps its zero, while numbers built in code are printed: 1e6 becomes
  // 1e+06, 42.0 becomes 42 and 123456789.0 becomes 1.23456789e+08. Null, a missing key and a null
  // object all read as empty text.
  json::Value reply = decoded(R"({"s":" a ","n":12345678901234567890,"f":1.50,"t":true,"z":null,"o":{"a":1}})");
  json::Value page = json::Value::object({{"million", 1e6}, {"answer", 42.0}, {"small", 0.00001}, {"half", 0.5},
                                          {"big", 123456789.0}, {"int", std::int64_t{-7}}});
  struct Case {
    const json::Value* object;
    const char* key;
    std::string text;
  } cases[] = {
      {&reply, "s", " a "},  // not trimmed
      {&reply, "n", "12345678901234567890"},
      {&reply, "f", "1.50"},
      {&reply, "t", "true"},
      {&reply, "z", ""},
      {&reply, "missing", ""},
      {nullptr, "s", ""},
      {&page, "million", "1e+06"},
      {&page, "answer", "42"},
      {&page, "small", "1e-05"},
      {&page, "half", "0.5"},
      {&page, "big", "1.23456789e+08"},
      {&page, "int", "-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(driveMapString(c.object, c.key), c.text) << c.key;
}

// The truth rule: exact numbers from a reply fall to the default, built
// numbers count when not zero, texts only when they read true or false.
TEST(DriveMembers, TruthRule) {
  // On reply values numbers do not count: 0 and 1 give the fallback. Texts are trimmed and read
  // without regard to case, so " FALSE " is false, while yes, null, a missing key or a null object
  // give the fallback. Built numbers count by value: 0.0 is false, 1.0 and -1 are true.
  json::Value reply = decoded(R"({"zero":0,"one":1,"f":" FALSE ","t":"True","yes":"yes","b":false,"z":null})");
  json::Value page = json::Value::object({{"zero", 0.0}, {"one", 1.0}, {"neg", std::int64_t{-1}}});
  struct Case {
    const json::Value* object;
    const char* key;
    bool fallback;
    bool value;
  } cases[] = {
      {&reply, "zero", true, true},  {&reply, "one", false, false}, {&reply, "f", true, false},
      {&reply, "t", false, true},    {&reply, "yes", true, true},   {&reply, "yes", false, false},
      {&reply, "b", true, false},    {&reply, "z", true, true},     {&reply, "missing", false, false},
      {nullptr, "b", true, true},    {&page, "zero", true, false},  {&page, "one", false, true},
      {&page, "neg", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(driveMapBool(c.object, c.key, c.fallback), c.value) << c.key;
}

// Blank text gives empty; text with a scheme, https or mailto, is kept as is; anything else is
// trimmed and joined onto the base with one slash between, whatever slashes either side had.
// //host/x is joined as a path, not read as another host, and a%zz, which does not parse, is
// joined unchanged.
TEST(DriveURLs, MadeAbsoluteOnTheBase) {
  struct Case {
    std::string_view base;
    std::string_view text;
    std::string out;
  } cases[] = {
      {kBase, "", ""},
      {kBase, "  ", ""},
      {kBase, "https://s3.example/obj?sig=1", "https://s3.example/obj?sig=1"},
      {kBase, "mailto:x@y", "mailto:x@y"},
      {kBase, " /api/v1/public/drive/T ", "https://chat.example/api/v1/public/drive/T"},
      {"https://chat.example//", "/api/v1/x", "https://chat.example/api/v1/x"},
      {kBase, "api/v1/x", "https://chat.example/api/v1/x"},
      {kBase, "//host/x", "https://chat.example/host/x"},
      {kBase, "a%zz", "https://chat.example/a%zz"},  // does not parse: joined
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDriveURL(c.base, c.text), c.out) << c.text;
}

// A nested object is used only with a non-empty token: public_link first, then link, then the top
// level. Missing url and download_url are built from the token on the base; a given absolute url
// is kept while download_url is still built. Booleans default to true, so allow_download 0 stays
// true while " FALSE " turns enabled off.
TEST(PublicLinkRecords, FromCreationReplies) {
  struct Case {
    const char* name;
    const char* reply;  // nullptr: no reply at all
    std::string record;
  } cases[] = {
      {"nested public_link wins over the top level",
       R"({"token":"TOP","item_id":"top","public_link":{"token":"T","item_id":"f1","item_type":"file",
           "permission":"viewer","enabled":" FALSE ","allow_download":0,"created_at":"c","updated_at":"u",
           "expires_at":"e"}})",
       R"({"allow_download":true,"created_at":"c","download_url":"https://chat.example/api/v1/public/drive/T/download",)"
       R"("enabled":false,"expires_at":"e","is_public":true,"item_id":"f1","item_type":"file","permission":"viewer",)"
       R"("token":"T","updated_at":"u","url":"https://chat.example/api/v1/public/drive/T"})"},
      {"a public_link without token, then link without token, falls to the top level",
       R"({"public_link":{"url":"x"},"link":{"token":""},"token":"T"})",
       R"({"allow_download":true,"created_at":"","download_url":"https://chat.example/api/v1/public/drive/T/download",)"
       R"("enabled":true,"expires_at":"","is_public":true,"item_id":"","item_type":"","permission":"",)"
       R"("token":"T","updated_at":"","url":"https://chat.example/api/v1/public/drive/T"})"},
      {"link object", R"({"link":{"token":"L","url":"https://cdn.example/L","is_public":false}})",
       R"({"allow_download":true,"created_at":"","download_url":"https://chat.example/api/v1/public/drive/L/download",)"
       R"("enabled":true,"expires_at":"","is_public":false,"item_id":"","item_type":"","permission":"",)"
       R"("token":"L","updated_at":"","url":"https://cdn.example/L"})"},
      {"empty reply", nullptr,
       R"({"allow_download":true,"created_at":"","download_url":"","enabled":true,"expires_at":"","is_public":true,)"
       R"("item_id":"","item_type":"","permission":"","token":"","updated_at":"","url":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value reply;
    if (c.reply) reply = decoded(c.reply);
    EXPECT_EQ(written(normalizeDrivePublicLink(kBase, c.reply ? &reply : nullptr)), c.record);
  }
}

// A summary that is not public, or none at all, gives just enabled and is_public, both false.
// Public ones get item_id from file_id or folder_id, item_type from kind or else folder,
// permission viewer, and a download_url only with a token. A token alone makes the item public,
// and a relative public_link_url is made absolute.
TEST(PublicLinkRecords, FromItemSummaries) {
  struct Case {
    const char* name;
    json::Value summary;
    std::string record;
  } cases[] = {
      {"not public", decoded(R"({"is_public":false,"file_id":"f1"})"), R"({"enabled":false,"is_public":false})"},
      {"null summary", json::Value(), R"({"enabled":false,"is_public":false})"},
      {"public folder without a kind", decoded(R"({"is_public":true,"folder_id":"d1"})"),
       R"({"allow_download":true,"created_at":"","download_url":"","enabled":true,"expires_at":"","is_public":true,)"
       R"("item_id":"d1","item_type":"folder","permission":"viewer","token":"","updated_at":"","url":""})"},
      {"file with a token", decoded(R"({"file_id":"f1","kind":"file","public_link_token":"T",)"
                                    R"("public_link_allow_download":"false","public_link_expires_at":"x"})"),
       R"({"allow_download":false,"created_at":"","download_url":"https://chat.example/api/v1/public/drive/T/download",)"
       R"("enabled":true,"expires_at":"x","is_public":true,"item_id":"f1","item_type":"file","permission":"viewer",)"
       R"("token":"T","updated_at":"","url":"https://chat.example/api/v1/public/drive/T"})"},
      {"only a URL", decoded(R"({"public_link_url":"/p/x","kind":"odd"})"),
       R"({"allow_download":true,"created_at":"","download_url":"","enabled":true,"expires_at":"","is_public":true,)"
       R"("item_id":"","item_type":"odd","permission":"viewer","token":"","updated_at":"","url":"https://chat.example/p/x"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(publicLinkFromDriveItemSummary(kBase, c.summary.is_null() ? nullptr : &c.summary)), c.record);
  }
}

// Only the top-level url member is trimmed and made absolute, in place; nested urls, other members
// and their number texts stay as they were, an empty url stays empty and no url is added where
// none was.
TEST(PublicLinkRecords, DownloadRepliesGetAbsoluteURLs) {
  struct Case {
    const char* payload;
    std::string out;
  } cases[] = {
      {R"({"url":"https://s3.example/o","n":1.50})", R"({"n":1.50,"url":"https://s3.example/o"})"},
      {R"({"url":" /api/v1/files/x ","download":{"url":"/y"}})",
       R"({"download":{"url":"/y"},"url":"https://chat.example/api/v1/files/x"})"},
      {R"({"url":""})", R"({"url":""})"},
      {R"({"name":"a"})", R"({"name":"a"})"},
  };
  for (const auto& c : cases) {
    json::Value payload = decoded(c.payload);
    normalizeDriveDownloadURL(kBase, payload);
    EXPECT_EQ(written(payload), c.out) << c.payload;
  }
}

}  // namespace
}  // namespace tv::app
