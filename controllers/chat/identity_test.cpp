#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "controllers/chat/identity.h"
#include "tests/support/json_expect.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace tv::chat {
namespace {

using tv::testing::expectSubset;
using tv::testing::parsed;
using tv::testing::written;

TEST(ChatRecords, ContactMessageReading) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string want;  // subset of the written record; ignored when reading fails
  };
  const std::vector<Case> cases = {
      {"sender as number", R"({"id":7,"created_by_id":12,"content":"hi"})", true,
       R"({"id":7,"created_by_id":"12","content":"hi"})"},
      {"sender as text", R"({"created_by_id":"12"})", true, R"({"created_by_id":"12"})"},
      {"sender by twin only", R"({"created_by_id_str":"13"})", true, R"({"created_by_id":"13"})"},
      {"agreeing twin", R"({"created_by_id":13,"created_by_id_str":"13"})", true, R"({"created_by_id":"13"})"},
      {"conflicting twin", R"({"created_by_id":12,"created_by_id_str":"13"})", false, ""},
      {"sender not an ID", R"({"created_by_id":"abc"})", false, ""},
      {"sender null reads as 0", R"({"created_by_id":null,"id":1})", true, R"({"created_by_id":"0","id":1})"},
      {"keys match without case", R"({"Content":"x","UUID":"u"})", true, R"({"content":"x","uuid":"u"})"},
      {"media absent is null", R"({})", true, R"({"media":null})"},
      {"media empty stays a list", R"({"media":[]})", true, R"({"media":[]})"},
      {"media sender is a quoted ID", R"({"media":[{"id":2,"created_by_id":9,"url":"u"}]})", true,
       R"({"media":[{"id":2,"url":"u","created_by_id":"9","deleted_at":"0001-01-01T00:00:00Z"}]})"},
      {"media sender disagreeing with its twin", R"({"media":[{"created_by_id":9,"created_by_id_str":"8"}]})", false,
       ""},
      {"times kept with their offset", R"({"created_at":"2026-01-02T03:04:05.5+01:00"})", true,
       R"({"created_at":"2026-01-02T03:04:05.5+01:00","deleted_at":"0001-01-01T00:00:00Z"})"},
      {"optional lists written when set",
       R"({"attachment_ids":[1,2],"attachments":[{"a":1}],"drive_ref_ids":["d"],"drive_refs":[{"b":2}],"reactions":[{"reaction_key":"+1","count":3,"reacted_by_me":true}]})",
       true,
       R"({"attachment_ids":[1,2],"attachments":[{"a":1}],"drive_ref_ids":["d"],"drive_refs":[{"b":2}],"reactions":[{"reaction_key":"+1","count":3,"reacted_by_me":true}]})"},
      {"id beyond 64 bits is not read but the rest is", R"({"id":18446744073709551616,"content":"c"})", false, ""},
      {"not an object", R"([1])", false, ""},
      {"null is the empty record", R"(null)", true, R"({"id":0,"created_by_id":"0","content":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContactMessage m;
    Error err = DecodeContactMessage(c.text, m);
    EXPECT_EQ(!err, c.ok) << (err ? err.message() : "");
    if (c.ok) expectSubset(parsed(c.want), ToJSON(m));
  }

  // A wrong kind leaves its field empty while the others are read.
  ContactMessage m;
  EXPECT_TRUE(DecodeContactMessage(R"({"status":"sent","content":"c","uuid":"u"})", m));
  EXPECT_EQ(m.Status, 0);
  EXPECT_EQ(m.Content, "c");
  EXPECT_EQ(m.Uuid, "u");
}

