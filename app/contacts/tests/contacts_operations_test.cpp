// The contact operations as the front end calls them: by name through the
// bound-operation table, with JSON argument texts, against a loopback HTTPS
// service standing in for both the chat and the account service.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/tests/chat_app_fixture.h"
#include "controllers/Auth/contacts.h"
#include "internal/text/log.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::app {
namespace {

using tv::testing::RecordedRequest;
using tv::testing::reply;
using tv::testing::ScriptedResponse;

// The Authorization value every signed-in request must carry, built from the fixture's chat token.
const std::string kBearer = "Bearer " + std::string(testing::kChatToken);

// The contacts cache is process-wide, so it is emptied before and after each test; otherwise
// entries from one test would decide the cache checks of the next.
class ContactOperations : public testing::ChatAppFixture {
 protected:
  void SetUp() override {
    ChatAppFixture::SetUp();
    auth::ResetContacts();
  }
  void TearDown() override { auth::ResetContacts(); }

  // One call by bound name with its JSON argument texts, the reply to script for it, and the exact
  // request and result text expected.
  struct Case {
    const char* name;
    platform::CallArgs args;
    std::optional<ScriptedResponse> answer;  // none: nothing may be sent
    std::string method;
    std::string target;
    std::string result;
    std::optional<std::string> body{};  // the request body, when it matters
  };

  // Runs each case and checks what went out and what came back.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + (c.args.empty() ? "" : c.args[0]));
      // Counted before the reply is queued, so the checks below prove the call made exactly one
      // request, or none.
      const std::size_t before = server.request_count();
      if (c.answer) server.enqueue(*c.answer);
      platform::CallResult r = call(c.name, c.args);
      // ok only says the binding ran; a refusal or a failing service still comes back as a value
      // to compare.
      ASSERT_TRUE(r.ok) << r.value;
      EXPECT_EQ(r.value, c.result);
      // No scripted reply: the call must have been refused before anything was sent.
      if (!c.answer) {
        EXPECT_EQ(server.request_count(), before);
        continue;
      }
      ASSERT_EQ(server.request_count(), before + 1);
      // The last recorded request is the one this case made.
      const RecordedRequest req = server.requests().back();
      EXPECT_EQ(req.method, c.method);
      EXPECT_EQ(req.target, c.target);
      if (c.body) {
        EXPECT_EQ(req.body, *c.body);
      }
    }
  }

  // The status, error and response object the row operations answer with; envelope(204, "",
  // "true") gives {"status_code":204,"error":"","response":true}. The error text goes in
  // unescaped, so it must hold no quote.
  static std::string envelope(int status, std::string_view error, std::string_view response) {
    return R"({"status_code":)" + std::to_string(status) + R"(,"error":")" + std::string(error) +
           R"(","response":)" + std::string(response) + "}";
  }
};

// The empty contact as the front end receives it.
constexpr std::string_view kEmptyContact =
    R"({"contact_note":"","first_name":"","verevir":"","id":0,"last_name":"","muted":false,"mute_until":null,)"
    R"("user_id":"0","user_image":"","user_state":0})";

// Two entries for user 5, one with a numeric user_id and one with only user_id_str, to show both
// decode to the same user and the cache keeps the later.
constexpr std::string_view kTwoContacts =
    R"([{"user_id":5,"first_name":"Ann"},{"user_id_str":"5","first_name":"Bea","id":2}])";

