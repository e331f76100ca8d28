// FetchTextPreviewFromURL by name against the loopback fixture, which
// records what each request carried.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/tests/chat_app_fixture.h"
#include "app/text_preview/text_preview.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/refusing_port.h"

namespace tv::app {
namespace {

using tv::testing::ScriptedResponse;

// Each test queues answers on the fixture's loopback server and calls the operation through the
// fixture's bindings.
class TextPreview : public testing::ChatAppFixture {
 protected:
  struct Outcome {
    std::int64_t status = 0;
    std::string error;
    json::Value response;
  };

  // The URL is encoded as a JSON string and the limit as a number. The call itself must succeed,
  // because failures come back as status_code and error inside the result.
  Outcome preview(const std::string& url, std::int64_t maxBytes) {
    std::string quoted;
    EXPECT_FALSE(json::encode(json::Value(url), quoted));
    platform::CallResult r = call("FetchTextPreviewFromURL", {quoted, std::to_string(maxBytes)});
    EXPECT_TRUE(r.ok) << r.value;
    json::Value v;
    EXPECT_FALSE(json::decode(r.value, v)) << r.value;
    Outcome out;
    // Missing members keep their defaults. A status_code that is not an integer reads as -1.
    if (const json::Value* s = v.get("status_code")) out.status = s->as_int64().value_or(-1);
    if (const json::Value* e = v.get("error")) out.error = std::string(e->as_string().value_or(""));
    if (const json::Value* p = v.get("response")) out.response = *p;
    return out;
  }

  // The answer's status is left at the ScriptedResponse default. The header may be overridden, as
  // the JSON case does with blanks around it.
  static ScriptedResponse text(std::string body, std::string type = "text/plain; charset=utf-8") {
    ScriptedResponse r;
    r.headers = {{"Content-Type", std::move(type)}};
    r.body = std::move(body);
    return r;
  }

