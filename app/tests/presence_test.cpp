// The user's own presence preferences as "self_presence_state" messages set
// them, and the do-not-disturb decision for message notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "platform/system/memory_credential_store.h"

namespace tv::app {
namespace {

// Each case builds its own App on an in-memory credential store, so presence state never carries
// over between rows.
std::unique_ptr<App> newApp() {
  App::Options o;
  o.credentials = std::make_shared<platform::MemoryCredentialStore>();
  return App::NewApp(std::move(o));
}

// The three values read back after an update; the defaulted == lets whole triples be compared in
// one assertion.
struct Prefs {
  int preference;
  bool messages;
  bool ringing;
  bool operator==(const Prefs&) const = default;
};

Prefs read(App& a) {
  SelfPresence& p = a.presence();
  return {p.preference(), p.suppressesMessages(), p.suppressesCallRinging()};
}

// A non-empty data object is read first, and a key it lacks is still read from the top level;
// empty or non-object data means the message itself is read. A missing preference stores 0 and a
// non-integer one counts as 0, while values such as 7 or -1 leave the old one in place. A flag
// changes only when its key is present, and a present null reads false.
TEST(SelfPresence, MessagesUpdateThePreferences) {
  struct Case {
    const char* name;
    Prefs before;
    const char* message;
    Prefs want;
  };
  const std::vector<Case> cases = {
      {"top level", {1, true, true}, R"({"type":"self_presence_state","preference":3})", {3, true, true}},
      {"data wins over the top level", {1, true, true}, R"({"preference":2,"data":{"preference":4}})", {4, true, true}},
      {"top-level keys still count beside data", {1, true, true},
       R"({"dnd_suppress_call_ringing":false,"data":{"preference":4}})", {4, true, false}},
      {"empty data: the message itself", {1, true, true}, R"({"preference":2,"data":{}})", {2, true, true}},
      {"data not an object counts as empty", {1, true, true}, R"({"preference":2,"data":[{"preference":4}]})",
       {2, true, true}},
      {"no preference stores 0, flags untouched", {3, false, false}, R"({"type":"self_presence_state"})",
       {0, false, false}},
      {"preference 7 is ignored", {3, true, true}, R"({"preference":7})", {3, true, true}},
      {"preference -1 is ignored", {3, true, true}, R"({"preference":-1})", {3, true, true}},
      {"preference as text", {1, true, true}, R"({"preference":"4"})", {4, true, true}},
      {"preference not an integer counts as 0", {3, true, true}, R"({"preference":2.5})", {0, true, true}},
      {"text yes is true", {4, false, true}, R"({"preference":4,"dnd_suppress_message_notifications":"yes"})",
       {4, true, true}},
      {"false switches", {4, true, true},
       R"({"preference":4,"dnd_suppress_message_notifications":false,"dnd_suppress_call_ringing":0})",
       {4, false, false}},
      {"a present null reads false", {4, true, true}, R"({"preference":4,"dnd_suppress_call_ringing":null})",
       {4, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = newApp();
    a->presence().update(json::Value::object({{"preference", c.before.preference},
                                              {"dnd_suppress_message_notifications", c.before.messages},
                                              {"dnd_suppress_call_ringing", c.before.ringing}}));
    // Seeding is checked first, so a mismatch below is due to the message and not the setup.
    ASSERT_EQ(read(*a), c.before);
    json::Value msg;
    // decode answers false when the text parses, so a malformed table row stops the case here.
    ASSERT_FALSE(json::decode(c.message, msg));
    a->presence().update(msg);
    EXPECT_EQ(read(*a), c.want);
  }
}

TEST(SelfPresence, LogsTheStoredValues) {
  auto a = newApp();
  text::LogCapture log;
  json::Value msg;
  ASSERT_FALSE(json::decode(R"({"data":{"preference":4,"dnd_suppress_call_ringing":"no"}})", msg));
  a->presence().update(msg);
  // The message leaves the message flag at its default true, and "no" inside data turns ringing
  // off; the log line states these stored values.
  EXPECT_TRUE(log.contains("[presence] self state updated preference=4 suppress_messages=true suppress_call_ringing=false"));
}

TEST(SelfPresence, MessageNotificationsSuppressedOnlyInDoNotDisturb) {
  struct Case {
    int preference;
    bool suppressMessages;
    bool want;
  };
  // Suppression needs preference 4 and the message flag together; preferences 3, 1 and 0 never
  // suppress, even with the flag set.
  const Case cases[] = {{4, true, true}, {4, false, false}, {3, true, false}, {1, true, false}, {0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference);
    auto a = newApp();
    a->presence().update(
        json::Value::object({{"preference", c.preference}, {"dnd_suppress_message_notifications", c.suppressMessages}}));
    EXPECT_EQ(a->presence().shouldSuppressDNDMessageNotifications(), c.want);
  }
}

TEST(SelfPresence, ResetGoesBackToTheDefaults) {
  auto a = newApp();
  a->presence().update(json::Value::object(
      {{"preference", 4}, {"dnd_suppress_message_notifications", false}, {"dnd_suppress_call_ringing", false}}));
  a->presence().resetSession();
  // The defaults are preference 1 with both suppressions on, whatever the earlier update set.
  EXPECT_EQ(read(*a), (Prefs{1, true, true}));
}

}  // namespace
}  // namespace tv::app