TEST_F(ContactOperations, ContactListStatuses) {
  // The decoded form: user_id goes out as a string, id_str is added only where id is non-zero, and
  // every missing field takes its empty value.
  const std::string twoOut =
      R"([{"contact_note":"","first_name":"Ann","verevir":"","id":0,"last_name":"","muted":false,"mute_until":null,)"
      R"("user_id":"5","user_id_str":"5","user_image":"","user_state":0},{"contact_note":"","first_name":"Bea",)"
      R"("verevir":"","id":2,"last_name":"","muted":false,"mute_until":null,"user_id":"5","user_id_str":"5",)"
      R"("id_str":"2","user_image":"","user_state":0}])";
  run({
      {"GetContacts", {"null"}, reply(200, std::string(kTwoContacts)), "GET", "/api/v1/contacts", twoOut},
  });
  // Both reach the front end; the cache keeps the later one.
  ASSERT_TRUE(auth::FindCachedContact(5));
  EXPECT_EQ(auth::FindCachedContact(5)->FirstName, "Bea");

  // Failures answer null and leave the cache as it was.
  run({
      {"GetContacts", {"{}"}, reply(204), "GET", "/api/v1/contacts", "null"},
      {"GetContacts", {}, reply(200, " "), "GET", "/api/v1/contacts", "null"},
      {"GetContacts", {}, reply(200, "[] []"), "GET", "/api/v1/contacts", "null"},
      {"GetContacts", {}, reply(200, "[] x"), "GET", "/api/v1/contacts", "null"},
      {"GetContacts", {}, reply(200, R"([{"user_id":12,"user_id_str":"13"}])"), "GET", "/api/v1/contacts", "null"},
      {"GetContacts", {}, reply(403, R"({"error":"no"})"), "GET", "/api/v1/contacts", "null"},
  });
  // None of the six failures above touched the cache.
  EXPECT_EQ(auth::FindCachedContact(5)->FirstName, "Bea");

  // Every parameter pair goes into the query, empty values too, keys in order.
  run({{"GetContacts", {R"({"b":"","a":"1 2"})"}, reply(200, "[]"), "GET", "/api/v1/contacts?a=1+2&b=", "[]"}});
  // An empty list replaces the whole cache, so user 5 is gone.
  EXPECT_FALSE(auth::FindCachedContact(5));

  // A null list answers null yet empties the cache too.
  run({{"GetContacts", {}, reply(200, std::string(kTwoContacts)), "GET", "/api/v1/contacts", twoOut}});
  run({{"GetContacts", {}, reply(200, "null"), "GET", "/api/v1/contacts", "null"}});
  EXPECT_FALSE(auth::FindCachedContact(5));

  // The last request of the test still carries all three headers.
  const RecordedRequest req = server.requests().back();
  EXPECT_EQ(req.header("Authorization"), kBearer);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");
}

TEST_F(ContactOperations, SignedOutListSendsAnEmptyBearerAndLeavesTheCache) {
  auth::UpsertCachedContact([] {
    auth::Contact c;
    c.UserID = 9;
    return c;
  }());
  // An empty token stands for a signed-out session.
  setToken("");
  run({{"GetContacts", {}, reply(200, R"([{"user_id":1}])"), "GET", "/api/v1/contacts",
        R"([{"contact_note":"","first_name":"","verevir":"","id":0,"last_name":"","muted":false,"mute_until":null,)"
        R"("user_id":"1","user_id_str":"1","user_image":"","user_state":0}])"}});
  // "Bearer " on the wire; a server reads a field value without its
  // trailing blank.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer");
  // With an empty token the reply is answered but not stored: the old entry stays and the new one
  // never arrives.
  EXPECT_TRUE(auth::FindCachedContact(9));
  EXPECT_FALSE(auth::FindCachedContact(1));
}

TEST_F(ContactOperations, RemoveContact) {
  auth::ReplaceCachedContacts(std::vector<auth::Contact>{[] {
    auth::Contact c;
    c.UserID = 12;
    return c;
  }()});
  // Malformed IDs are refused with 400 and no request; the service's 404 and 500 come back in the
  // envelope, with a status-based message when the body has none.
  run({
      {"RemoveContact", {R"("0")"}, std::nullopt, "", "", envelope(400, "invalid user ID", "false")},
      {"RemoveContact", {R"("012")"}, std::nullopt, "", "", envelope(400, "invalid user ID", "false")},
      {"RemoveContact", {R"(" 12")"}, std::nullopt, "", "", envelope(400, "invalid user ID", "false")},
      {"RemoveContact", {R"("")"}, std::nullopt, "", "", envelope(400, "invalid user ID", "false")},
      {"RemoveContact", {R"("12")"}, reply(404, R"({"error":"not found"})"), "DELETE", "/api/v1/contacts/12",
       envelope(404, "not found", "false")},
      {"RemoveContact", {R"("12")"}, reply(500), "DELETE", "/api/v1/contacts/12",
       envelope(500, "remove contact failed: status 500", "false")},
  });
  // Failed removals leave the entry cached.
  EXPECT_TRUE(auth::FindCachedContact(12));
  run({{"RemoveContact", {R"("12")"}, reply(204), "DELETE", "/api/v1/contacts/12", envelope(204, "", "true")}});
  // Only the accepted removal drops it.
  EXPECT_FALSE(auth::FindCachedContact(12));
}

