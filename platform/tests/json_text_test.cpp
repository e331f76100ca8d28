#include "platform/json_text.h"

#include <gtest/gtest.h>

namespace tv::platform {
namespace {

TEST(JsonQuote, EscapesEverythingUnsafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"</script>&", R"("\u003c/script\u003e\u0026")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"overlong\xC0\xAF", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"cut\xE2\x82", R"("cut\ufffd\ufffd")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json_quote(in), want) << in;
}

TEST(JsonStringArray, JoinsQuotedItems) {
  EXPECT_EQ(json_string_array({}), "[]");
  EXPECT_EQ(json_string_array({"/tmp/a b", "x\"y"}), R"(["/tmp/a b","x\"y"])");
}

}  // namespace
}  // namespace tv::platform