TEST(ChatRecords, ContactMessageWritingOrderAndOmissions) {
  ContactMessage m;
  m.Id = 1;
  m.CreatedById = 5;
  EXPECT_EQ(written(ToJSON(m)),
            R"({"id":1,"created_by_id":"5","contact_id":0,"uuid":"","content":"","content_type":"","is_deleted":false,)"
            R"("status":0,"reply_to_id":"","deleted_at":"0001-01-01T00:00:00Z","received_at":"0001-01-01T00:00:00Z",)"
            R"("media":null,"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
}

// Every message, and every field, comes out as the table writes them one by
// one.
TEST(ChatRecords, ContactMessageWrittenAsTheTableWritesIt) {
  using Change = void (*)(ContactMessage&);
  const std::vector<std::pair<std::string, Change>> cases = {
      {"empty", [](ContactMessage&) {}},
      {"id", [](ContactMessage& m) { m.Id = 18446744073709551615u; }},
      {"sender", [](ContactMessage& m) { m.CreatedById = 412345678901234567; }},
      {"negative sender", [](ContactMessage& m) { m.CreatedById = -5; }},
      {"lowest sender", [](ContactMessage& m) { m.CreatedById = INT64_MIN; }},
      {"contact", [](ContactMessage& m) { m.ContactId = -1; }},
      {"texts", [](ContactMessage& m) {
         m.Uuid = "5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80";
         m.Content = "Grüße \"quoted\" \n line, and a long enough text to be kept apart";
         m.ContentType = "text";
         m.ReplyToID = "r";
       }},
      {"texts to escape", [](ContactMessage& m) {
         m.Uuid = "<script>&amp;</script>";
         m.Content = "tab\tquote\"backslash\\ bell\x07 \u2028\u2029 invalid \xff\xc3( end";
         m.ContentType = "\x01";
         m.ReplyToID = "ü";
       }},
      {"short texts with a byte to escape last", [](ContactMessage& m) {
         m.Uuid = "fifteen bytes <";
         m.Content = "ok&";
         m.ContentType = "text>";
         m.ReplyToID = "r\\";
       }},
      {"short texts with bytes to escape past their end", [](ContactMessage& m) {
         // What a string held before stays in its room past its end.
         m.Uuid = "a\"";
         m.Uuid.resize(1);
         m.Content = "ok\x01<&>\\\"\xff";
         m.Content.resize(2);
         m.ContentType = std::string(100, '<');
         m.ContentType.assign("text");
         m.ReplyToID = "\xc3\xbc";
       }},
      {"long texts with a byte to escape past their first block", [](ContactMessage& m) {
         m.Uuid = "5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e8\"";
         m.Content = "a text long enough to be copied in blocks, ending in \u00e9";
         m.ContentType = "sixteen plain by\x1f";
         m.ReplyToID = "an invalid byte at the very end \xff";
       }},
      {"deleted with status", [](ContactMessage& m) {
         m.IsDeleted = true;
         m.Status = 3;
       }},
      {"times", [](ContactMessage& m) {
         m.CreatedAt = {1797261667, 118000000, 0};
         m.UpdatedAt = {1797261667, 0, 3600};
         m.DeletedAt = {encoding::kZeroTimeUnixSeconds, 0, 60};
         m.ReceivedAt = {encoding::kZeroTimeUnixSeconds, 1, 0};
       }},
      {"time beyond the year 9999", [](ContactMessage& m) { m.CreatedAt = {253402300800, 0, 0}; }},
      {"media empty", [](ContactMessage& m) { m.Media.emplace(); }},
      {"media", [](ContactMessage& m) {
         ContactMedia item;
         item.Id = 2;
         item.URL = "u";
         m.Media = std::vector<ContactMedia>{item};
       }},
      {"attachment IDs", [](ContactMessage& m) { m.AttachmentIDs = {1, 2}; }},
      {"attachments", [](ContactMessage& m) { m.Attachments = {json::Value::object({{"a", 1}})}; }},
      {"drive reference IDs", [](ContactMessage& m) { m.DriveRefIDs = {"d"}; }},
      {"drive references", [](ContactMessage& m) { m.DriveRefs = {json::Value::object()}; }},
      {"reactions", [](ContactMessage& m) { m.Reactions = {ReactionSummary{"+1", 3, true}}; }},
      {"everything", [](ContactMessage& m) {
         m.Id = 9;
         m.CreatedById = 7;
         m.Uuid = "u";
         m.Content = "c";
         m.CreatedAt = {1797261667, 5, -7200};
         m.Media.emplace();
         m.Reactions = {ReactionSummary{"x", 1, false}};
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    ContactMessage m;
    change(m);
    const json::Value fast = ToJSON(m);
    EXPECT_TRUE(fast.is_record());
    EXPECT_EQ(written(fast), written(json::to_value(m)));
    // Its text, after what the text held.
    std::string text = "[";
    ASSERT_FALSE(json::encode(ToJSON(m), text));
    EXPECT_EQ(text, "[" + written(json::to_value(m)));
  }

  // A message that cannot be written leaves the text as it was.
  ContactMessage unwritable;
  unwritable.Attachments = {json::Value::object({{"n", std::numeric_limits<double>::quiet_NaN()}})};
  std::string text = "[";
  EXPECT_TRUE(json::encode(ToJSON(unwritable), text));
  EXPECT_EQ(text, "[");
}

// Whatever the object holds, a message reads as the table reads it.
TEST(ChatRecords, ContactMessageReadAsTheTableReadsIt) {
  const std::vector<std::string> texts = {
      R"({"uuid":"5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80","content":"Are we on?","content_type":"text","created_at":"2026-12-14T16:21:07.118Z","created_by_id":"412345678901234567","reply_to_id":null,"attachment_ids":[]})",
      R"({"id":7,"created_by_id":12,"contact_id":-3,"is_deleted":true,"status":2,"deleted_at":"2026-01-02T03:04:05+01:00","received_at":"2026-01-02T03:04:05.000000001Z","updated_at":"0001-01-01T00:00:00Z"})",
      R"({"created_by_id_str":"13"})",
      R"({"created_by_id":13,"created_by_id_str":"13"})",
      R"({"created_by_id":12,"created_by_id_str":"13","content":"c"})",
      R"({"created_by_id":"abc","content":"c"})",
      R"({"created_by_id":"9223372036854775808"})",
      R"({"created_by_id":-4})",
      R"({"created_by_id":0,"id":0})",
      R"({"created_by_id":null,"created_by_id_str":null})",
      R"({"Created_By_Id":5,"content":"lower"})",
      R"({"Content":"x","UUID":"u","content_type":"t"})",
      R"({"content":"exact","Content":"folded"})",
      R"({"ſtatus":3,"content":"long s folds onto s"})",
      R"({"é":1,"uuid":"non-ASCII key that matches nothing"})",
      R"({"":1,"_str":2,"id_str":"3","uuid_str":"4","x_str":5,"created_by_id_strr":6})",
      R"({"id":18446744073709551616,"content":"c"})",
      R"({"id":"7","status":"2","is_deleted":"true","content":5,"uuid":["u"],"created_at":"yesterday","media":{},"reactions":"r"})",
      R"({"media":[]})",
      R"({"media":null,"attachment_ids":null,"reactions":null})",
      R"({"media":[{"id":2,"created_by_id":9,"url":"u"},{"created_by_id":"x"}]})",
      R"({"media":[{"created_by_id":9,"created_by_id_str":"8"}]})",
      R"({"attachment_ids":[1,"2"],"attachments":[{"a":1},2],"drive_ref_ids":["d",3],"drive_refs":[{"b":2}],"reactions":[{"reaction_key":"+1","count":3,"reacted_by_me":true},{"count":"x"}]})",
      R"({"id":1,"id":2,"content":"first","content":"second"})",
      R"({})",
      R"(null)",
      R"([1])",
      R"("text")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    json::Value v;
    ASSERT_FALSE(userid::Decode(text, v));
    ContactMessage fast;
    const Error fastErr = ReadContactMessage(v, fast);
    ContactMessage table;
    const json::RecordRead tableRead = json::read_record(v, table);
    EXPECT_EQ(fastErr ? fastErr.message() : "", tableRead.err ? tableRead.err.message() : "");
    EXPECT_EQ(written(json::to_value(fast)), written(json::to_value(table)));

    // In a list, a refused message is dropped and the others kept.
    json::Value list = json::Value::array({v, parsed(R"({"id":1})")});
    std::vector<ContactMessage> read;
    const Error listErr = ReadContactMessages(list, read);
    EXPECT_EQ(listErr ? listErr.message() : "", tableRead.err ? tableRead.err.message() : "");
    EXPECT_EQ(read.size(), tableRead.refused ? 1u : 2u);
  }
}

TEST(ChatRecords, MessageListKeepsWhatReads) {
  std::vector<ContactMessage> list;
  Error err = ReadContactMessages(parsed(R"([{"id":1},{"id":2,"created_by_id":"x"},null,{"id":3}])"), list);
  EXPECT_TRUE(err);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Id, 1u);
  EXPECT_EQ(list[1].Id, 0u);
  EXPECT_EQ(list[2].Id, 3u);

  EXPECT_FALSE(ReadContactMessages(parsed("[]"), list));
  EXPECT_TRUE(list.empty());
}

TEST(ChatRecords, ReceivedWSMessageReading) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"from as text with disagreeing twin", R"({"from":"12","from_str":"13"})", false, ""},
      {"lone from 0", R"({"type":"x","from":0})", true, R"({"type":"x","from":"0"})"},
      {"quoted IDs from every form", R"({"from":"12","to":7,"user_id_str":"8","target_id":"0"})", true,
       R"({"from":"12","to":"7","user_id":"8","target_id":"0"})"},
      {"users become texts", R"({"users":[1,"2"]})", true, R"({"users":["1","2"]})"},
      {"users by twin", R"({"users_str":["3"]})", true, R"({"users":["3"]})"},
      {"users absent are null", R"({"type":"online_contacts"})", true, R"({"users":null,"messages":null})"},
      {"users empty stay a list", R"({"users":[]})", true, R"({"users":[]})"},
      {"users invalid", R"({"users":[0]})", false, ""},
      {"users twins disagree in length", R"({"users":[1],"users_str":["1","2"]})", false, ""},
      {"a second value after the first", R"({"type":"x"} {"type":"y"})", false, ""},
      {"trailing blanks", "{\"type\":\"x\"}  \n", true, R"({"type":"x"})"},
      {"left-out fields appear when set", R"({"action":"a","delta":-1,"ts":"t","uuids":["u"],"statuses":{"5":2}})",
       true, R"({"action":"a","delta":-1,"ts":"t","uuids":["u"],"statuses":{"5":2}})"},
      {"messages and data", R"({"messages":[{"id":4}],"data":{"k":1}})", true,
       R"({"messages":[{"id":4}],"data":{"k":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedWSMessage m;
    Error err = DecodeReceivedWSMessage(c.text, m);
    EXPECT_EQ(!err, c.ok) << (err ? err.message() : "");
    if (c.ok) expectSubset(parsed(c.want), ToJSON(m));
  }
}

