// The desktop's notification service as the front end calls it: by name,
// with JSON arguments, through a bound-call table over the recording notifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_bindings.h"
#include "platform/bindings.h"
#include "platform/system/recording_notifier.h"

namespace tv::app {
namespace {

using platform::CallArgs;
using platform::CallResult;
using platform::RecordingNotifier;

// Registers the notification operations into a fresh table over a recording notifier. seal is
// expected to return no error, and calls then go through the sealed table.
struct BoundNotifier {
  RecordingNotifier notifier;
  platform::Bindings bindings;
  BoundNotifier() {
    registerNotificationServiceOperations(notifier, bindings);
    EXPECT_FALSE(bindings.seal());
  }
  // Operations are looked up as the service name, a dot and the short name. An unknown name fails
  // the test and returns a failure instead of dereferencing null.
  CallResult call(std::string_view name, CallArgs args) {
    const auto* entry = bindings.find_name(std::string(kNotificationServiceName) + "." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return CallResult::failure("no such operation");
    return entry->op(args);
  }
};

// Successful operations return their JSON result, "true" or "null", and leave one entry in the
// notifier's call log. An argument of the wrong shape is rejected with the same text and records
// nothing: a string for an object, no argument, a number for a title, an array for data, an object
// for actions, text for a flag, or a number for an id.
TEST(NotificationServiceBindings, EachOperationReachesTheNotifier) {
  const std::string wrongType = "argument 1 has the wrong type";
  struct Case {
    std::string op;
    CallArgs args;
    bool ok;
    std::string value;  // the JSON result, or the rejection's text
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"RequestNotificationAuthorization", {}, true, "true", {"request_authorization"}},
      {"CheckNotificationAuthorization", {}, true, "true", {"check_authorization"}},
      {"SendNotification", {R"({"id":"n1","title":"T","body":"B"})"}, true, "null", {"send:n1"}},
      {"SendNotificationWithActions", {R"({"id":"n2","categoryId":"reply"})"}, true, "null",
       {"send_with_actions:n2"}},
      {"RegisterNotificationCategory", {R"({"id":"reply"})"}, true, "null", {"register_category:reply"}},
      {"RemoveNotificationCategory", {R"("reply")"}, true, "null", {"remove_category:reply"}},
      {"RemoveAllPendingNotifications", {}, true, "null", {"remove_all_pending"}},
      {"RemovePendingNotification", {R"("n1")"}, true, "null", {"remove_pending:n1"}},
      {"RemoveAllDeliveredNotifications", {}, true, "null", {"remove_all_delivered"}},
      {"RemoveDeliveredNotification", {R"("n1")"}, true, "null", {"remove_delivered:n1"}},
      {"RemoveNotification", {R"("n1")"}, true, "null", {"remove:n1"}},
      // Arguments of the wrong shape never reach the notifier.
      {"SendNotification", {R"("n1")"}, false, wrongType, {}},
      {"SendNotification", {}, false, wrongType, {}},
      {"SendNotification", {R"({"id":"n1","title":7})"}, false, wrongType, {}},
      {"SendNotification", {R"({"id":"n1","data":[1]})"}, false, wrongType, {}},
      {"SendNotificationWithActions", {"not json"}, false, wrongType, {}},
      {"RegisterNotificationCategory", {R"({"id":"c","actions":{"id":"a"}})"}, false, wrongType, {}},
      {"RegisterNotificationCategory", {R"({"id":"c","actions":[{"id":"a","destructive":"yes"}]})"}, false,
       wrongType, {}},
      {"RegisterNotificationCategory", {R"({"id":"c","hasReplyField":1})"}, false, wrongType, {}},
      {"RemoveNotification", {"5"}, false, wrongType, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + (c.args.empty() ? "" : c.args[0]));
    // A fresh notifier for each case keeps each call log down to that case's own call.
    BoundNotifier b;
    CallResult r = b.call(c.op, c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(b.notifier.calls(), c.calls);
  }
}

TEST(NotificationServiceBindings, OptionsAndCategoriesArriveWhole) {
  BoundNotifier b;
  // Every option passes through unchanged, including the markup in the body.
  ASSERT_TRUE(b.call("SendNotification",
                     {R"({"id":"dm:9","title":"Ana","subtitle":"Design","body":"hi <b>there</b>","categoryId":"c1",)"
                      R"("data":{"scope":"dm","peer_id":42,"message_id":"9"},"sound":"ding","threadId":"t"})"})
                  .ok);
  ASSERT_TRUE(b.call("SendNotification", {R"({"id":"plain","data":{}})"}).ok);
  // Keys of the data map come back sorted, with message_id before scope, and an empty map is
  // stored as an empty string instead of {}.
  auto sent = b.notifier.sent();
  ASSERT_EQ(sent.size(), 2u);
  const auto& o = sent[0].options;
  EXPECT_EQ(o.id, "dm:9");
  EXPECT_EQ(o.title, "Ana");
  EXPECT_EQ(o.subtitle, "Design");
  EXPECT_EQ(o.body, "hi <b>there</b>");
  EXPECT_EQ(o.category_id, "c1");
  // The data map comes back in every response to the notification.
  EXPECT_EQ(o.data_json, R"({"message_id":"9","peer_id":42,"scope":"dm"})");
  EXPECT_EQ(sent[1].options.data_json, "");
  // A plain SendNotification leaves with_actions unset.
  EXPECT_FALSE(sent[0].with_actions);

  ASSERT_TRUE(b.call("RegisterNotificationCategory",
                     {R"({"id":"reply","actions":[{"id":"open","title":"Open"},{"id":"del","title":"Delete",)"
                      R"("destructive":true}],"hasReplyField":true,"replyPlaceholder":"Write…","replyButtonTitle":"Send"})"})
                  .ok);
  auto cat = b.notifier.category("reply");
  ASSERT_TRUE(cat.has_value());
  // Actions keep their order from the array.
  ASSERT_EQ(cat->actions.size(), 2u);
  EXPECT_EQ(cat->actions[0].id, "open");
  EXPECT_EQ(cat->actions[0].title, "Open");
  // An action without destructive reads as false.
  EXPECT_FALSE(cat->actions[0].destructive);
  EXPECT_TRUE(cat->actions[1].destructive);
  EXPECT_TRUE(cat->has_reply_field);
  EXPECT_EQ(cat->reply_placeholder, "Write…");
  EXPECT_EQ(cat->reply_button_title, "Send");
}

// A notifier error becomes the rejection text. A denied authorization is still a successful call,
// and its value is "false".
TEST(NotificationServiceBindings, NotifierFailuresRejectTheCall) {
  BoundNotifier b;
  b.notifier.fail_sends(Error("no notification server"));
  CallResult r = b.call("SendNotification", {R"({"id":"n1"})"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "no notification server");
  b.notifier.set_authorized(false);
  r = b.call("CheckNotificationAuthorization", {});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "false");
}

// Registered beside App and the updater, each operation once.
TEST(NotificationServiceBindings, ElevenOperationsUnderTheServiceName) {
  BoundNotifier b;
  auto names = b.bindings.names();
  // The eleven names match the eleven distinct operations exercised in the case table.
  EXPECT_EQ(names.size(), 11u);
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("NotificationService.")) << n;
}

}  // namespace
}  // namespace tv::app
