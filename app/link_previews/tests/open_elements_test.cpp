#include "app/link_previews/open_elements.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace tv::app::markup {
namespace {

// A slot is freed without moving the names after it, which holds only as
// long as elements leave in the order opposite to the one they came in:
// after any run of pushes and pops, every name on the stack is found and no
// other is.
TEST(OpenElements, HoldsExactlyTheNamesOnTheStack) {
  std::mt19937_64 random(7);
  OpenElements open;
  std::map<std::uint64_t, int> expected;
  // Few enough names that they meet in slots often; the stack at times as
  // deep as the reader lets it grow.
  auto key = [&] { return packed("n" + std::to_string(random() % 700)); };
  for (int step = 0; step < 200000; ++step) {
    const bool push = open.empty() || (open.size() < 512 && random() % 100 < (step % 20000 < 10000 ? 60 : 40));
    if (push) {
      const std::uint64_t k = key();
      open.push(OpenElement{k, 4, Ns::svg, false});
      ++expected[k];
    } else {
      const std::uint64_t k = open.back().key;
      open.pop();
      if (--expected[k] == 0) expected.erase(k);
    }
    if (step % 97 == 0) {
      for (int n = 0; n < 700; ++n) {
        const std::uint64_t k = packed("n" + std::to_string(n));
        ASSERT_EQ(open.holds(k), expected.count(k) == 1) << "step " << step << " name n" << n;
      }
    }
  }
}

TEST(OpenElements, LongNamesNumberedOnce) {
  OpenElements open;
  EXPECT_EQ(open.longKeyOf("foreignobject", false), 0u);
  const std::uint64_t first = open.longKeyOf("foreignobject", true);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(open.longKeyOf("foreignobject", false), first);
  EXPECT_NE(open.longKeyOf("annotation-xml", true), first);
  EXPECT_FALSE(open.holds(first));
  open.push(OpenElement{first, 13, Ns::svg, true});
  EXPECT_TRUE(open.holds(first));
}

}  // namespace
}  // namespace tv::app::markup
