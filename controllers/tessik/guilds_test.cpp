/*
 * Tests the guild rows and multipart calls against a local HTTPS server that records each request.
 * They check the list and order rows' targets and JSON body, and the creation form's exact parts
 * and framing. They also check which statuses creation accepts and what it reports otherwise. For
 * the image upload, they check how the guild ID and kind are escaped and that bad IDs are refused
 * without sending. parts_of parses a recorded multipart body so each test can compare the parts
 * one by one.
 */
#include "controllers/tessik/guilds.h"
#include "controllers/tessik/testing/row_calls.h"

#include <gtest/gtest.h>

#include "internal/json/write.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::tessik {
namespace {

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::trustingClient;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// One part of a multipart body: its header block and its content.
struct Part {
  std::string headers;
  std::string content;
};

// Splits a multipart body at its boundary; checks the framing on the way.
std::vector<Part> parts_of(const RecordedRequest& r) {
  std::string ct = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(ct.substr(0, prefix.size()), prefix);
  std::string boundary = ct.substr(std::min(ct.size(), prefix.size()));
  // The writer's boundary is expected to be 60 characters.
  EXPECT_EQ(boundary.size(), 60u);
  std::vector<Part> out;
  const std::string& b = r.body;
  // The body opens with "--boundary" and a CRLF. Each later delimiter starts with a CRLF that
  // belongs to the delimiter, not to the preceding content.
  std::string first = "--" + boundary + "\r\n";
  std::string sep = "\r\n--" + boundary;
  if (b.compare(0, first.size(), first) != 0) {
    ADD_FAILURE() << "body does not start with the boundary";
    return out;
  }
  std::size_t pos = first.size();
  for (;;) {
    std::size_t end = b.find(sep, pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated part";
      return out;
    }
    std::string part = b.substr(pos, end - pos);
    std::size_t blank = part.find("\r\n\r\n");
    // The header block keeps its last CRLF (blank + 2), and the content starts after the blank
    // line (blank + 4).
    out.push_back({part.substr(0, blank + 2), part.substr(blank + 4)});
    pos = end + sep.size();
    // After a delimiter, "--" and a CRLF close the body and must be its last bytes; otherwise a
    // CRLF leads into the next part.
    if (b.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, b.size());
      return out;
    }
    EXPECT_EQ(b.compare(pos, 2, "\r\n"), 0);
    pos += 2;
  }
}

// Each test gets a fresh server and a client built for it. base() is the server's root URL, which
// the row templates prefix.
class Guilds : public ::testing::Test {
 protected:
  HttpsServer server;
  net::Client client = trustingClient(server);
  Context ctx = Context::background();
  std::string base() const { return server.url("/"); }
};

TEST_F(Guilds, ListAndOrder) {
  server.set_handler([](const RecordedRequest&) { return reply(200, R"([{"id":"g1"}])"); });
  // An empty argument adds no query, while "true" adds include_notification_settings=true, as the
  // targets checked below show.
  auto plain = row_testing::call(ListMyGuilds, ctx, client, base(), "tok", {std::string()});
  ASSERT_FALSE(plain.err);
  EXPECT_EQ(plain.response.size(), 1u);
  auto withSettings = row_testing::call(ListMyGuilds, ctx, client, base(), "tok", {std::string("true")});
  ASSERT_FALSE(withSettings.err);
  // The IDs are deliberately unsorted and mixed in case, so the recorded body shows the order is
  // sent unchanged.
  json::Value ids = json::Value::array({json::Value("b"), json::Value("a"), json::Value("A")});
  auto order = row_testing::call(SaveMyGuildPositions, ctx, client, base(), "tok",
                                 {Body{json::Value::object({{"guild_ids", ids}})}});
  ASSERT_FALSE(order.err);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/guild/mine");
  EXPECT_EQ(reqs[1].target, "/api/v1/guild/mine?include_notification_settings=true");
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[2].target, "/api/v1/guild/mine/positions");
  EXPECT_EQ(reqs[2].body, R"({"guild_ids":["b","a","A"]})");
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer tok");
}