TEST(ChatRecords, ReceivedWSMessageWritingLeavesOutEmptyFields) {
  ReceivedWSMessage m;
  m.Type = "chat_read";
  m.Data = json::Value::object();
  const std::string got = written(ToJSON(m));
  EXPECT_EQ(got.substr(0, got.find("\"message\":")), R"({"type":"chat_read","messages":null,)");
  EXPECT_NE(got.find(R"("data":{},"users":null,"status":0,"from":"0","err":"","to":"0","user_id":"0",)"
                     R"("target_id":"0","before":"","next_before":"","requested_before":"","effective_before":""})"),
            std::string::npos)
      << got;
}

TEST(ChatRecords, TimesWritten) {
  // The unset time is written without formatting; every other instant, and
  // the zero instant at another offset, through the calendar.
  const encoding::Time cases[] = {
      encoding::kZeroTime,
      {encoding::kZeroTimeUnixSeconds, 0, 3600},
      {encoding::kZeroTimeUnixSeconds, 1, 0},
      {encoding::kZeroTimeUnixSeconds + 1, 0, 0},
      {0, 0, 0},
      {1797002467, 118000000, -19800},
  };
  for (const encoding::Time& t : cases) {
    SCOPED_TRACE(t.unix_seconds);
    char buf[encoding::kRFC3339MaxLength];
    const std::size_t n = encoding::format_rfc3339_into(t, true, buf);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(TimeCodec::write(t), json::Value(std::string_view(buf, n)));
  }
  EXPECT_EQ(TimeCodec::write(encoding::kZeroTime), json::Value("0001-01-01T00:00:00Z"));

  // Times at offset zero are written without the general calendar steps:
  // held to them over the edges of the calendar and a spread of instants.
  const std::int64_t kYear0 = -62167219200;       // 0000-01-01T00:00:00Z
  const std::int64_t kYear10000 = 253402300800;   // 10000-01-01T00:00:00Z
  std::vector<encoding::Time> times = {
      {kYear0, 0, 0},         {kYear0 - 1, 999999999, 0}, {kYear10000 - 1, 999999999, 0}, {kYear10000, 0, 0},
      {951782400, 0, 0},      {951868800, 1, 0},          {-2203891200, 10, 0},         {-1, 100000000, 0},
      {0, 999999999, 0},      {86399, 120000000, 0},      {1797261667, 118000000, 0},   {1797261667, 0, 60},
      {0, -1, 0},             {0, 1000000000, 0},         {INT64_MIN, 0, 0},            {INT64_MAX, 0, 0},
  };
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const auto span = static_cast<std::uint64_t>(kYear10000 - kYear0 + 200000);
    const std::int64_t secs = kYear0 - 100000 + static_cast<std::int64_t>((seed >> 11) % span);
    const auto nanos = static_cast<std::int32_t>((seed >> 3) % 4 == 0 ? 0 : (seed >> 20) % 1000000000);
    times.push_back({secs, nanos, 0});
  }
  for (const encoding::Time& t : times) {
    SCOPED_TRACE(std::to_string(t.unix_seconds) + "." + std::to_string(t.nanos));
    char buf[encoding::kRFC3339MaxLength];
    std::size_t n = encoding::format_rfc3339_into(t, true, buf);
    if (n == 0) n = encoding::format_rfc3339_into(encoding::kZeroTime, true, buf);
    ASSERT_EQ(TimeCodec::write(t), json::Value(std::string_view(buf, n)));
  }
}

