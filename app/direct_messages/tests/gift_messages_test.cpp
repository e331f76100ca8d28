#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/direct_messages/gift_message_logging.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

json::Value parsed(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

std::vector<std::string> loggedFor(std::string_view frameText) {
  text::LogCapture log;
  logDesktopGiftMessages(kGiftStageNativeBridgeReceived, parsed(frameText));
  return log.lines();
}

std::string line(std::string_view kind, std::string_view gift, std::string_view message, std::string_view conv,
                 std::string_view event, std::string_view type, std::string_view status, std::string_view from,
                 std::string_view to, std::string_view target) {
  std::string s = "gift_message_client client=desktop stage=native_ws_bridge_received";
  s += " kind=" + std::string(kind) + " gift_id=" + std::string(gift) + " message_id=" + std::string(message);
  s += " conversation_id=" + std::string(conv) + " event_id=" + std::string(event);
  s += " event_type=" + std::string(type) + " gift_status=" + std::string(status);
  s += " from_user_id=" + std::string(from) + " to_user_id=" + std::string(to);
  s += " target_user_id=" + std::string(target);
  return s;
}

TEST(GiftMessageDiagnostics, LinesPerFrame) {
  struct Case {
    std::string name;
    std::string frame;
    std::vector<std::string> want;
  };
  const std::string walletMsg =
      R"({"uuid":"m-1","conversation_id_str":"77","content":{"kind":"wallet_gift","source":{"id":"g-1"},"status":"sent"}})";
  const std::vector<Case> cases = {
      {"data as an object",
       R"({"type":"DM_Message","event_id":"e-1","from":5,"to":"6","data":{"message":)" + walletMsg + "}}",
       {line("wallet_gift", "g-1", "m-1", "77", "e-1", "dm_message", "sent", "5", "6", "")}},
      {"data as the JSON text of that object",
       R"({"type":"DM_Message","event_id":"e-1","from":5,"to":"6","data":"{\"message\":)" +
           std::string(R"({\"uuid\":\"m-1\",\"conversation_id_str\":\"77\",\"content\":{\"kind\":\"wallet_gift\",\"source\":{\"id\":\"g-1\"},\"status\":\"sent\"}}})") +
           "\"}",
       {line("wallet_gift", "g-1", "m-1", "77", "e-1", "dm_message", "sent", "5", "6", "")}},
      {"one gift as the message and in data's messages gives one line",
       R"({"type":"chat_message","message":)" + walletMsg + R"(,"data":{"messages":[)" + walletMsg + "]}}",
       {line("wallet_gift", "g-1", "m-1", "77", "", "chat_message", "sent", "", "", "")}},
      {"message_type in mixed case counts",
       R"({"type":"chat_message","message":{"id":9,"message_type":"Subscription_GIFT","content":{"gift_id":"s-4"}}})",
       {line("subscription_gift", "s-4", "9", "", "", "chat_message", "", "", "", "")}},
      {"a kind that differs otherwise does not",
       R"({"type":"chat_message","message":{"id":9,"message_type":"subscription-gift","content":{"gift_id":"s-4"}}})",
       {}},
      {"the system card's kind replaces the content's own",
       R"({"message":{"id":1,"content":{"kind":"text","system_card":{"kind":"wallet_gift","gift_id":"w-2"}}}})",
       {line("wallet_gift", "w-2", "1", "", "", "", "", "", "", "")}},
      {"the candidate's own system card replaces both",
       R"({"message":{"id":1,"system_card":{"kind":"text"},"content":{"kind":"wallet_gift","gift_id":"w-2"}}})",
       {}},
      {"the snapshot's kind counts when nothing else has one",
       R"({"message":{"id":1,"snapshot":{"kind":"wallet_gift","gift_id":"w-3"},"content":{"body":"x"}}})",
       {line("wallet_gift", "w-3", "1", "", "", "", "", "", "", "")}},
      {"the snapshot's kind loses to the content's",
       R"({"message":{"id":1,"snapshot":{"kind":"wallet_gift"},"content":{"kind":"text"}}})",
       {}},
      {"\"<nil>\" and blanks are passed over",
       R"({"message":{"uuid":"<nil>","message_id":"  ","id":"m-3","content":{"kind":"wallet_gift","gift_id":" g-9 "}}})",
       {line("wallet_gift", "g-9", "m-3", "", "", "", "", "", "", "")}},
      {"no message identifier: logged, and one line per gift",
       R"({"messages":[{"content":{"kind":"wallet_gift","gift_id":"g-5"}},{"content":{"kind":"wallet_gift","gift_id":"g-5"}},{"content":{"kind":"wallet_gift","gift_id":"g-6"}}]})",
       {line("wallet_gift", "g-5", "", "", "", "", "", "", "", ""),
        line("wallet_gift", "g-6", "", "", "", "", "", "", "", "")}},
      {"every field from its later sources, numbers exact",
       R"({"data":{"type":"Gift","event_id":"e-7","from":9007199254740993,"to":12,"target_id":null,"conversation_id":4,"message":{"author_id":3,"content":{"kind":"subscription_gift","action_status":"claimed","status":"sent","metadata":{"gift_id":"m-g","receiver_user_id":"13"}}}}})",
       {line("subscription_gift", "m-g", "", "4", "e-7", "gift", "claimed", "9007199254740993", "12", "13")}},
      {"the frame itself as the gift message",
       R"({"type":"wallet_gift_event","message_type":"wallet_gift","uuid":"f-1","gift_id":"x"})",
       {line("wallet_gift", "", "f-1", "", "", "wallet_gift_event", "", "", "", "")}},
      {"content as JSON text after blanks, its system card's kind counting",
       R"({"message":{"id":1,"content":"  \n{\"kind\":\"text\",\"system_card\":{\"kind\":\"wallet_gift\",\"gift_id\":\"w-7\"}}"}})",
       {line("wallet_gift", "w-7", "1", "", "", "", "", "", "", "")}},
      {"a null kind in the later record hides the earlier one; message_type decides",
       R"({"message":{"id":1,"message_type":"wallet_gift","content":{"kind":"subscription_gift","system_card":{"kind":null}}}})",
       {line("wallet_gift", "", "1", "", "", "", "", "", "", "")}},
      {"plain message text as the content: no line",
       R"({"type":"chat_message","message":{"id":1,"content":"wallet_gift {\"kind\":\"wallet_gift\"}"}})", {}},
      {"no gift: no line", R"({"type":"chat_message","message":{"id":1,"content":{"kind":"text","body":"hi"}}})", {}},
      {"the message type alone beside plain text",
       R"({"message":{"id":1,"message_type":"wallet_gift","content":"thanks!"}})",
       {line("wallet_gift", "", "1", "", "", "", "", "", "", "")}},
      {"a snapshot as JSON text beside plain text",
       R"({"message":{"id":2,"snapshot":"{\"kind\":\"subscription_gift\",\"gift_id\":\"s-1\"}","content":"hi"}})",
       {line("subscription_gift", "s-1", "2", "", "", "", "", "", "", "")}},
      {"the candidate's system card alone, content null",
       R"({"message":{"id":3,"content":null,"system_card":{"kind":"wallet_gift","gift_id":"w-1"}}})",
       {line("wallet_gift", "w-1", "3", "", "", "", "", "", "", "")}},
      {"a null message type and plain text: no line",
       R"({"message":{"id":4,"message_type":null,"content":"wallet_gift","snapshot":"wallet_gift"}})", {}},
      {"not an object: no line", R"(["wallet_gift"])", {}},
      {"free text in an identifier's place is withheld",
       R"({"message":{"id":"hello there, my secret","content":{"kind":"wallet_gift","gift_id":{"note":"private words"},"status":"line\nbreak"}}})",
       {line("wallet_gift", "<withheld>", "<withheld>", "", "", "", "<withheld>", "", "", "")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggedFor(c.frame), c.want);
  }
}

