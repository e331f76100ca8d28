#include "app/shared/upload_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/json/parse.h"

namespace tv::app {
namespace {

TEST(UploadUtils, SanitizeUploadBase64) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"  data:image/png;base64, iVBORw0= \n", "iVBORw0="},
      {"iVBORw0KGgo=", "iVBORw0KGgo="},
      {"  aGk=  ", "aGk="},
      {"data:image/png;base64,", "data:image/png;base64,"},  // ends with its comma: kept whole
      {"Data:image/png;base64,aGk=", "Data:image/png;base64,aGk="},  // the prefix is case-sensitive
      {"data:", "data:"},
      {"data:,x", "x"},
      {"data:a,b,c", "b,c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeUploadBase64(c.in), c.want) << c.in;
}

TEST(UploadUtils, MimeTypeFromNameOrBytes) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  } cases[] = {
      {"photo.PNG", "plain words", "image/png"},  // the extension wins over the bytes
      {"C:\\pics.d\\photo", jpeg, "image/jpeg"},  // the dot is in a folder name: sniffed
      {"dir.png/photo", png, "image/png"},
      {"photo", jpeg, "image/jpeg"},
      {"photo", "\x01\x02\x03", "application/octet-stream"},
      {"icon.webp", "", "image/webp"},
      {"pic.jfif", "", "image/jpeg"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectMimeTypeFromNameOrData(c.name, c.data), c.want) << c.name;
  EXPECT_EQ(detectMimeTypeFromNameOrData("notes", "plain ASCII text").rfind("text/", 0), 0u);
}

TEST(UploadUtils, ValuesOfDecodedObjects) {
  json::Value obj;
  ASSERT_FALSE(json::decode(R"({
    "n": 42, "s": "  42 ", "e": 4.2e1, "f": 4.5, "t": true, "z": null, "neg": "-7", "plus": "+7",
    "big": 99999999999999999999, "small": "-99999999999999999999", "word": "abc", "long": 12345678901234567890,
    "text": "  hello ", "obj": {"a": 1}, "list": [1, "x"], "id": 123456789012345678901
  })", obj));
  struct IntCase {
    const char* key;
    std::int64_t want;
  } ints[] = {
      {"n", 42},   {"s", 42},   {"e", 0},    {"f", 0},  {"t", 0},
      {"z", 0},    {"missing", 0}, {"neg", -7}, {"plus", 7}, {"word", 0},
      {"big", std::numeric_limits<std::int64_t>::max()},
      {"small", std::numeric_limits<std::int64_t>::min()},
      {"obj", 0},
  };
  for (const auto& c : ints) EXPECT_EQ(asInt64Value(&obj, c.key), c.want) << c.key;
  EXPECT_EQ(asInt64Value(nullptr, "n"), 0);

  // Numbers the program built.
  json::Value built = json::Value::object({{"i", json::Value(-5)}, {"u", json::Value(std::uint64_t{18446744073709551615u})}, {"d", json::Value(-2.9)},
                                           {"huge", json::Value(1e300)}, {"nan", json::Value(std::nan(""))}});
  EXPECT_EQ(asInt64Value(&built, "i"), -5);
  EXPECT_EQ(asInt64Value(&built, "u"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(asInt64Value(&built, "d"), -2);
  EXPECT_EQ(asInt64Value(&built, "huge"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(asInt64Value(&built, "nan"), 0);

  struct TextCase {
    const char* key;
    std::string want;
  } texts[] = {
      {"text", "hello"}, {"id", "123456789012345678901"}, {"t", "true"}, {"z", ""}, {"missing", ""},
      {"e", "4.2e1"},    {"obj", R"({"a":1})"},            {"list", R"([1,"x"])"},
  };
  for (const auto& c : texts) EXPECT_EQ(asStringValue(&obj, c.key), c.want) << c.key;
  EXPECT_EQ(asStringValue(nullptr, "text"), "");
}

}  // namespace
}  // namespace tv::app