  static std::string previewText(const Outcome& o) {
    const json::Value* t = o.response.get("text");
    return t ? std::string(t->as_string().value_or("<not text>")) : "<none>";
  }
  // A missing truncated member counts as false.
  static bool previewTruncated(const Outcome& o) {
    const json::Value* t = o.response.get("truncated");
    return t && t->as_bool().value_or(false);
  }
};

TEST_F(TextPreview, ReadsUpToTheLimitAndSaysWhetherTheFileWentOn) {
  const struct {
    const char* name;
    std::size_t bodyBytes;
    std::int64_t asked;
    std::size_t textBytes;
    bool truncated;
  } cases[] = {
      {"exactly the limit", 100, 100, 100, false},
      {"one byte more", 101, 100, 100, true},
      {"0 asks for the default", 262145, 0, 262144, true},
      {"a negative limit is the default", 262144, -5, 262144, false},
      {"more than the largest is lowered", 2097153, 3145728, 2097152, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(text(std::string(c.bodyBytes, 'a')));
    Outcome o = preview(server.url("/notes.txt"), c.asked);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(previewText(o).size(), c.textBytes);
    EXPECT_EQ(previewTruncated(o), c.truncated);
    // A successful response has exactly three members: text, truncated and content_type.
    EXPECT_EQ(o.response.size(), 3u);
  }
}

TEST_F(TextPreview, ACutInsideACharacterDropsItAndOtherEncodingsAreRefused) {
  const struct {
    const char* name;
    std::string body;
    std::int64_t asked;
    std::int64_t status;
    std::string text;
  } cases[] = {
      {"two-byte characters", "\xc3\xa9\xc3\xa9\xc3\xa9", 5, 200, "\xc3\xa9\xc3\xa9"},
      {"a three-byte character cut after two", "ab\xe2\x82\xac", 4, 200, "ab"},
      {"a four-byte character cut after three", "\xf0\x9f\x98\x80!", 3, 200, ""},
      {"a whole character at the cut stays", "a\xe2\x82\xac" "b", 4, 200, "a\xe2\x82\xac"},
      {"Latin-1", "caf\xe9 cr\xe8me", 0, 415, "<none>"},
      {"invalid bytes before the cut", "\xff" "abc", 2, 415, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(text(c.body));
    Outcome o = preview(server.url("/t.txt"), c.asked);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(previewText(o), c.text);
    // For 415, the error is fixed and no response members come back. The bytes are checked before
    // the cut, so a bad first byte is refused even with a limit of 2.
    if (c.status == 415) {
      EXPECT_EQ(o.error, "file is not UTF-8 text");
      EXPECT_EQ(o.response.size(), 0u);
    }
  }
}

TEST_F(TextPreview, RefusalsCarryTheStatusAndTheStartOfTheirPage) {
  // The page starts with three blanks. The expected error trims them and keeps the page up to its
  // 512th byte, which is substr(3, 509).
  const std::string page = "  \n<html>" + std::string(1000, 'x') + "</html>";
  ScriptedResponse notFound = text(page, "text/html");
  notFound.status = 404;
  server.enqueue(notFound);
  Outcome o = preview(server.url("/gone"), 0);
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.error, "preview fetch failed (404): " + page.substr(3, 512 - 3));
  EXPECT_EQ(o.response.size(), 0u);

  // A redirect is the answer, never followed.
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", server.url("/elsewhere")}};
  server.enqueue(moved);
  o = preview(server.url("/moved"), 0);
  EXPECT_EQ(o.status, 302);
  EXPECT_EQ(o.error, "preview fetch failed (302): ");
  // Only two requests arrived, so the Location target was never fetched.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(TextPreview, AddressesThatAreNotWebAddressesAreRefusedLocally) {
  const struct {
    std::string url;
    std::int64_t status;
    std::string error;
  } cases[] = {
      {" \t", 400, "preview URL is empty"},
      {"http://[::1", 400, "invalid preview URL"},
      {"ftp://127.0.0.1/file.txt", 400, "unsupported preview URL scheme"},
      {"file:///etc/passwd", 400, "unsupported preview URL scheme"},
  };
  // Each of these addresses is refused with 400 before anything is sent; the check after the loop
  // shows no request was made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome o = preview(c.url, 0);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.response.size(), 0u);
  }
  EXPECT_EQ(server.request_count(), 0u);

  // The scheme in capitals is still a web address; blanks around it go.
  server.enqueue(text("hello"));
  std::string upper = server.url("/a.txt");
  // This swaps the URL's first five characters for "HTTPS", so it assumes the fixture's URL begins
  // with https.
  upper.replace(0, 5, "HTTPS");
  Outcome o = preview("  " + upper + "\n", 0);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(previewText(o), "hello");

  // Nothing listens any more: the transport's failure.
  tv::testing::RefusingPort nobody;
  const std::string closed = nobody.url("https", "/x");
  o = preview(closed, 0);
  // A refused connection is reported as 502, and the transport's error text is not empty.
  EXPECT_EQ(o.status, 502);
  EXPECT_NE(o.error, "");
  EXPECT_EQ(o.response.size(), 0u);
}

TEST_F(TextPreview, SendsNoBearerAndLogsTheAddressWithoutItsQuery) {
  // Signed in (the fixture's token), yet the preview goes without it.
  text::LogCapture log;
  // The content type is given with blanks around it; the result gives it trimmed.
  server.enqueue(text("{\"a\":1}", " application/json "));
  // The fragment is never sent. The query is sent, as the target check shows, but it is left out
  // of the log line.
  Outcome o = preview(server.url("/drive/f.json?X-Amz-Signature=secret&x=1#frag"), 0);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(previewText(o), "{\"a\":1}");
  const json::Value* type = o.response.get("content_type");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->as_string().value_or(""), "application/json");

  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/drive/f.json?X-Amz-Signature=secret&x=1");
  EXPECT_FALSE(req.header("Authorization"));
  EXPECT_EQ(req.header("Accept"), "text/plain,application/json,text/*,*/*");

  std::vector<std::string> lines;
  for (const std::string& l : log.lines()) {
    if (l.find("FetchTextPreviewFromURL") != std::string::npos) lines.push_back(l);
  }
  std::string base = server.url("/drive/f.json");
  // The log line names the address without its query, and bytes=7 is the length of {"a":1}.
  EXPECT_EQ(lines, std::vector<std::string>{"[drive-share] FetchTextPreviewFromURL success url=\"" + base +
                                            "\" content_type=\"application/json\" bytes=7 truncated=false"});
}

TEST_F(TextPreview, AnEndlessBodyStopsAtTheLimit) {
  // The body never ends: the preview takes limit + 1 bytes and leaves.
  auto feed = std::make_shared<tv::testing::EventFeed>();
  ScriptedResponse endless;
  endless.headers = {{"Content-Type", "text/plain"}};
  // 1200 bytes are offered against a limit of 1000. The feed keeps the response open, so the
  // preview must stop once it holds more than the limit rather than wait for an end.
  endless.chunks = {std::string(600, 'z'), std::string(600, 'z')};
  endless.feed = feed;
  server.enqueue(endless);
  Outcome o = preview(server.url("/stream"), 1000);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(previewText(o), std::string(1000, 'z'));
  EXPECT_TRUE(previewTruncated(o));
  // The feed is dropped only after the preview returned, so the body stayed open for the whole
  // read.
  feed->drop();
}

}  // namespace
}  // namespace tv::app
