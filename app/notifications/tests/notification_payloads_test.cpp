// What the notification routing reads out of realtime payloads.
#include "app/notifications/notification_payloads.h"

#include <gtest/gtest.h>

#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using tv::testing::parsed;

// Bodies are trimmed, then cut to 180 bytes plus "..." when longer: 180 a's pass unchanged, while
// 181 b's between spaces become 180 b's and "...". The cut counts bytes, so 179 c's plus a
// two-byte tail keep only the first tail byte. Types match after trimming and ignoring case, a
// file or Drive count of zero or less gives the singular wording, and any other type gives "New
// message".
TEST(NotificationPayloads, MessageBodies) {
  struct Case {
    const char* type;
    std::string content;
    std::int64_t files, driveRefs;
    std::string want;
  };
  // A meeting invite takes its title from a JSON object when the title is a non-blank string or a
  // number, and a 300-character title is not shortened. Otherwise the raw content follows the
  // label, and blank content leaves the bare label.
  const Case cases[] = {
      {"text", std::string(180, 'a'), 0, 0, std::string(180, 'a')},
      {"text", " " + std::string(181, 'b') + " ", 0, 0, std::string(180, 'b') + "..."},
      {"text", std::string(179, 'c') + "\xc3\xa9", 0, 0, std::string(179, 'c') + "\xc3..."},
      {"File", "", 3, 0, "Sent 3 file attachment(s)"},
      {" file ", "", 0, 0, "Sent a file"},
      {"drive", "", 0, 2, "Shared 2 Drive file(s)"},
      {"DRIVE", " ", 0, -1, "Shared a Drive file"},
      {"image", "", 4, 4, "New message"},
      {"meeting_invitation", R"({"title":"Standup","at":1})", 0, 0, "Meeting invite: Standup"},
      {"Meeting_Invitation", R"({"title":" "})", 0, 0, R"(Meeting invite: {"title":" "})"},
      {"meeting_invitation", "[1]", 0, 0, "Meeting invite: [1]"},
      {"meeting_invitation", "not json", 0, 0, "Meeting invite: not json"},
      {"meeting_invitation", R"({"title":42})", 0, 0, "Meeting invite: 42"},
      {"meeting_invitation", "  ", 0, 0, "Meeting invite"},
      {"meeting_invitation", "{\"title\":\"" + std::string(300, 't') + "\"}", 0, 0,
       "Meeting invite: " + std::string(300, 't')},
  };
  for (const Case& c : cases) {
    // Only the first 40 bytes of content go into the trace, which keeps the long cases readable.
    SCOPED_TRACE(std::string(c.type) + "|" + c.content.substr(0, 40));
    EXPECT_EQ(buildNotificationBody(c.type, c.content, c.files, c.driveRefs), c.want);
  }
}

// A zero or non-numeric id falls through to user_id. With both user_id and user_id_str given as
// strings, the id stays 0. A trimmed display_name wins over nickname, first and last names join
// with a space, and a lone last_name wins over verevir, which wins over username. The name text
// "null" counts as absent.
TEST(NotificationPayloads, UsersFromPayloadObjects) {
  struct Case {
    const char* json;
    notifications::User want;
  };
  const Case cases[] = {
      {"null", {}},
      {"[1]", {}},
      {R"({"id":7,"display_name":" Ann ","nickname":"a","user_image":"https://i/7"})", {7, "Ann", "https://i/7"}},
      {R"({"user_id_str":"412345678901234567","first_name":"Mara","last_name":"L","avatar_url":"https://i/m"})",
       {412345678901234567, "Mara L", "https://i/m"}},
      {R"({"id":0,"user_id":8,"last_name":"Only","verevir":"tag"})", {8, "Only", ""}},
      {R"({"id":"x","user_id":9,"verevir":"tag","username":"u"})", {9, "tag", ""}},
      {R"({"user_id":"5","user_id_str":"6","username":"u"})", {0, "u", ""}},
      {R"({"id":3,"name":"null","username":"real"})", {3, "real", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    json::Value v = parsed(c.json);
    EXPECT_EQ(buildNotificationUserFromRaw(&v), c.want);
  }
  EXPECT_EQ(buildNotificationUserFromRaw(nullptr), notifications::User{});
}

// Contact names prefer first plus last over name, and name over username. After those comes "User
// <id>", and "Someone" when the id is zero or absent. Only verevir, trimmed, becomes the tag.
TEST(NotificationPayloads, ContactRequestNames) {
  struct Case {
    const char* json;
    const char* name;
    const char* tag;
  };
  const Case cases[] = {
      {R"({"first_name":"Ann","last_name":"Lee","name":"x","verevir":"ann"})", "Ann Lee", "ann"},
      {R"({"last_name":"Lee"})", "Lee", ""},
      {R"({"name":"Team","username":"u"})", "Team", ""},
      {R"({"username":"u","user_id":4})", "u", ""},
      {R"({"user_id":"42","verevir":" sam "})", "User 42", "sam"},
      {R"({"user_id":0})", "Someone", ""},
      {"{}", "Someone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ContactRequestMeta m = buildContactRequestMeta(parsed(c.json));
    EXPECT_EQ(m.displayName, c.name);
    EXPECT_EQ(m.tag, c.tag);
  }
}

}  // namespace
}  // namespace tv::app
