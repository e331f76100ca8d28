/*
 * Table-driven tests of the contact record's JSON read and write, the cache's single-thread
 * behaviour and its reset guard, and three helpers from the contact rows: contactErrorDetail,
 * extractContactRequestRows and validConversationID. Inputs go through parsed, which fails the
 * test on text that does not decode. Results are compared as written JSON text.
 */
#include "controllers/Auth/contacts.h"

#include <gtest/gtest.h>

#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/contact_rows.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::auth {
namespace {

json::Value parsed(std::string_view text) {
  json::Value v;
  // A decode error marks the test failed but still returns whatever v holds, so the case goes on.
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

std::string written(const json::Value& v) { return json::to_json(v).value(); }

// One contact read from the reply and written back to the front end.
TEST(ContactRecord, ReadsAndWritesByTheAccountIDRule) {
  // An empty out means the read must fail with exactly err; otherwise out need only appear
  // somewhere in the written contact, so each case checks only the keys it names.
  struct Case {
    const char* in;
    const char* out;  // "" when the read must fail
    const char* err = "";
  } cases[] = {
      {R"({"user_id":12})", R"("user_id":"12","user_id_str":"12")"},
      {R"({"user_id":"12"})", R"("user_id":"12","user_id_str":"12")"},
      {R"({"user_id_str":"12"})", R"("user_id":"12","user_id_str":"12")"},
      {R"({"user_id":12,"user_id_str":"12"})", R"("user_id":"12","user_id_str":"12")"},
      {R"({"user_id":12,"user_id_str":"13"})", "", "conflicting user ID representations"},
      {R"({"user_id":"012"})", "", "invalid user ID"},
      {R"({"user_id":-5})", "", "invalid user ID"},
      {R"({"user_id":1.5})", "", "invalid user ID"},
      {R"({"user_id":1e3})", "", "invalid user ID"},
      {R"({"user_id":" 12"})", "", "invalid user ID"},
      {R"({"user_id_str":12})", "", "invalid user ID"},
      {R"({"user_id":9223372036854775808})", "", "invalid user ID"},
      {R"({"user_id":0})", R"("user_id":"0")"},
      {R"({"user_id":"0"})", R"("user_id":"0")"},
      {R"({"user_id":null})", R"("user_id":"0")"},
      {R"({})", R"("user_id":"0")"},
      // id_str follows a positive id, else stays as received.
      {R"({"id":7,"id_str":"9"})", R"("id":7,"last_name":"","muted":false,"mute_until":null,"user_id":"0","id_str":"7")"},
      {R"({"id":0,"id_str":"9"})", R"("id":0,"last_name":"","muted":false,"mute_until":null,"user_id":"0","id_str":"9")"},
      {R"({"id":"7"})", "", "invalid JSON value for field \"id\""},
      {R"({"id":7.0})", "", "invalid JSON value for field \"id\""},
      {R"({"muted":"yes"})", "", "invalid JSON value for field \"muted\""},
      {R"({"user_state":1.5})", "", "invalid JSON value for field \"user_state\""},
      {R"({"mute_until":5})", "", "invalid JSON value for field \"mute_until\""},
      {R"([1])", "", "contact must be a JSON object"},
  };
  for (const Case& c : cases) {
    Contact got;
    Error err = ReadContact(parsed(c.in), got);
    if (std::string_view(c.out).empty()) {
      EXPECT_EQ(err.message(), c.err) << c.in;
      continue;
    }
    ASSERT_FALSE(err) << c.in << ": " << err.message();
    EXPECT_NE(written(payload_json(got)).find(c.out), std::string::npos) << c.in << " -> " << written(payload_json(got));
  }
}

TEST(ContactRecord, WritesEveryKeyInFieldOrder) {
  Contact c;
  // The keys arrive shuffled, with an unknown "extra". The written form follows field order, drops
  // "extra", and adds user_id_str "42" and id_str "3" because both IDs are positive.
  Error err = ReadContact(parsed(R"({"user_image":"i","first_name":"A","last_name":"B","verevir":"t","id":3,
      "contact_note":"n","muted":true,"mute_until":"2030-01-01T00:00:00Z","user_id":"42","user_state":2,"extra":1})"),
                          c);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(written(payload_json(c)),
            R"({"contact_note":"n","first_name":"A","verevir":"t","id":3,"last_name":"B","muted":true,)"
            R"("mute_until":"2030-01-01T00:00:00Z","user_id":"42","user_id_str":"42","id_str":"3","user_image":"i",)"
            R"("user_state":2})");
}

TEST(ContactRecord, OneBadContactFailsTheList) {
  std::optional<std::vector<Contact>> list;
  // The second item's bad user ID fails the whole list.
  EXPECT_EQ(ReadContactList(parsed(R"([{"user_id":1},{"user_id":"x"}])"), list).message(), "invalid user ID");
  EXPECT_FALSE(ReadContactList(parsed("null"), list));
  EXPECT_FALSE(list);
  EXPECT_FALSE(ReadContactList(parsed("[]"), list));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // An object is not a list, so this read returns an error.
  EXPECT_TRUE(ReadContactList(parsed("{}"), list));
}

Contact contact(std::int64_t userID, std::string first) {
  Contact c;
  c.UserID = userID;
  c.FirstName = std::move(first);
  return c;
}

TEST(ContactsCache, ReplaceFindUpsertRemoveReset) {
  ResetContacts();
  EXPECT_FALSE(FindCachedContact(5));
  // UserID 5 appears twice and "later" wins; UserID 0 is stored by a replacement, though an upsert
  // refuses it below.
  ReplaceCachedContacts(std::vector<Contact>{contact(5, "a"), contact(0, "none"), contact(5, "later")});
  EXPECT_EQ(FindCachedContact(5)->FirstName, "later");
  EXPECT_EQ(FindCachedContact(0)->FirstName, "none");

  // A found contact is a copy: later changes leave it alone.
  std::optional<Contact> held = FindCachedContact(5);
  // held was copied out, so this upsert leaves it at "later".
  UpsertCachedContact(contact(5, "changed"));
  EXPECT_EQ(held->FirstName, "later");
  EXPECT_EQ(FindCachedContact(5)->FirstName, "changed");

  // Both upserts are refused: 0 stays "none" from the list, and -1 is never stored.
  UpsertCachedContact(contact(0, "zero"));
  UpsertCachedContact(contact(-1, "negative"));
  EXPECT_EQ(FindCachedContact(0)->FirstName, "none");
  EXPECT_FALSE(FindCachedContact(-1));

  RemoveCachedContact(5);
  // Removing an ID that is absent does nothing.
  RemoveCachedContact(99);
  EXPECT_FALSE(FindCachedContact(5));

  // No list empties the cache, the UserID 0 entry included.
  ReplaceCachedContacts(std::nullopt);
  EXPECT_FALSE(FindCachedContact(0));
  ReplaceCachedContacts(std::vector<Contact>{contact(1, "x")});
  ResetContacts();
  EXPECT_FALSE(FindCachedContact(1));
}

// A reply that a reset overtook never lands in the cache.
TEST(ContactsCache, StoresOnlyWhenNoResetCameBetween) {
  ResetContacts();
  const std::uint64_t before = ContactsResetCount();
  EXPECT_TRUE(ReplaceCachedContactsIfUnreset(std::vector<Contact>{contact(1, "a")}, before));
  EXPECT_TRUE(UpsertCachedContactIfUnreset(contact(2, "b"), before));
  // This reset makes the reading in before stale, so both guarded stores below are refused and
  // store nothing.
  ResetContacts();
  EXPECT_FALSE(ReplaceCachedContactsIfUnreset(std::vector<Contact>{contact(1, "a")}, before));
  EXPECT_FALSE(UpsertCachedContactIfUnreset(contact(2, "b"), before));
  EXPECT_FALSE(FindCachedContact(1));
  EXPECT_FALSE(FindCachedContact(2));
  // A fresh reading is accepted again.
  EXPECT_TRUE(UpsertCachedContactIfUnreset(contact(2, "b"), ContactsResetCount()));
}

// Text is trimmed; empty, null, blank and "<nil>" values are skipped for the next key. Other
// non-string values are written as JSON with object keys sorted. A body with no usable key, or not
// one JSON value, comes back whole and trimmed.
TEST(ContactErrorDetail, TakesTheFirstUsableText) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"details":"  word  "})", "word"},
      {R"({"details":"","message":"m"})", "m"},
      {R"({"error":null,"message":"m"})", "m"},
      {R"({"error":42})", "42"},
      {R"({"error":"  ","message":"m"})", "m"},
      {R"({"error":"<nil>","detail":"d"})", "d"},
      {R"({"error":true})", "true"},
      {R"({"error":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"},
      {R"({"details":5})", "5"},
      {R"({"detail":"conflict"})", "conflict"},
      {R"({"other":"x"})", R"({"other":"x"})"},
      {"  plain text \n", "plain text"},
      {R"({"error":"a"} {"error":"b"})", R"({"error":"a"} {"error":"b"})"},
      {"[1,2]", "[1,2]"},
      {"null", "null"},
      {" \t\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contactErrorDetail(c.body), c.want) << c.body;
}