TEST(GiftMessageDiagnostics, MessageTextNeverLogged) {
  const auto lines = loggedFor(
      R"({"type":"chat_message","message":{"id":"m","text":"PRIVATE-BODY","content":{"kind":"wallet_gift","gift_id":"g","body":"PRIVATE-BODY","note":"PRIVATE-BODY"}}})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("PRIVATE-BODY"), std::string::npos);
}

TEST(GiftMessageDiagnostics, RecordOfAValue) {
  struct Case {
    std::string name;
    std::optional<std::string> value;  // JSON text; nullopt: absent
    std::string want;                  // the object's member keys, comma-separated
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, ""},
      {"null", "null", ""},
      {"an object", R"({"a":1,"b":2})", "a,b"},
      {"a text holding an object", R"("{\"c\":1}")", "c"},
      {"a text holding a list", R"("[1]")", ""},
      {"a blank text", R"("  ")", ""},
      {"a text that does not parse", R"("{\"c\":")", ""},
      {"a text with trailing data", R"("{\"c\":1} {}")", ""},
      {"a number", "5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value v;
    if (c.value) v = parsed(*c.value);
    json::Value r = giftDiagnosticRecord(c.value ? &v : nullptr);
    ASSERT_TRUE(r.is_object());
    std::string keys;
    for (const auto& m : r.members()) keys += (keys.empty() ? "" : ",") + std::string(m.key());
    EXPECT_EQ(keys, c.want);
  }
}

}  // namespace
}  // namespace tv::app