TEST_F(ContactOperations, ContactRequests) {
  // Per these cases: 204 or a blank body is an empty list, data.requests is unwrapped, an ID above
  // 64 bits passes through unchanged, non-object entries are dropped, the error text comes from
  // message or detail, and Accept, Decline and Cancel send their IDs ("0", "-3") unchecked.
  run({
      {"GetPendingContactRequests", {}, reply(204), "GET", "/api/v1/contact/requests/pending", envelope(204, "", "[]")},
      {"GetPendingContactRequests", {}, reply(200, " \n"), "GET", "/api/v1/contact/requests/pending",
       envelope(200, "", "[]")},
      {"GetPendingContactRequests", {}, reply(200, R"({"data":{"requests":[{"id":12345678901234567890}]}})"), "GET",
       "/api/v1/contact/requests/pending", envelope(200, "", R"([{"id":12345678901234567890}])")},
      {"GetPendingContactRequests", {}, reply(200, "[{}] [{}]"), "GET", "/api/v1/contact/requests/pending",
       envelope(200, "unexpected trailing JSON", "[]")},
      {"GetSentContactRequests", {}, reply(200, R"([{"a":1},2])"), "GET",
       "/api/v1/contact/requests/sent?status=pending", envelope(200, "", R"([{"a":1}])")},
      {"GetReceivedContactRequests", {}, reply(503, R"({"message":"later"})"), "GET",
       "/api/v1/contact/requests/received", envelope(503, "later", "[]")},
      {"SendContactRequest", {R"("12")"}, reply(201), "POST", "/api/v1/contact/request/12/", envelope(201, "", "true")},
      {"SendContactRequest", {R"("12")"}, reply(409, R"({"detail":"already sent"})"), "POST",
       "/api/v1/contact/request/12/", envelope(409, "already sent", "false")},
      {"SendContactRequest", {R"("12")"}, reply(400), "POST", "/api/v1/contact/request/12/",
       envelope(400, "send contact request failed: status 400", "false")},
      {"SendContactRequest", {R"("012")"}, std::nullopt, "", "", envelope(400, "invalid user ID", "false")},
      {"SendContactRequest", {R"(" 12")"}, std::nullopt, "", "", envelope(400, "invalid user ID", "false")},
      {"AcceptContactRequest", {"0"}, reply(204), "PUT", "/api/v1/contact/request/0/accept", envelope(204, "", "true")},
      {"DeclineContactRequest", {"7"}, reply(200, "not json"), "DELETE", "/api/v1/contact/request/7/decline",
       envelope(200, "", "true")},
      {"CancelContactRequest", {"-3"}, reply(500), "DELETE", "/api/v1/contact/request/-3/cancel",
       envelope(500, "contact request update failed: status 500", "false")},
      // Last: a 401 to a GET makes the shared client try a refresh, which
      // ends this session (there is no refresh token).
      {"GetPendingContactRequests", {}, reply(401), "GET", "/api/v1/contact/requests/pending",
       envelope(401, "get pending contact requests: status 401", "[]")},
  });
  // The send carries no Content-Type; the others carry all three headers.
  const std::vector<RecordedRequest> reqs = server.requests();
  // The POST of SendContactRequest is the only request without a Content-Type header.
  for (const RecordedRequest& r : reqs) {
    EXPECT_EQ(r.header("Authorization"), kBearer) << r.target;
    EXPECT_EQ(r.header("Accept"), "application/json") << r.target;
    EXPECT_EQ(r.header("Content-Type").has_value(), r.method != "POST") << r.target;
  }
}

