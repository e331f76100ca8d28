#include "controllers/Auth/contacts.h"

#include <gtest/gtest.h>

namespace tv::auth {
namespace {

TEST(ContactsCache, ResetForgetsEveryContact) {
  storeContact({1, "a"});
  storeContact({2, "b"});
  ASSERT_TRUE(cachedContact(1));
  ResetContacts();
  EXPECT_FALSE(cachedContact(1));
  EXPECT_FALSE(cachedContact(2));
  storeContact({2, "c"});
  EXPECT_EQ(cachedContact(2)->name, "c");
}

}  // namespace
}  // namespace tv::auth