TEST_F(Guilds, CreationFormOnTheWire) {
  // Retry-After is sent, but CreateGuild ignores it, so retryAfterOf gives 0.
  server.enqueue(reply(201, R"({"id":"new","owner_id":5})", {{"Retry-After", "9"}}));
  // The length 10 keeps the embedded NUL byte in the data. The quote in the file name must come
  // out escaped in the part header.
  MultipartUploadFile image{"ic\"on.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)};
  // An empty content type becomes application/octet-stream in the part header.
  MultipartUploadFile banner{"b.jpg", "", "\xFF\xD8\xFFjpeg"};
  // The map orders the fields name, spaces_region, x. The blank spaces_region is dropped, leaving
  // four parts: name, x, image, banner.
  std::map<std::string, std::string> fields{{"name", "  My Guild "}, {"spaces_region", " "}, {"x", "1"}};
  auto r = CreateGuildMultipart(ctx, client, base(), "tok", fields, &image, &banner);
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(retryAfterOf(r), 0);  // not read here
  EXPECT_EQ(json::to_json(r.response).value_or(""), R"({"id":"new","owner_id":5})");

  ASSERT_EQ(server.request_count(), 1u);
  auto sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/guilds");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  // Built whole before sending: a length, not chunks.
  EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
  EXPECT_FALSE(sent.header("Transfer-Encoding").has_value());
  auto parts = parts_of(sent);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"name\"\r\n");
  EXPECT_EQ(parts[0].content, "My Guild");
  EXPECT_EQ(parts[1].headers, "Content-Disposition: form-data; name=\"x\"\r\n");
  EXPECT_EQ(parts[1].content, "1");
  EXPECT_EQ(parts[2].headers,
            "Content-Disposition: form-data; name=\"image\"; filename=\"ic\\\"on.png\"\r\n"
            "Content-Type: image/png\r\n");
  EXPECT_EQ(parts[2].content, image.Data);
  EXPECT_EQ(parts[3].headers,
            "Content-Disposition: form-data; name=\"banner\"; filename=\"b.jpg\"\r\n"
            "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(parts[3].content, banner.Data);
}

// Each case feeds one reply and checks status, error and decoded response. A 409 or 204 is
// rejected with a null response, and an array where an object is expected fails decoding.
TEST_F(Guilds, CreationStatusesAndMissingParts) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::int64_t status;
    std::string err;
    std::string response;
  } cases[] = {
      {"200 accepted", reply(200, R"({"id":"g"})"), 200, "", R"({"id":"g"})"},
      {"201 with an empty body", reply(201, ""), 201, "", "null"},
      {"unexpected status, body unread", reply(409, R"({"secret":"x"})"), 409, "request failed: status 409",
       "null"},
      {"204 is not accepted", reply(204), 204, "request failed: status 204", "null"},
      {"undecodable body", reply(201, "[1]"), 201, "json: cannot decode array into an object", "null"},
  };
  // A file with no bytes adds no part, so only the name field is sent.
  MultipartUploadFile empty{"e.png", "image/png", ""};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    // An empty token sends no Authorization header, which is checked below.
    auto r = CreateGuildMultipart(ctx, client, base(), "", {{"name", "n"}}, &empty, nullptr);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(json::to_json(r.response).value_or(""), c.response);
    auto sent = server.requests().back();
    EXPECT_FALSE(sent.header("Authorization").has_value());
    auto parts = parts_of(sent);
    ASSERT_EQ(parts.size(), 1u);  // an empty file is no part
  }
  // No answer: no envelope.
  server.set_handler([](const RecordedRequest&) {
    // The server closes without replying, so no status is recorded and answered stays false.
    ScriptedResponse drop;
    drop.drop_without_answer = true;
    return drop;
  });
  auto none = CreateGuildMultipart(ctx, client, base(), "", {{"name", "n"}}, nullptr, nullptr);
  EXPECT_FALSE(none.answered);
  EXPECT_TRUE(none.err);
}

TEST_F(Guilds, ImageUpload) {
  server.set_handler([](const RecordedRequest&) { return reply(201, R"({"url":"https://cdn/x.png"})"); });
  // The kind is trimmed and query-escaped ("a&b c" gives a%26b+c), and a blank kind omits the
  // query. The guild ID is escaped as one segment ("a/b#" gives a%2Fb%23), and ".." or "" are
  // refused.
  struct Case {
    std::string guild;
    std::string kind;
    std::string target;  // "" when refused
  } cases[] = {
      {"g1", " banner ", "/api/v1/guilds/g1/image?kind=banner"},
      {"g1", "  ", "/api/v1/guilds/g1/image"},
      {"g1", "a&b c", "/api/v1/guilds/g1/image?kind=a%26b+c"},
      {"a/b#", "icon", "/api/v1/guilds/a%2Fb%23/image?kind=icon"},
      {"..", "icon", ""},
      {"", "icon", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.guild + "|" + c.kind);
    std::size_t before = server.request_count();
    auto r = UploadGuildImageMultipart(ctx, client, base(), "tok", c.guild, c.kind, "pic.png", "image/png",
                                       std::string(70000, 'p'));
    ASSERT_TRUE(r.answered);
    // Refused IDs get a local 400, and request_count shows that nothing reached the server.
    if (c.target.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_TRUE(r.err);
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.status, 201);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.target, c.target);
    auto parts = parts_of(sent);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers,
              "Content-Disposition: form-data; name=\"image\"; filename=\"pic.png\"\r\nContent-Type: image/png\r\n");
    EXPECT_EQ(parts[0].content, std::string(70000, 'p'));
  }
  // A status the row does not accept is reported together with an error that names it.
  server.set_handler([](const RecordedRequest&) { return reply(415, "{}"); });
  // An empty kind and an empty content type still send a request.
  auto refused = UploadGuildImageMultipart(ctx, client, base(), "tok", "g1", "", "a.png", "", "x");
  ASSERT_TRUE(refused.answered);
  EXPECT_EQ(refused.status, 415);
  EXPECT_EQ(refused.err.message(), "request failed: status 415");
}

}  // namespace
}  // namespace tv::tessik
