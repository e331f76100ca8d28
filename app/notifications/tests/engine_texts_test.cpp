// The engine's texts: the body cut, previews, subtitles, the data map and
// the readers of response values.
#include <gtest/gtest.h>

#include "app/notifications/tests/engine_fixture.h"
#include "internal/json/write.h"
#include "internal/notifications/texts.h"

namespace tv::notifications {
namespace {

using testing::Engine;

// Text is cut at 180 bytes plus "..." and may split a multibyte character, leaving its lead byte.
// Line feeds become blanks before trimming. A second cut changes nothing: the 183-byte result
// keeps its first 180 bytes and gets the same "...".
TEST(NotificationTexts, TheBodyCutCountsBytesAndHoldsWhenRepeated) {
  const std::string a180(180, 'a');
  // 179 ASCII bytes put the three-byte character's first byte at byte 180.
  const std::string euroAcross = std::string(179, 'a') + "\xe2\x82\xac" + "tail";  // byte 180 inside the euro sign
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"180 bytes kept whole", a180, a180},
      {"200 bytes cut", std::string(200, 'b'), std::string(180, 'b') + "..."},
      {"a character across byte 180 is split", euroAcross, std::string(179, 'a') + "\xe2" + "..."},
      {"line feeds become blanks, then trimmed", "\n line one\nline two \n", "line one line two"},
      {"blanks only", " \n\t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = truncateNotificationBody(c.in);
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(truncateNotificationBody(once), once) << "cut twice";
  }
  // A blank body turns into this fixed text.
  EXPECT_EQ(buildToastMessage(" \n "), "New message");
}

// A channel subtitle joins the trimmed guild name (else the guild ID) and "#name" (else "Channel
// <id>"); either part alone stands by itself. A direct message gets none unless it has an explicit
// subtitle, which is trimmed and used. The event writer replaces a split byte, while the desktop
// gets the raw cut.
TEST(NotificationTexts, PreviewsAndSubtitlesReachTheEventAndTheDesktop) {
  struct Case {
    const char* name;
    ChatMessage msg;
    std::string preview;  // as the desktop receives it
    std::string previewJSON;  // as the event writes it
    std::string subtitle;
  };
  auto channel = [](std::string guildName, std::string guildID, std::string channelName, std::string channelID) {
    ChatMessage m = testing::channelMessage("m", guildID, channelID);
    m.GuildName = std::move(guildName);
    m.ChannelName = std::move(channelName);
    return m;
  };
  ChatMessage explicitSub = testing::dm("m", 1, "hi");
  explicitSub.Subtitle = "  From the team ";
  const std::string split = std::string(179, 'x') + "\xe2\x82\xac";
  const Case cases[] = {
      {"names", channel(" Design ", "1", "general", "5"), "hi all", "hi all", "Design \xe2\x80\xa2 #general"},
      {"IDs only", channel("", "1234", "", "5678"), "hi all", "hi all", "1234 \xe2\x80\xa2 Channel 5678"},
      {"channel ID only", channel("", "", "", "42"), "hi all", "hi all", "Channel 42"},
      {"guild only", channel("Design", "", "", ""), "hi all", "hi all", "Design"},
      {"nothing", channel("", "", "", ""), "hi all", "hi all", ""},
      {"a direct message has no built subtitle", testing::dm("m", 1, "a\nb"), "a b", "a b", ""},
      {"an explicit subtitle wins", explicitSub, "hi", "hi", "From the team"},
      {"a split character is replaced in the event", testing::dm("m", 1, split),
       std::string(179, 'x') + "\xe2" + "...", std::string(179, 'x') + "\xef\xbf\xbd...", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.svc->UpdateFocusState(false);
    e.svc->HandleIncomingMessage(c.msg, User{1, "Ann", ""});
    auto toasts = e.desktop.payloads("chat:new-message");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(*toasts[0].get("message")->as_string(), c.previewJSON);
    EXPECT_EQ(*toasts[0].get("subtitle")->as_string(), c.subtitle);
    ASSERT_EQ(e.notifier.sent().size(), 1u);
    EXPECT_EQ(e.notifier.sent()[0].options.body, c.preview) << "the desktop's cut changes nothing more";
    EXPECT_EQ(e.notifier.sent()[0].options.subtitle, c.subtitle);
  }
}

// In the event, the toast's own message, subtitle and sound keys override extras with those names.
// The data map sent to the desktop takes the extras' values instead. In both, other extras such as
// scope and request_id join the map. A blank sender name becomes "New message", and the image URL
// is trimmed.
TEST(NotificationTexts, ExtrasJoinTheDataMapAndTheFourToastKeysWinInTheEvent) {
  Engine e;
  e.svc->UpdateFocusState(false);
  json::Value extras = json::Value::object(
      {{"message", "mine"}, {"subtitle", "mine"}, {"scope", "contact"}, {"request_id", 7}, {"detail", "@sam"}});
  const json::Value before = extras;
  ChatMessage m = testing::dm("contact-request:received:7", 42, "Sent you a contact request");
  ASSERT_FALSE(e.svc->DispatchRichNotification(m, User{42, " ", " https://a "}, extras));
  EXPECT_EQ(extras, before) << "the caller's extras are not changed";
  auto toasts = e.desktop.payloads("chat:new-message");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(*json::to_json(toasts[0]),
            R"({"channel_id":"","channel_name":"","chat_id":"42","detail":"@sam","guild_id":"","guild_name":"",)"
            R"("message":"Sent you a contact request","message_id":"contact-request:received:7","peer_id":42,)"
            R"("request_id":7,"scope":"contact","sender_id":42,"sender_image":"https://a","sender_name":"New message",)"
            R"("sound_played":true,"sound_reason":"played","subtitle":""})");
  ASSERT_EQ(e.notifier.sent().size(), 1u);
  const auto o = e.notifier.sent()[0].options;
  EXPECT_EQ(o.id, "dm:contact-request:received:7");
  EXPECT_EQ(o.title, "New message");
  EXPECT_EQ(o.data_json,
            R"({"channel_id":"","channel_name":"","chat_id":"42","detail":"@sam","guild_id":"","guild_name":"",)"
            R"("message":"mine","message_id":"contact-request:received:7","peer_id":42,"request_id":7,)"
            R"("scope":"contact","sender_id":42,"sender_image":"https://a","sender_name":"New message","subtitle":"mine"})");
}

// Surrounding blanks are trimmed and one leading minus is allowed. A lone "-" reads 0 without
// error; blank input is "empty". INT64_MIN parses exactly while INT64_MAX plus one is out of
// range.
TEST(NotificationTexts, ParseIntAcceptsOnlyDigitsAfterAnOptionalMinus) {
  struct Case {
    const char* in;
    const char* err;
    std::int64_t want;
  };
  const Case cases[] = {
      {" 42 ", "", 42},        {"-17", "", -17},        {"007", "", 7},      {"-", "", 0},
      {"", "empty", 0},        {" \t", "empty", 0},     {"+8", "non-digit", 0}, {"4x", "non-digit", 0},
      {"1e3", "non-digit", 0}, {"--1", "non-digit", 0}, {"9223372036854775808", "out of range", 0},
      {"-9223372036854775808", "", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::int64_t got = 0;
    Error err = parseInt(c.in, &got);
    EXPECT_EQ(err.message(), c.err);
    // The result is checked only when no error came back.
    if (!err) {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace tv::notifications