// A list keeps only its objects. In an object, the first present key of the set decides even when
// it holds no rows, so "message":"hi" or "response":null gives [] though "data" has rows. A wide
// number passes through as written.
TEST(ContactRequestRows, UnwrapsTheRowsOfAReply) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"([{"id":1},{"id":2}])", R"([{"id":1},{"id":2}])"},
      {R"([{"id":1},2,"x",null])", R"([{"id":1}])"},
      {R"({"data":{"requests":[{"id":123456789012345678901}]}})", R"([{"id":123456789012345678901}])"},
      {R"({"message":"hi","data":[{"id":1}]})", "[]"},
      {R"({"response":null,"data":[{"id":1}]})", "[]"},
      {R"({"contact_requests":[{"id":1}]})", R"([{"id":1}])"},
      {R"({"other":[{"id":1}]})", "[]"},
      {"null", "[]"},
      {"\"text\"", "[]"},
      {"7", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(extractContactRequestRows(parsed(c.body))), c.want) << c.body;
}

// Zero and negatives fail as not above 0; the int64 maximum passes and one past it fails.
TEST(ConversationID, SignedDecimalAboveZero) {
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {
      {"42", true},   {"+42", true}, {"0042", true}, {"9223372036854775807", true},
      {"0", false},   {"-1", false}, {"", false},    {"abc", false},
      {"4 2", false}, {"+", false},  {"++1", false}, {"9223372036854775808", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validConversationID(c.id), c.ok) << c.id;
}

}  // namespace
}  // namespace tv::auth