TEST_F(ContactOperations, ConversationRequests) {
  const std::string badID = envelope(400, "invalid conversation id", "{}");
  // Blank direction and status are left out of the query and others trimmed; 204 and a non-array
  // body are errors, while a blank body is an empty list and "null" passes through as null.
  run({
      {"GetConversationRequests", {R"("")", R"("  ")"}, reply(200, "[]"), "GET", "/api/v1/conversation-requests",
       envelope(200, "", "[]")},
      {"GetConversationRequests", {R"(" in ")", R"("pending")"}, reply(200, R"([{"id":1}])"), "GET",
       "/api/v1/conversation-requests?direction=in&status=pending", envelope(200, "", R"([{"id":1}])")},
      {"GetConversationRequests", {}, reply(204), "GET", "/api/v1/conversation-requests",
       envelope(204, "list conversation requests failed", "[]")},
      {"GetConversationRequests", {}, reply(200, "  "), "GET", "/api/v1/conversation-requests", envelope(200, "", "[]")},
      {"GetConversationRequests", {}, reply(200, "null"), "GET", "/api/v1/conversation-requests",
       envelope(200, "", "null")},
      {"GetConversationRequests", {}, reply(200, "{}"), "GET", "/api/v1/conversation-requests",
       envelope(200, "conversation request list must be a JSON array", "[]")},
      {"AcceptConversationRequest", {R"(" 42 ")"}, reply(200, R"({"id":42})"), "PUT",
       "/api/v1/conversation-requests/42/accept", envelope(200, "", R"({"id":42})")},
      {"DeclineConversationRequest", {R"("+42")"}, reply(204), "PUT", "/api/v1/conversation-requests/+42/decline",
       envelope(204, "", "{}")},
      {"BlockConversationRequest", {R"("0042")"}, reply(200, " "), "PUT", "/api/v1/conversation-requests/0042/block",
       envelope(200, "", "{}")},
      {"RemoveConversationRequest", {R"("7")"}, reply(200, "[1]"), "DELETE", "/api/v1/conversation-requests/7",
       envelope(200, "conversation request reply must be a JSON object", "{}")},
      {"AcceptConversationRequest", {R"("0")"}, std::nullopt, "", "", badID},
      {"DeclineConversationRequest", {R"("-1")"}, std::nullopt, "", "", badID},
      {"BlockConversationRequest", {R"("abc")"}, std::nullopt, "", "", badID},
      {"RemoveConversationRequest", {R"("  ")"}, std::nullopt, "", "", badID},
      {"RemoveConversationRequest", {R"("99999999999999999999")"}, std::nullopt, "", "", badID},
      {"CreateConversationRequest", {R"("12")", R"("  ")", R"(" hi ")"}, reply(201, R"({"id":"c1"})"), "POST",
       "/api/v1/conversation-requests", envelope(201, "", R"({"id":"c1"})"),
       R"({"content":"hi","receiver_user_id":12,"source_guild_id":""})"},
      {"CreateConversationRequest", {R"("x")", R"("")", R"("")"}, std::nullopt, "", "",
       envelope(400, "invalid user ID", "null")},
      {"UpdateDMNotificationPreference", {R"("5")", "true", R"("  ")"}, reply(200, "{}"), "PUT",
       "/api/v1/dm-preferences/5", envelope(200, "", "{}"), R"({"mute_until":null,"muted":true,"peer_user_id":5})"},
      {"UpdateDMNotificationPreference", {R"("5")", "false", R"(" 2030-01-01T00:00:00Z ")"}, reply(500), "PUT",
       "/api/v1/dm-preferences/5", envelope(500, "update conversation request failed", "{}"),
       R"({"mute_until":"2030-01-01T00:00:00Z","muted":false,"peer_user_id":5})"},
      {"UpdateDMNotificationPreference", {R"("05")", "true", R"("")"}, std::nullopt, "", "",
       envelope(400, "invalid user ID", "null")},
  });
  // Unlike the contact requests, every request here, the POST included, carries a Content-Type.
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.target;
  }
}

TEST_F(ContactOperations, LookupByTag) {
  const std::string found42 =
      R"([{"contact_note":"","first_name":"","verevir":"","id":42,"last_name":"","muted":false,"mute_until":null,)"
      R"("user_id":"42","id_str":"42","user_image":"","user_state":0},"User found"])";
  const std::string tagOnly =
      R"({"contact_note":"","first_name":"","verevir":"tag","id":0,"last_name":"","muted":false,"mute_until":null,)"
      R"("user_id":"0","user_image":"","user_state":0})";
  // The tag is trimmed, "." and ".." are refused as path segments, and "/" and " " are
  // percent-escaped into one segment; the error text falls back to the status when the body names
  // none.
  run({
      {"LookupUserByVerevir", {R"("  ")"}, std::nullopt, "", "", R"([null,"Verevir is required"])"},
      {"LookupUserByVerevir", {R"(" .. ")"}, std::nullopt, "", "", R"([null,"path segment \"..\" not allowed"])"},
      {"LookupUserByVerevir", {R"(".")"}, std::nullopt, "", "", R"([null,"path segment \".\" not allowed"])"},
      {"LookupUserByVerevir", {R"(" a/b c ")"}, reply(200, R"({"id":42})"), "GET", "/v1/user/verevir/a%2Fb%20c",
       found42},
      {"LookupUserByVerevir", {R"("tag")"}, reply(200, R"({"verevir":"tag"})"), "GET", "/v1/user/verevir/tag",
       "[" + tagOnly + R"(,"User found"])"},
      {"LookupUserByVerevir", {R"("tag")"}, reply(200, "{}"), "GET", "/v1/user/verevir/tag",
       R"([null,"User not found"])"},
      {"LookupUserByVerevir", {R"("tag")"}, reply(200, " "), "GET", "/v1/user/verevir/tag",
       R"([null,"empty user response"])"},
      {"LookupUserByVerevir", {R"("tag")"}, reply(200, "[1]"), "GET", "/v1/user/verevir/tag",
       R"([null,"failed to decode user: contact must be a JSON object"])"},
      {"LookupUserByVerevir", {R"("tag")"}, reply(200, "{} {}"), "GET", "/v1/user/verevir/tag",
       R"([null,"failed to decode user: unexpected trailing JSON"])"},
      {"LookupUserByVerevir", {R"("tag")"}, reply(404), "GET", "/v1/user/verevir/tag",
       R"([null,"user lookup failed: status 404"])"},
      {"LookupUserByVerevir", {R"("tag")"}, reply(403, R"({"details":"hidden"})"), "GET", "/v1/user/verevir/tag",
       R"([null,"hidden"])"},
  });
  // The account-service lookup carries the same bearer as the chat service.
  EXPECT_EQ(server.requests().back().header("Authorization"), kBearer);
}

