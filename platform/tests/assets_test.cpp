/*
 * Checks AssetTree, which answers request paths from a fixed table of embedded files with a
 * status, a MIME type and a body, and mime_type_for, which picks a MIME type from a file name's
 * extension. The table test covers the entry page, percent-decoding, routes such as /login that
 * receive the entry page, 404 for unknown files, 403 for any spelling of a path that climbs out of
 * the root, and 400 for malformed or null escapes.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <array>

namespace tv::platform {
namespace {

// Names are relative, with no leading slash. style.CSS has an upper-case extension, and "a b.txt"
// contains a space and is requested below as /a%20b.txt.
const std::array<EmbeddedFile, 7> kFiles{{
    {"index.html", "<!doctype html>entry"},
    {"assets/app.js", "console.log(1)"},
    {"assets/style.CSS", "body{}"},
    {"img/logo.svg", "<svg/>"},
    {"sounds/ring.mp3", "ID3"},
    {"data.bin", "\x01\x02"},
    {"a b.txt", "spaced"},
}};

TEST(AssetTree, AnswersRequestPaths) {
  AssetTree tree(kFiles);
  struct Case {
    const char* path;
    int status;
    std::string_view mime;
    std::string_view body;  // empty: not checked
  };
  // An empty path and / both serve index.html, and a doubled leading slash still finds its file.
  // Every error status comes back as text/plain.
  const Case cases[] = {
      {"/", 200, "text/html", "<!doctype html>entry"},
      {"", 200, "text/html", "<!doctype html>entry"},
      {"/index.html", 200, "text/html", "<!doctype html>entry"},
      {"/assets/app.js", 200, "text/javascript", "console.log(1)"},
      {"/assets/style.CSS", 200, "text/css", "body{}"},
      {"/img/logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"/sounds/ring.mp3", 200, "audio/mpeg", "ID3"},
      {"/data.bin", 200, "application/octet-stream", ""},
      {"/a%20b.txt", 200, "text/plain", "spaced"},
      {"//assets/app.js", 200, "text/javascript", ""},
      // the front end's own routes get the entry page
      {"/login", 200, "text/html", "<!doctype html>entry"},
      {"/oauth/callback/google", 200, "text/html", "<!doctype html>entry"},
      {"/profile/", 200, "text/html", "<!doctype html>entry"},
      // unknown files are not the entry page
      {"/missing.js", 404, "text/plain", ""},
      {"/assets/none.png", 404, "text/plain", ""},
      {"/..hidden", 404, "text/plain", ""},
      // climbing out is refused, however it is spelt
      {"/../etc/passwd", 403, "text/plain", ""},
      {"/assets/../index.html", 403, "text/plain", ""},
      {"/assets/%2e%2e/index.html", 403, "text/plain", ""},
      {"/assets/%2E%2E", 403, "text/plain", ""},
      {"/..", 403, "text/plain", ""},
      // malformed paths
      {"/%zz", 400, "text/plain", ""},
      {"/abc%4", 400, "text/plain", ""},
      {"/a%00b", 400, "text/plain", ""},
  };
  for (const auto& c : cases) {
    auto r = tree.serve(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
  }
}

// Without index.html in the table, the root and routes have nothing to fall back to and answer
// 404, while a file that is present is still served.
TEST(AssetTree, UnknownRoutesAreMissingWithoutAnEntryPage) {
  const std::array<EmbeddedFile, 1> files{{{"app.js", "x"}}};
  AssetTree tree(files);
  EXPECT_EQ(tree.serve("/").status, 404);
  EXPECT_EQ(tree.serve("/login").status, 404);
  EXPECT_EQ(tree.serve("/app.js").status, 200);
}

// The extension decides the type and is compared without regard to case; dir.d/noext shows that a
// dot in a directory name does not count as an extension.
TEST(MimeType, ByExtensionIgnoringCase) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"a.woff2", "font/woff2"},   {"a.JSON", "application/json"}, {"x/y.wav", "audio/wav"},
      {"a.wasm", "application/wasm"}, {"a.png", "image/png"},      {"a.jpeg", "image/jpeg"},
      {"noext", "application/octet-stream"}, {"dir.d/noext", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(mime_type_for(name), want) << name;
}

}  // namespace
}  // namespace tv::platform