// Times in the service's own form are read without the general steps: held
// to encoding::parse_rfc3339 over that form's edges, a spread of instants
// and texts of other forms.
TEST(ChatRecords, TimesRead) {
  std::vector<std::string> texts = {
      "2026-12-14T16:21:07.118Z", "2026-12-14T16:21:07Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
      "2000-02-29T12:00:00Z", "1900-02-29T12:00:00Z", "2024-02-30T00:00:00Z", "2023-04-31T00:00:00Z",
      "2026-00-10T00:00:00Z", "2026-13-10T00:00:00Z", "2026-01-00T00:00:00Z", "2026-01-32T00:00:00Z",
      "2026-01-01T24:00:00Z", "2026-01-01T23:60:00Z", "2026-01-01T23:59:60Z", "2026-01-01T00:00:00.Z",
      "2026-01-01T00:00:00.1234567891234Z", "2026-01-01T00:00:00.000000000Z", "2026-01-01T00:00:00,5Z",
      "2026-01-01T00:00:00.5+01:00", "2026-01-01T00:00:00z", "2026-01-01t00:00:00Z", "2026-01-01T00:00:00",
      "2026-01-01T00:00:00.1a2Z", "+026-01-01T00:00:00Z", "2026-+1-01T00:00:00Z", "2026-01-01T00:00:00ZZ",
      " 2026-01-01T00:00:00Z", "2026-01-01T00:00:00 Z", "２026-01-01T00:00:00Z", "", "Z",
  };
  // The date and clock are checked a word at a time: every byte around and
  // beside a digit or separator, at every place.
  for (const std::string base : {"2026-12-14T16:21:07.118Z", "2024-02-29T23:59:59Z"}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (char c : {'\0', ' ', '+', '-', '.', '/', '0', '9', ':', 'T', 'Z', 'd', '\x7f', '\xb0', '\xfa', '\xff'}) {
        std::string t = base;
        t[at] = c;
        texts.push_back(t);
      }
    }
  }
  std::uint64_t seed = 0x2545f4914f6cdd1du;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const encoding::Time t{-62167219200 + static_cast<std::int64_t>((seed >> 11) % 315537897600u),
                           static_cast<std::int32_t>((seed >> 7) % 3 == 0 ? 0 : (seed >> 17) % 1000000000), 0};
    std::string text = *encoding::format_rfc3339_nano(t);
    if (i % 5 == 1 && text.find('.') != std::string::npos) text.insert(text.size() - 1, "000");
    if (i % 5 == 2 && text.find('.') == std::string::npos) text.insert(text.size() - 1, ".0");
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    encoding::Time general{1, 2, 3};
    const bool ok = !encoding::parse_rfc3339(text, &general);
    encoding::Time read{1, 2, 3};
    Error nested;
    ASSERT_EQ(TimeCodec::read(json::Value(text), read, nested), ok);
    if (ok) {
      EXPECT_EQ(read.unix_seconds, general.unix_seconds);
      EXPECT_EQ(read.nanos, general.nanos);
      EXPECT_EQ(read.offset_seconds, general.offset_seconds);
    } else {
      EXPECT_EQ(read.unix_seconds, 1);  // left as it was
    }
  }
}

