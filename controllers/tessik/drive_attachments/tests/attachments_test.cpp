// The attachment uploads and download: presign bodies and the download
// query as tables, the presigned upload against a private nginx standing in
// for object storage, the download's image-mode guard against the loopback
// chat service.
#include "controllers/tessik/drive_attachments/attachments.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "tests/support/https_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_clients.h"

namespace tv::tessik {
namespace {

using tv::testing::HttpsServer;
using tv::testing::NginxServer;
using tv::testing::RecordedRequest;
using tv::testing::reply;
using tv::testing::ScriptedResponse;
using tv::testing::trustingClient;

// Parses a JSON literal from a case table. A parse failure fails the test and names the text, and
// the value decode left behind is still returned.
json::Value decoded(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

// Encodes a value so bodies compare as text. In the expected strings, keys come out sorted:
// "channel_id_str", then "content_type", "context", "guild_id", "name".
std::string written(const json::Value& v) {
  std::string out;
  EXPECT_FALSE(json::encode(v, out));
  return out;
}

// Each case builds the presign body for a 5-byte "a b.png" of type image/png. dm_id is trimmed
// into a number, while guild_id and channel_id_str stay texts, trimmed. Blank values and unknown
// keys such as "other" are dropped. context is kept untrimmed and is present even with no options.
TEST(AttachmentPresignBody, FromTheOptions) {
  struct Case {
    const char* name;
    AttachmentOptions options;
    std::string body;        // "" when refused
    // Refusal texts follow the ParseBool/ParseInt wording. view_once takes "1" and " F " after
    // trimming but not "yes" or "tRUE". retention_seconds takes -30 but not 9223372036854775808,
    // one past the largest signed 64-bit integer.
    std::string error = "";  // the refusal
  } cases[] = {
      {"dm with blanks around its ID",
       {{"context", "dm"}, {"dm_id", " 42 "}, {"guild_id", "  "}, {"other", "x"}},
       R"({"content_type":"image/png","context":"dm","dm_id":42,"name":"a b.png","size":5})"},
      {"context untrimmed, texts trimmed",
       {{"context", " channel "}, {"guild_id", " 9 "}, {"channel_id_str", "77"}, {"quality", " hd "}},
       R"({"channel_id_str":"77","content_type":"image/png","context":" channel ","guild_id":"9","name":"a b.png",)"
       R"("quality":"hd","size":5})"},
      {"no options still names the context", {},
       R"({"content_type":"image/png","context":"","name":"a b.png","size":5})"},
      {"view_once 1 and retention", {{"view_once", "1"}, {"retention_seconds", "-30"}},
       R"({"content_type":"image/png","context":"","name":"a b.png","retention_seconds":-30,"size":5,"view_once":true})"},
      {"view_once F", {{"view_once", " F "}},
       R"({"content_type":"image/png","context":"","name":"a b.png","size":5,"view_once":false})"},
      {"view_once yes", {{"view_once", "yes"}}, "",
       R"(invalid view_once: strconv.ParseBool: parsing "yes": invalid syntax)"},
      {"view_once tRUE", {{"view_once", "tRUE"}}, "",
       R"(invalid view_once: strconv.ParseBool: parsing "tRUE": invalid syntax)"},
      {"dm_id not a number", {{"dm_id", "4 2"}}, "", R"(invalid dm_id: strconv.ParseInt: parsing "4 2": invalid syntax)"},
      {"dm_id decimal", {{"dm_id", "1.5"}}, "", R"(invalid dm_id: strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"retention beyond 64 bits", {{"retention_seconds", "9223372036854775808"}}, "",
       R"(invalid retention_seconds: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is compared only when no error is expected; "view_once yes", for example, is
    // checked by its message alone.
    PresignBody b = attachmentPresignBody(5, "a b.png", "image/png", &c.options);
    EXPECT_EQ(b.err.message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(written(b.body), c.body);
    }
  }
}

// Each case completes a download query from the attachment record. An absent context is taken from
// context_type in lower case ("DM" gives "dm"). For a channel, the record's guild_id (trimmed) and
// a non-zero channel_id replace the caller's, go out as guild_id and channel_id_str, and drop
// channel_id. For a dm, a non-zero dm_id replaces the caller's digit for digit, even past 64 bits.
// Any other context, such as "thread", leaves the IDs alone.
TEST(AttachmentDownloadQuery, CompletedFromTheRecord) {
  struct Case {
    const char* name;
    rows::QueryValues query;
    const char* record;
    rows::QueryValues out;
  } cases[] = {
      {"channel: the record's IDs win, channel_id goes",
       {{"context", "channel"}, {"channel_id", "5"}, {"guild_id", "1"}},
       R"({"context_type":"channel","guild_id":9,"channel_id":"77"})",
       {{"context", "channel"}, {"guild_id", "9"}, {"channel_id_str", "77"}}},
      {"dm from the record's context, dm_id 0 keeps the caller's", {{"dm_id", "5"}},
       R"({"context_type":"DM","dm_id":0})", {{"context", "dm"}, {"dm_id", "5"}}},
      {"dm: the record's exact number", {{"context", " DM "}}, R"({"dm_id":12345678901234567890})",
       {{"context", " DM "}, {"dm_id", "12345678901234567890"}}},
      {"channel without a channel ID keeps channel_id", {{"context", "channel"}, {"channel_id", "5"}},
       R"({"guild_id":" 9 ","channel_id":"0"})", {{"context", "channel"}, {"guild_id", "9"}, {"channel_id", "5"}}},
      {"no context anywhere", {{"x", "1"}}, R"({})", {{"context", ""}, {"x", "1"}}},
      {"another context", {{"context", "thread"}, {"dm_id", "1"}}, R"({"dm_id":2})",
       {{"context", "thread"}, {"dm_id", "1"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The query is copied first so the next lines can show the result is a new map and the
    // caller's query stays as it was.
    rows::QueryValues before = c.query;
    EXPECT_EQ(normalizeAttachmentDownloadQuery(c.query, decoded(c.record)), c.out);
    EXPECT_EQ(c.query, before);
  }
}

// A local file the test writes; closed and removed at the end.
class LocalFile {
 public:
  // mkstemp fills in the XXXXXX of the buffer, so path_ is read after the call. The write must
  // land every byte or the test fails.
  explicit LocalFile(const std::string& bytes) {
    char pattern[] = "/tmp/tv-attachment-XXXXXX";
    fd_ = ::mkstemp(pattern);
    path_ = pattern;
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // In the FIFO test the name points at the FIFO by now, so remove takes the FIFO away while close
  // releases the original file.
  ~LocalFile() {
    ::close(fd_);
    std::remove(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The chat service on the loopback fixture, object storage on nginx.
class PresignedUpload : public ::testing::Test {
 protected:
  HttpsServer chat;
  // The /forbidden/ location always answers 403, which gives the refusal test a PUT that object
  // storage turns down.
  NginxServer storage{{.http2 = false, .server_config = "location /forbidden/ { return 403; }"}};
  net::Client api = trustingClient(chat);
  // This client is passed as the storage client for the PUT, separate from `api`, which makes the
  // chat calls.
  net::Client upload = trustingClient(chat);  // the same test CA signs nginx's certificate
  Context ctx = Context::background();
  // What presign answers from now on (the handler runs on the server's
  // thread, so it holds its own copy).
  void answerPresign(std::string presignReply) {
    // complete wraps the body it received in its reply, so a test reads what complete was sent
    // from the outcome alone. Any other path gets 404.
    chat.set_handler([presignReply](const RecordedRequest& r) {
      if (r.path == "/api/v1/attachments/presign") return reply(200, presignReply);
      if (r.path == "/api/v1/attachments/complete") return reply(200, R"({"id":"done","echo":)" + r.body + "}");
      return reply(404);
    });
  }

  // put_url has a space on each side, so the upload must trim it before the PUT. The attachment ID
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. `extra` is spliced in before
  // the closing brace.
  std::string presignFor(const std::string& path, const std::string& extra = "") {
    return R"({"put_url":" )" + storage.url(path) + R"( ","attachment_id":9007199254740993,"bucket":"b")" + extra +
           "}";
  }

  // Every upload is "a.png" of type image/png with token tok. Null options send no options, so the
  // presign body names context "".
  rows::Outcome send(const LocalFile& file, std::int64_t size, const AttachmentOptions* options = nullptr) {
    return UploadAttachmentPresignedPath(ctx, api, chat.url("/"), "tok", upload, size, file.fd(), "a.png",
                                         "image/png", options);
  }
};

TEST_F(PresignedUpload, BytesReachObjectStorageAndTheIDComesBackUnchanged) {
  std::string bytes;
  // 300000 varying bytes, so the stored object must match in both content and length.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  LocalFile file(bytes);
  // A Content-Type named in the presign headers wins in any letter case.
  answerPresign(presignFor("/objects/o1", R"(,"headers":{"content-TYPE":"application/x-signed","x-amz-meta-n":5})"));
  auto r = send(file, static_cast<std::int64_t>(bytes.size()));
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.status, 200);
  // storage.file reads what nginx stored at the presigned path, which shows the PUT used put_url
  // with its spaces trimmed.
  EXPECT_TRUE(storage.file("/objects/o1") == bytes);

  // nginx writes its log line once the reply is out.
  ASSERT_TRUE(storage.wait_for_log(1));
  auto log = storage.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].content_type, "application/x-signed");
  // nginx logs "-" for an absent header: the PUT carries no Authorization, so the chat token does
  // not reach object storage.
  EXPECT_EQ(log[0].authorization, "-");

  auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Two chat calls are made, presign then complete. The presign body states the size given to send
  // and context "" for no options.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body,
            R"({"content_type":"image/png","context":"","name":"a.png","size":300000})");
  // Above 2^53, and still the same digits.
  EXPECT_EQ(requests[1].body, R"({"attachment_id":9007199254740993})");
  // complete's reply becomes the outcome's response, and its echo shows complete was sent only the
  // attachment ID.
  EXPECT_EQ(written(r.response), R"({"echo":{"attachment_id":9007199254740993},"id":"done"})");

  // Without a Content-Type among the headers, the given one goes.
  answerPresign(presignFor("/objects/o2"));
  // The same open file is sent again with size 10. The stored bytes start at the file's beginning,
  // not where the previous upload stopped.
  ASSERT_FALSE(send(file, 10).err);
  ASSERT_TRUE(storage.wait_for_log(2));
  EXPECT_EQ(storage.log().back().content_type, "image/png");
  EXPECT_TRUE(storage.file("/objects/o2") == bytes.substr(0, 10));  // exactly `size` bytes
}

// The file is the one the caller opened and checked: a FIFO put in its
// place on disk afterwards is never opened, so the upload neither hangs
// nor sends other bytes.
TEST_F(PresignedUpload, SendsTheOpenFileNotWhatTheNameNowNames) {
  // 13 bytes, the size passed to send below.
  LocalFile file("checked bytes");
  // The name now names a FIFO. Opening it for reading would block with no writer, so a finished
  // upload shows the already open descriptor was read.
  ASSERT_EQ(::unlink(file.path().c_str()), 0);
  ASSERT_EQ(::mkfifo(file.path().c_str(), 0600), 0);
  answerPresign(presignFor("/objects/fifo"));
  auto r = send(file, 13);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(storage.file("/objects/fifo"), "checked bytes");

  // A file shorter than the stated size fails the PUT; complete is not called.
  answerPresign(presignFor("/objects/short"));
  // 14 is one more than the file holds. The PUT fails, yet the outcome keeps presign's envelope
  // with status 200, and the last chat request is still presign.
  auto s = send(file, 14);
  EXPECT_TRUE(s.err);
  ASSERT_TRUE(s.answered);
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(chat.requests().back().path, "/api/v1/attachments/presign");
}

// Each case answers presign with a reply that must stop the upload before complete. Either storage
// refuses the PUT with 403, or the reply lacks a usable put_url or attachment_id.
TEST_F(PresignedUpload, RefusedOrIncompleteStepsEndTheUpload) {
  LocalFile file("abc");
  struct Case {
    const char* name;
    std::string presign;
    std::string error;
    bool put;  // whether object storage saw a request
  } cases[] = {
      {"object storage refuses", presignFor("/forbidden/x"), "object storage upload returned 403", true},
      {"empty presign reply", "", "attachment presign response is incomplete", false},
      {"blank presign reply", " \n", "attachment presign response is incomplete", false},
      {"null presign reply", "null", "attachment presign response is incomplete", false},
      {"no put_url", R"({"attachment_id":1})", "attachment presign response is incomplete", false},
      {"null put_url", R"({"put_url":null,"attachment_id":1})", "attachment presign response is incomplete", false},
      {"blank put_url", R"({"put_url":"  ","attachment_id":1})", "attachment presign response is incomplete", false},
      {"null attachment_id", R"({"put_url":")" + storage.url("/o") + R"(","attachment_id":null})",
       "attachment presign response is incomplete", false},
  };
  // Counts the cases that reach storage. Only the 403 case does, so log[0] below is that PUT.
  std::size_t puts = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The chat count is taken before each case, so exactly one call, presign, is added per case.
    const std::size_t calls = chat.request_count();
    answerPresign(c.presign);
    auto r = send(file, 3);
    EXPECT_EQ(r.err.message(), c.error);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 200);  // the presign envelope
    EXPECT_EQ(chat.request_count(), calls + 1) << "complete is never called";
    puts += c.put ? 1 : 0;
  }
  // Only the refused PUT reached object storage (nginx logs it once the
  // reply is out).
  EXPECT_TRUE(storage.wait_for_log(puts));
  auto log = storage.log();
  ASSERT_EQ(log.size(), puts);
  // The one logged PUT is the refused one.
  EXPECT_EQ(log[0].status, 403);

  // Options that do not read end it before any request, without an envelope.
  AttachmentOptions bad{{"view_once", "yes"}};
  // view_once "yes" fails while the presign body is built, so there is no envelope: answered is
  // false and err carries the parse message.
  auto r = send(file, 3, &bad);
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.err.message(), R"(invalid view_once: strconv.ParseBool: parsing "yes": invalid syntax)");

  // A refused presign comes back as it is.
  chat.set_handler([](const RecordedRequest&) { return reply(429, "", {{"Retry-After", "7"}}); });
  // Every path now answers 429 with Retry-After 7. The outcome keeps both, and its error names the
  // status.
  auto limited = send(file, 3);
  ASSERT_TRUE(limited.answered);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(retryAfterOf(limited), 7);
  EXPECT_EQ(limited.err.message(), "request failed: status 429");
}

class AttachmentDownload : public ::testing::Test {
 protected:
  HttpsServer chat;
  net::Client client = trustingClient(chat);
  Context ctx = Context::background();

  // Image mode is the last argument, and a null q sends no query values.
  rows::Outcome download(std::string_view id, const rows::QueryValues* q, bool image) {
    return downloadAttachment(ctx, client, chat.url("/"), "tok", id, q, image);
  }
};

// Image mode looks up the attachment before the download. A view_once of JSON true ends the call
// with a local 403, while a text "true" lets the download go ahead. A failed, empty or non-object
// lookup ends the call with the lookup's own status and Retry-After.
TEST_F(AttachmentDownload, ImageModeGuard) {
  struct Case {
    const char* name;
    ScriptedResponse lookup;
    std::int64_t status;
    std::string error;
    std::size_t requests;  // the lookup, and the download when it goes ahead
    std::int64_t retryAfter = 0;
  } cases[] = {
      {"view-once boolean", reply(200, R"({"view_once":true})"), 403, "view-once preview denied", 1},
      {"view-once as a text does not count", reply(200, R"({"view_once":"true"})"), 200, "", 2},
      {"a rate-limited lookup keeps its status", reply(429, "", {{"Retry-After", "3"}}), 429,
       "image metadata authorization failed", 1, 3},
      {"an empty lookup", reply(200, ""), 200, "image metadata authorization failed", 1},
      {"a lookup that is not an object", reply(200, "[]"), 200, "image metadata authorization failed", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = chat.request_count();
    // Any path ending in /download gets a storage URL. Every other request, here the lookup, gets
    // the case's reply.
    chat.set_handler([lookup = c.lookup](const RecordedRequest& r) {
      if (r.path.ends_with("/download")) return reply(200, R"({"url":"https://s3.example/x"})");
      return lookup;
    });
    auto r = download("a1", nullptr, true);
    EXPECT_EQ(r.err.message(), c.error);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(retryAfterOf(r), c.retryAfter);
    // One request means the download was never asked for; two means it went ahead.
    EXPECT_EQ(chat.request_count(), before + c.requests);
    if (c.status == 403) {
      // The 403 carries a user-facing error text and no response value.
      EXPECT_EQ(r.error, "View-once content requires explicit viewing.");
      EXPECT_TRUE(r.response.is_null());
    }
  }
}

// The lookup and the download are queued in that order. The lookup's record completes the query,
// and its expires_at reaches the reply.
TEST_F(AttachmentDownload, QueryCompletedAndRetentionAdded) {
  chat.enqueue(reply(200, R"({"context_type":"channel","guild_id":9,"channel_id":77,"expires_at":"2027-01-01T00:00:00Z"})"));
  chat.enqueue(reply(200, R"({"url":"https://s3.example/x"})"));
  rows::QueryValues q{{"context", "channel"}, {"channel_id", "5"}, {"_request_id", "r1"}};
  // The ID "a/1" holds a slash, and it is sent percent-encoded as one path segment, a%2F1.
  auto r = download("a/1", &q, true);
  ASSERT_FALSE(r.err) << r.err.message();
  auto reqs = chat.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/attachments/a%2F1");
  // The query goes out sorted by key with _request_id kept. channel_id is replaced by
  // channel_id_str from the record's number 77, and guild_id 9 is added from the record.
  EXPECT_EQ(reqs[1].target, "/api/v1/attachments/a%2F1/download?_request_id=r1&channel_id_str=77&context=channel&guild_id=9");
  // The lookup's expires_at is added to the download reply under image_retention_expires_at,
  // beside the reply's own url.
  EXPECT_EQ(written(r.response),
            R"({"image_retention_expires_at":"2027-01-01T00:00:00Z","url":"https://s3.example/x"})");
  EXPECT_EQ(q.size(), 3u);  // the caller's query is untouched

  // Outside image mode a failed lookup goes on with the query as given, and
  // nothing is added to the reply.
  chat.enqueue(reply(404));
  chat.enqueue(reply(200, R"({"url":"u"})"));
  // The lookup answers 404, and outside image mode the download still goes ahead.
  auto plain = download("a1", &q, false);
  ASSERT_FALSE(plain.err) << plain.err.message();
  EXPECT_EQ(chat.requests().back().target, "/api/v1/attachments/a1/download?_request_id=r1&channel_id=5&context=channel");
  EXPECT_EQ(written(plain.response), R"({"url":"u"})");
}

// Bytes held in memory go in one multipart POST: every option with a value
// as a form field, the bytes as the part "file"; 201 and 200 succeed.
TEST(AttachmentMultipartUpload, OptionsAsFieldsAndTheBytesAsFile) {
  HttpsServer chat;
  net::Client client = trustingClient(chat);
  chat.enqueue(reply(201, R"({"id":"a1","uploader_id":12})"));
  // dm_id " 5 " is sent with its blanks, unlike in the presign body, and quality "" sends no field
  // at all.
  AttachmentOptions options{{"context", "dm"}, {"dm_id", " 5 "}, {"quality", ""}};
  const std::string bytes = "\x89PNG\r\n--bytes--";
  auto r = UploadAttachmentMultipart(Context::background(), client, chat.url("/"), "tok", &options, "a.png",
                                     "image/png", bytes);
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.status, 201);
  auto sent = chat.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/attachments/upload");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  const std::string type = sent.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  // The Content-Type must begin with the multipart prefix, and the rest is the boundary used in
  // the body checks below.
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string b = type.substr(prefix.size());
  // Fields come in no fixed order: each is checked on its own.
  EXPECT_NE(sent.body.find("Content-Disposition: form-data; name=\"context\"\r\n\r\ndm\r\n--" + b),
            std::string::npos);
  EXPECT_NE(sent.body.find("Content-Disposition: form-data; name=\"dm_id\"\r\n\r\n 5 \r\n--" + b),
            std::string::npos);
  // An option with an empty value has no part in the body.
  EXPECT_EQ(sent.body.find("name=\"quality\""), std::string::npos);
  const std::string file = "Content-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
  ASSERT_GE(sent.body.size(), file.size());
  // The file part comes last: its headers, the bytes unchanged, then the closing boundary ending
  // in "--".
  EXPECT_EQ(sent.body.substr(sent.body.size() - file.size()), file);

  // 202 is outside the accepted 201 and 200, so the call fails and names the status even though
  // the body is {}.
  chat.enqueue(reply(202, "{}"));
  auto refused = UploadAttachmentMultipart(Context::background(), client, chat.url("/"), "tok", nullptr, "a.png",
                                           "image/png", bytes);
  EXPECT_EQ(refused.err.message(), "request failed: status 202");
}

}  // namespace
}  // namespace tv::tessik
