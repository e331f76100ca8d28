/*
 * Table tests for three app helpers: boolFromAny reading a JSON value as a flag, ExtractTromUUID
 * taking an identifier out of a bare text or a /v/ link, and the DM notification snapshot that
 * Notifications stores. Each row runs under SCOPED_TRACE with its name or input, so a failure
 * points at its row. The snapshot test sets, copies and resets on one App built with memory-store
 * options.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/contacts/trom_uuid.h"
#include "app/shared/app_identity.h"
#include "app/notifications/notifications.h"
#include "app/tests/test_app_options.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using tv::testing::parsed;
using tv::testing::written;

// A decoded number counts only when its text is a non-zero integer that fits 64 bits, so 1.0, 1e2
// and 99999999999999999999 read false. A built number, doubles included, counts by its value. Text
// counts for true, 1 or yes after trimming and in any letter case, and "2" reads false. Objects,
// lists, null and an absent value all read false.
TEST(BoolFromAny, Table) {
  struct Case {
    std::string name;
    std::optional<json::Value> v;  // nullopt: absent
    bool want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, false},
      {"null", json::Value(), false},
      {"true", json::Value(true), true},
      {"false", json::Value(false), false},
      {"decoded 1", parsed("1"), true},
      {"decoded -7", parsed("-7"), true},
      {"decoded 0", parsed("0"), false},
      {"decoded -0", parsed("-0"), false},
      {"decoded 1.0 is not an integer text", parsed("1.0"), false},
      {"decoded 1e2 is not an integer text", parsed("1e2"), false},
      {"decoded beyond 64 bits", parsed("99999999999999999999"), false},
      {"built int", json::Value(3), true},
      {"built zero", json::Value(0), false},
      {"built unsigned", json::Value(std::uint64_t{18446744073709551615u}), true},
      {"built double", json::Value(0.5), true},
      {"built double zero", json::Value(0.0), false},
      {"text true", json::Value(" TRUE "), true},
      {"text 1", json::Value("1"), true},
      {"text yes", json::Value("Yes"), true},
      {"text no", json::Value("no"), false},
      {"text 2", json::Value("2"), false},
      {"object", parsed("{}"), false},
      {"list", parsed("[1]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent row passes nullptr, so boolFromAny must accept a null pointer and answer false.
    EXPECT_EQ(boolFromAny(c.v ? &*c.v : nullptr), c.want);
  }
}

// Blanks around the input are trimmed, and a link yields the segment after /v/ with trailing
// slashes, query and fragment cut off. A bare text with inner whitespace or a slash yields empty.
// "abc?x=1" gives "abc" but "?only" gives "", so the query is cut before the result is checked for
// emptiness.
TEST(ExtractTromUUID, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"3f2a9c1e-0b7d-4e58-9a61-2d4c8e7f1b20", "3f2a9c1e-0b7d-4e58-9a61-2d4c8e7f1b20"},
      {"  abc-123  ", "abc-123"},
      {"https://tromvale.example/v/abc-123", "abc-123"},
      {"https://tromvale.example/v/abc-123/", "abc-123"},
      {"https://tromvale.example/v/abc-123///", "abc-123"},
      {"https://tromvale.example/v/abc-123?ref=qr", "abc-123"},
      {"https://tromvale.example/v/abc-123#top", "abc-123"},
      {"/v/xyz", "xyz"},
      {"https://tromvale.example/u/abc-123", ""},
      {"https://tromvale.example/v/", ""},
      {"abc 123", ""},
      {"abc\t123", ""},
      {"a/b", ""},
      {"abc?x=1", "abc"},
      {"", ""},
      {"?only", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExtractTromUUID(c.in), c.want);
  }
}

// The written copies list keys alphabetically. The defaults fill total_unread, type and users only
// where the stored frame lacks them, and the frame's own members, unknown ones like extra
// included, are kept.
TEST(DMNotificationSnapshot, DefaultsAndFrameMembersWin) {
  auto app = App::NewApp(memoryStoreOptions());
  Notifications& n = app->notifications();
  EXPECT_EQ(written(n.dmNotificationSnapshotCopy()), R"({"total_unread":0,"type":"chat_notification","users":[]})");

  json::Value frame = parsed(R"({"type":"chat_notification","total_unread":3,"users":[{"id":"5"}],"extra":true})");
  n.setDMNotificationSnapshot(frame);
  frame.set("total_unread", 99);  // the stored snapshot is a copy
  EXPECT_EQ(written(n.dmNotificationSnapshotCopy()),
            R"({"extra":true,"total_unread":3,"type":"chat_notification","users":[{"id":"5"}]})");

  // A new frame replaces the old one whole: users and extra from the previous frame are gone, and
  // only the defaults fill the missing members.
  n.setDMNotificationSnapshot(parsed(R"({"total_unread":1})"));
  EXPECT_EQ(written(n.dmNotificationSnapshotCopy()), R"({"total_unread":1,"type":"chat_notification","users":[]})");

  n.resetDMNotificationSnapshot();
  EXPECT_EQ(written(n.dmNotificationSnapshotCopy()), R"({"total_unread":0,"type":"chat_notification","users":[]})");
}

}  // namespace
}  // namespace tv::app
