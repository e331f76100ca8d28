/*
 * Checks that an empty Error is a success that matches nothing, that is() walks the wrap chain by
 * node identity so equal text never matches, and that copies share identity.
 */
#include "internal/core/error.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Error, SuccessIsEmptyAndMatchesNothing) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.message(), "");
  EXPECT_FALSE(ok.cause());
  EXPECT_FALSE(ok.is(ok));
  EXPECT_FALSE(Error("x").is(ok));
}

TEST(Error, IsFollowsTheWrapChainByIdentityNotText) {
  const Error root("disk full");
  const Error same_text("disk full");
  const Error mid = Error::wrap("write cache: " + root.message(), root);
  const Error top = Error::wrap("save: " + mid.message(), mid);

  EXPECT_EQ(top.message(), "save: write cache: disk full");
  EXPECT_TRUE(top.is(root));
  EXPECT_TRUE(top.is(mid));
  EXPECT_TRUE(top.is(top));
  // Same text as root, but a separate node, so it does not match.
  EXPECT_FALSE(top.is(same_text));
  // A chain leads only outward to causes, never back toward the errors that wrap it.
  EXPECT_FALSE(root.is(top));
  EXPECT_TRUE(top.cause().same(mid));
  EXPECT_TRUE(top.cause().cause().same(root));
  EXPECT_FALSE(root.cause());
}

TEST(Error, CopiesShareIdentity) {
  const Error a("x");
  const Error b = a;
  EXPECT_TRUE(b.is(a));
  EXPECT_TRUE(a.same(b));
}

}  // namespace
}  // namespace tv
