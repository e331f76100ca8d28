#include "controllers/http/multipart_request.h"

#include <gtest/gtest.h>

namespace tv::http {
namespace {

std::string bodyOf(net::Request& r) {
  std::string out;
  std::unique_ptr<net::BodySource> source;
  if (r.body.open(source) || !source) return out;
  char buf[4096];
  for (;;) {
    std::size_t got = 0;
    Error err = source->read(buf, sizeof buf, got);
    out.append(buf, got);
    if (err || got == 0) break;
  }
  return out;
}

TEST(NewMultipartRequest, WholeFormInMemory) {
  std::map<std::string, std::string> fields{{"", "no name"}, {"empty", ""}, {"kind", "icon"}, {"q\"\r\n", "v"}};
  auto built = NewMultipartRequest("https://h/api/v1/upload?x=1", &fields, "", "", "", std::string("\0\1png", 5));
  ASSERT_FALSE(built.err) << built.err.message();
  net::Request& r = built.request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://h/api/v1/upload?x=1");
  EXPECT_EQ(r.headers.get("Accept"), "application/json");
  EXPECT_FALSE(r.headers.has("Authorization"));
  std::string ct = r.headers.get("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(ct.substr(0, prefix.size()), prefix);
  std::string boundary = ct.substr(prefix.size());
  ASSERT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::string want = "--" + boundary + "\r\n" +
                     "Content-Disposition: form-data; name=\"kind\"\r\n\r\nicon\r\n--" + boundary + "\r\n" +
                     "Content-Disposition: form-data; name=\"q\\\"%0D%0A\"\r\n\r\nv\r\n--" + boundary + "\r\n" +
                     "Content-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     std::string("\0\1png", 5) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(bodyOf(r), want);
  // The body can be read again (a replay sends the same bytes).
  EXPECT_EQ(bodyOf(r), want);
  EXPECT_EQ(r.body.length(), std::optional<std::uint64_t>(want.size()));
}

TEST(NewMultipartRequest, NamedFilePartAndRefusals) {
  auto named = NewMultipartRequest("https://h/u", nullptr, "image", "a \"b\".png", "image/png", "x");
  ASSERT_FALSE(named.err);
  std::string body = bodyOf(named.request);
  EXPECT_NE(body.find("Content-Disposition: form-data; name=\"image\"; filename=\"a \\\"b\\\".png\"\r\n"
                      "Content-Type: image/png\r\n\r\nx\r\n"),
            std::string::npos);
  EXPECT_TRUE(NewMultipartRequest("http://[::1", nullptr, "", "", "", "x").err);
  EXPECT_TRUE(NewMultipartRequest("https://h/u", nullptr, "", "", "image/png\r\nX-Evil: 1", "x").err);
}

}  // namespace
}  // namespace tv::http