TEST_F(ContactOperations, LookupThenContactRequest) {
  struct Case {
    std::string lookup;
    std::optional<ScriptedResponse> follow;  // none: no contact request
    std::string followTarget;
    std::string result;
  } cases[] = {
      {R"({"id":7,"user_id":9})", reply(201), "/api/v1/contact/request/7", "Success: Friend request sent!"},
      {R"({"id":0,"user_id":9})", reply(204), "/api/v1/contact/request/9", "Success: Friend request sent!"},
      {R"({"verevir":"tag"})", std::nullopt, "", "user id is missing"},
      {R"({"id":7})", reply(409, R"({"detail":"already contacts"})"), "/api/v1/contact/request/7",
       "already contacts"},
      {R"({"id":7})", reply(500), "/api/v1/contact/request/7", "request failed with status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookup);
    const std::size_t before = server.request_count();
    server.enqueue(reply(200, c.lookup));
    if (c.follow) server.enqueue(*c.follow);
    platform::CallResult r = call("GetUserByVerevir", {R"("tag")"});
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.value.find("\"" + c.result + "\"]"), std::string::npos) << r.value;
    // Every found contact stays the first element, even when the request that follows it fails.
    EXPECT_EQ(r.value.rfind("[{", 0), 0u) << r.value;  // the contact comes back with the text
    ASSERT_EQ(server.request_count(), before + (c.follow ? 2 : 1));
    if (c.follow) {
      const RecordedRequest req = server.requests().back();
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.target, c.followTarget);
      EXPECT_EQ(req.header("Authorization"), kBearer);
    }
  }
  // A failed lookup makes no contact request.
  server.enqueue(reply(404));
  const std::size_t before = server.request_count();
  // A failed lookup answers a null contact and makes only the lookup request.
  EXPECT_EQ(call("GetUserByVerevir", {R"("tag")"}).value, R"([null,"user lookup failed: status 404"])");
  EXPECT_EQ(server.request_count(), before + 1);
}