// A time written right after it was read takes the text it was read from
// when that text is the written form: whatever was read before, the text
// written must be the calendar's, on any thread.
TEST(ChatRecords, TimesWrittenAfterTheyWereRead) {
  auto general = [](const encoding::Time& t) {
    char buf[encoding::kRFC3339MaxLength];
    std::size_t n = encoding::format_rfc3339_into(t, true, buf);
    if (n == 0) n = encoding::format_rfc3339_into(encoding::kZeroTime, true, buf);
    return json::Value(std::string_view(buf, n));
  };
  const std::vector<std::string> texts = {
      "2026-12-14T16:21:07.118Z", "2026-12-14T16:21:07.1180Z", "2026-12-14T16:21:07.000Z",
      "2026-12-14T16:21:07Z",     "2026-12-14T16:21:07.123456789Z", "2026-12-14T16:21:07.1234567891Z",
      "2026-12-14T16:21:07.5+01:00", "2026-12-14T17:21:07.118+01:00", "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00.0Z",
      "1970-01-01T00:00:00.000000001Z", "2024-02-29T23:59:59.9Z",
  };
  // Each text read, then its time, the times of the other texts and a few
  // built ones written.
  std::vector<encoding::Time> times = {encoding::kZeroTime, {1797261667, 118000000, 3600}, {1797261667, 118000000, 0}};
  for (const std::string& text : texts) {
    encoding::Time t;
    Error nested;
    ASSERT_TRUE(TimeCodec::read(json::Value(text), t, nested)) << text;
    times.push_back(t);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (const encoding::Time& t : times) {
      encoding::Time read;
      Error nested;
      ASSERT_TRUE(TimeCodec::read(json::Value(text), read, nested));
      SCOPED_TRACE(std::to_string(t.unix_seconds) + "." + std::to_string(t.nanos) + "@" +
                   std::to_string(t.offset_seconds));
      EXPECT_EQ(TimeCodec::write(t), general(t));
      EXPECT_EQ(TimeCodec::write(read), general(read));
    }
  }
}

