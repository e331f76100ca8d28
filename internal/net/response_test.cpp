// The shared reading of a reply by the transfers that read their own:
// the declared length and a refused reply's head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/net/http.h"

namespace tv::net {
namespace {

TEST(ResponseTest, DeclaredLength) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* header;  // nullptr: none sent
    std::optional<std::uint64_t> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"0", 0},
      {"524288", 524288},
      {" \t42 ", 42},
      // Larger than any bound, never taken as undeclared.
      {"18446744073709551616", kLargest},
      {"99999999999999999999999999", kLargest},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    Response r;
    if (c.header) r.headers.set("Content-Length", c.header);
    EXPECT_EQ(r.declared_length(), c.want) << (c.header ? c.header : "(none)");
  }
}

// Yields its bytes, then fails; records whether it was closed.
class FailingBody : public BodyReader {
 public:
  FailingBody(std::string bytes, bool* closed) : bytes_(std::move(bytes)), closed_(closed) {}
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    got = 0;
    if (bytes_.empty()) return Error("connection reset");
    got = std::min(size, bytes_.size());
    bytes_.copy(buf, got);
    bytes_.erase(0, got);
    return Error();
  }
  void close() override { *closed_ = true; }

 private:
  std::string bytes_;
  bool* closed_;
};

TEST(ResponseTest, RefusedHeadIsBoundedKeptAcrossAReadErrorAndClosed) {
  const struct {
    const char* name;
    std::string body;
    bool fails;  // the read fails after the body
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"short", "not found", false, 512, "not found"},
      {"long", std::string(600, 'x'), false, 512, std::string(512, 'x')},
      {"cut by an error", "denied: quota", true, 512, "denied: quota"},
      {"error past the limit", "0123456789", true, 4, "0123"},
      {"empty", "", false, 512, ""},
  };
  for (const auto& c : cases) {
    bool closed = false;
    Response r;
    if (c.fails) {
      r.set_body(std::make_shared<FailingBody>(c.body, &closed));
    } else {
      r.set_body(memory_body(c.body));
      r.on_close([&closed] { closed = true; });
    }
    EXPECT_EQ(r.close_after_head(c.limit), c.want) << c.name;
    EXPECT_TRUE(closed) << c.name;
    EXPECT_FALSE(r.has_body()) << c.name;
  }
}

}  // namespace
}  // namespace tv::net