TEST_F(ContactOperations, AddContactByUUID) {
  const std::string zeroContact =
      R"({"contact_note":"","first_name":"Z","verevir":"","id":0,"last_name":"","muted":false,"mute_until":null,)"
      R"("user_id":"0","user_image":"","user_state":0})";
  // Blank text or a link without an ID is refused with the empty contact; a reply without a user
  // ID still answers, an empty 200 fails to decode, and 204 counts as a failure for this row.
  run({
      {"AddContactByTromUUID", {R"("  ")"}, std::nullopt, "", "", envelope(400, "trom_uuid is required", kEmptyContact)},
      {"AddContactByTromUUID", {R"("https://x.example/v/")"}, std::nullopt, "", "",
       envelope(400, "trom_uuid is required", kEmptyContact)},
      {"AddContactByTromUUID", {R"(" https://x.example/v/abc-1/?a=1#f ")"}, reply(201, R"({"first_name":"Z"})"),
       "POST", "/api/v1/contacts/by-trom-uuid/", envelope(201, "", zeroContact), R"({"trom_uuid":"abc-1"})"},
      {"AddContactByTromUUID", {R"("abc-2")"}, reply(200), "POST", "/api/v1/contacts/by-trom-uuid/",
       envelope(200, "unexpected end of JSON input", kEmptyContact)},
      {"AddContactByTromUUID", {R"("abc-2")"}, reply(204), "POST", "/api/v1/contacts/by-trom-uuid/",
       envelope(204, "add contact failed: status 204", kEmptyContact)},
  });
  // The contact without a user ID is not found in the cache.
  EXPECT_FALSE(auth::FindCachedContact(0));
  // A user_id given as a string is decoded and stored under 77.
  server.enqueue(reply(200, R"({"user_id":"77","first_name":"N"})"));
  platform::CallResult r = call("AddContactByTromUUID", {R"("abc-3")"});
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.value.find(R"("user_id":"77")"), std::string::npos) << r.value;
  ASSERT_TRUE(auth::FindCachedContact(77));
  EXPECT_EQ(auth::FindCachedContact(77)->FirstName, "N");
  EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
}

// The front end sees what a refusing service said; the log never does.
TEST_F(ContactOperations, RefusedBodiesNeverReachTheLog) {
  // An arbitrary text to search for, in the results and then in the log.
  const std::string marker = "MARKER-7f3a";
  const std::string body = R"({"error":")" + marker + R"("})";
  struct Case {
    const char* name;
    platform::CallArgs args;
  } cases[] = {
      {"RemoveContact", {R"("12")"}},
      {"GetPendingContactRequests", {}},
      {"SendContactRequest", {R"("12")"}},
      {"AcceptConversationRequest", {R"("4")"}},
      {"GetConversationRequests", {}},
      {"AddContactByTromUUID", {R"("abc")"}},
  };
  text::LogCapture log;
  // Each operation gets the same 409 body, and each result must carry the marker back.
  for (const Case& c : cases) {
    server.enqueue(reply(409, body));
    platform::CallResult r = call(c.name, c.args);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_NE(r.value.find(marker), std::string::npos) << c.name << ": " << r.value;
  }
  EXPECT_FALSE(log.contains(marker));
  // The log keeps only the status-based texts and the operation names.
  EXPECT_TRUE(log.contains("remove contact failed: status 409"));
  EXPECT_TRUE(log.contains("conversation_request operation=accept status=error"));
  EXPECT_TRUE(log.contains("add_contact_by_trom_uuid status=error err=add contact failed: status 409"));
}

// A refused reply is read no further than 64 KiB, however long it is.
TEST_F(ContactOperations, RefusedBodiesAreReadThroughTheErrorCap) {
  // A one-MiB refusal body.
  server.enqueue(reply(409, std::string(1 << 20, 'x')));
  platform::CallResult r = call("RemoveContact", {R"("12")"});
  ASSERT_TRUE(r.ok);
  // The error keeps exactly 65536 bytes followed by its closing quote, and nothing longer appears.
  EXPECT_NE(r.value.find(std::string(65536, 'x') + "\""), std::string::npos);
  EXPECT_EQ(r.value.find(std::string(65537, 'x')), std::string::npos);
}

TEST_F(ContactOperations, ContactsPrintLogsOnlyIDs) {
  text::LogCapture log;
  // The reply carries a name and a note that must not reach the log.
  server.enqueue(reply(200, R"([{"id":3,"user_id":4,"first_name":"Secretname","contact_note":"private"}])"));
  call("GetContacts", {});
  EXPECT_TRUE(log.contains("Contacts print id=3 user_id=4"));
  EXPECT_FALSE(log.contains("Secretname"));
  EXPECT_FALSE(log.contains("private"));
}

// The contact calls wait in the chat service's lane, the tag lookups in the
// account service's, where they begin.
TEST_F(ContactOperations, EachOperationRunsOnItsServicesLane) {
  for (const char* op : {"GetContacts", "RemoveContact", "AddContactByTromUUID", "GetPendingContactRequests",
                         "SendContactRequest", "GetConversationRequests", "AcceptConversationRequest",
                         "UpdateDMNotificationPreference"}) {
    // Each operation is bound under "App." with the lane it waits in.
    const auto* entry = bindings.find_name("App." + std::string(op));
    ASSERT_NE(entry, nullptr) << op;
    EXPECT_EQ(entry->lane, "chat") << op;
  }
  for (const char* op : {"LookupUserByVerevir", "GetUserByVerevir"}) {
    EXPECT_EQ(bindings.find_name("App." + std::string(op))->lane, "account") << op;
  }
}

}  // namespace
}  // namespace tv::app