// A message's sender is read as userid::Parse reads it, over the edges of
// the service's own form and texts of other forms.
TEST(ChatRecords, PlainIDsReadAsParseReadsThem) {
  std::vector<std::string> texts = {
      "1", "9", "10", "412345678901234567", "999999999999999999", "100000000000000000", "1000000000000000000",
      "9223372036854775807", "9223372036854775808", "18446744073709551616", "0", "00", "01", "012", "-1", "+1",
      " 1", "1 ", "1a", "a1", "", "1.0", "1e3", "１", "12\x7f" "3", "0x10", "-0",
  };
  texts.push_back(std::string("12\0" "3", 4));
  // Eight digits are checked at once: every byte around and beside the
  // digits, at every place of every length.
  const std::string digits = "412345678901234567890";
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (char bad : {'\0', ' ', '/', ':', '?', '@', 'p', 'y', '\x7f', '\x80', '\xb0', '\xb9', '\xf0', '\xff'}) {
        std::string t = digits.substr(0, n);
        t[at] = bad;
        texts.push_back(t);
      }
    }
    texts.push_back(digits.substr(0, n));
    texts.push_back(std::string(n, '9'));
    texts.push_back("1" + std::string(n - 1, '0'));
  }
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    std::string t = std::to_string(seed >> (seed % 40));
    if (i % 7 == 0) t[seed % t.size()] = static_cast<char>('/' + (seed >> 60) % 12);  // '/' to ':' around the digits
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const userid::IDResult general = userid::Parse(text);
    ContactMessage m;
    const Error err = ReadContactMessage(json::Value::object({{"created_by_id", text}}), m);
    if (!general.err && general.id <= static_cast<std::uint64_t>(INT64_MAX)) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(m.CreatedById, static_cast<std::int64_t>(general.id));
    } else {
      // Refused, or one of the texts that name nobody.
      EXPECT_TRUE(err || m.CreatedById == 0);
    }
  }
}

TEST(ChatRecords, OutboundRecords) {
  MiniUserResponse u;
  EXPECT_FALSE(DecodeMiniUserResponse(R"({"id_str":"42","first_name":"A"})", u));
  EXPECT_EQ(u.ID, 42u);
  EXPECT_EQ(written(ToJSON(u)), R"({"id":"42","verevir":"","user_image":"","first_name":"A","last_name":""})");
  EXPECT_TRUE(DecodeMiniUserResponse(R"({"id":1,"id_str":"2"})", u));

  File f{"a.txt", 3, "text/plain", "YWJj"};
  EXPECT_EQ(written(ToJSON(f)), R"({"file_name":"a.txt","file_size":3,"file_type":"text/plain","file_data":"YWJj"})");
}

}  // namespace
}  // namespace tv::chat
