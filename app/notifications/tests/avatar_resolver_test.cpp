// The avatar resolver against the loopback HTTPS fixture: which URLs and
// addresses it refuses (and that nothing reaches the network or the cache
// then), redirects, statuses, size limits, and the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/notifications/tests/avatar_fixture.h"
#include "internal/encoding/crypto.h"
#include "internal/text/log.h"
#include "tests/support/scoped_env.h"

namespace tv::notifications::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// The body size limit under test: 5 × 1024 × 1024 = 5,242,880 bytes, which is met exactly by one
// case and exceeded by one byte in another.
constexpr std::size_t kMiB5 = 5 * 1024 * 1024;

// A 302 response that carries only a Location header, so the resolver has to follow or refuse the
// target it names.
ScriptedResponse redirectTo(std::string location) {
  ScriptedResponse r;
  r.status = 302;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// Reads the whole file as bytes, so a PNG's binary content is returned unchanged.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The served URL has surrounding spaces and a fragment, and it is a JPEG with a padded content
// type. The cache key is the SHA-256 hex of the URL with the fragment dropped, and the stored
// entry is a PNG.
TEST_F(AvatarResolverTest, FetchesNormalisesAndCachesPrivately) {
  server_.enqueue(imageResponse(image("quad.jpg"), " image/jpeg "));
  text::LogCapture log;
  ResolvedAvatar got = resolver()->Resolve("  " + at(kAvatarHost, "/u/7.jpg?size=64#top") + " ");
  ASSERT_FALSE(got.err) << got.err.message();
  // The key is computed without "#top", so two URLs that differ only in their fragment share one
  // entry.
  const std::string key = encoding::sha256_hex(at(kAvatarHost, "/u/7.jpg?size=64"));
  EXPECT_EQ(got.path, (cache_ / (key + ".png")).string());
  EXPECT_EQ(decodePNG(readFile(got.path)).width, 64u);
  struct stat st {};
  ASSERT_EQ(::stat(got.path.c_str(), &st), 0);
  // The entry is readable and writable by the owner alone (0600), and its folder (0700) admits no
  // other user.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_THAT(cacheNames(), ElementsAre(key + ".png"));
  ASSERT_EQ(server_.requests().size(), 1u);
  // The fragment never reaches the server; only the path and query are requested.
  EXPECT_EQ(server_.requests()[0].target, "/u/7.jpg?size=64");
  // The line stops before the cached byte count, because the size of the re-encoded PNG is not
  // fixed by the source.
  EXPECT_TRUE(log.contains("[chat-notify] avatar fetched cache_key=" + key + " source_bytes=" +
                           std::to_string(image("quad.jpg").size()) + " cached_bytes="));
  EXPECT_TRUE(log.contains("content_type=image/jpeg extension=.png"));
  EXPECT_TRUE(log.contains("[chat-notify] avatar cached cache_key=" + key));

  // Again, with another fragment and by another resolver on the same folder:
  // the entry, without a request.
  log.clear();
  // A fresh resolver on the same folder finds the entry on disk, so the cache outlives one
  // resolver's memory.
  ResolvedAvatar again = resolver()->Resolve(at(kAvatarHost, "/u/7.jpg?size=64#other"));
  EXPECT_EQ(again.path, got.path);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(log.contains("[chat-notify] avatar cache hit cache_key=" + key));
}

// An entry is found by its key alone. "kept as it is" is returned unread and without a request,
// even though it is no image and ends in .jpg.
TEST_F(AvatarResolverTest, AnEntryWithAnyEndingCountsAsCached) {
  const std::string url = at(kAvatarHost, "/u/8");
  const std::string key = encoding::sha256_hex(url);
  ASSERT_TRUE(std::filesystem::create_directories(cache_));
  std::ofstream(cache_ / (key + ".jpg")) << "kept as it is";
  // A folder that bears the key is skipped, so only the regular file is taken.
  std::filesystem::create_directory(cache_ / (key + ".a"));  // a folder never counts
  ResolvedAvatar got = resolver()->Resolve(url);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.path, (cache_ / (key + ".jpg")).string());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AvatarResolverTest, RefusedURLsReachNeitherNetworkNorCache) {
  const std::string base = at(kAvatarHost, "/");
  // Pads the URL to exactly 4096 characters. If base were 40 characters, 4056 'a's would follow,
  // and adding one more character crosses the length limit.
  const std::string exact = base + std::string(4096 - base.size(), 'a');
  server_.set_handler([png = image("quad.png")](const RecordedRequest&) { return imageResponse(png); });
  struct Case {
    std::string url;
    bool dev;
    // A non-empty message marks a refusal. Each refusal must leave the request count as it was and
    // log a skip.
    const char* error;  // "" when accepted
  } cases[] = {
      {"", false, "avatar url is empty"},
      {" \t ", false, "avatar url is empty"},
      {exact, false, ""},
      {exact + "a", false, "avatar url is too long"},
      {"https://user:pw@" + std::string(kAvatarHost) + "/a.png", false, "avatar url is invalid"},
      {"https://:443/a.png", false, "avatar url is invalid"},
      {"https:///a.png", false, "avatar url is invalid"},
      {"https://bad host/a.png", false, "avatar url is invalid"},
      {"http://" + std::string(kAvatarHost) + "/a.png", false, "avatar url must use https"},
      {"http://127.0.0.1/a.png", false, "avatar url must use https"},
      {"http://" + std::string(kAvatarHost) + "/a.png", true, "avatar url must use https"},
      {"ftp://" + std::string(kAvatarHost) + "/a.png", false, "avatar url scheme is unsupported"},
      {"HTTPS://" + std::string(kAvatarHost) + ":" + std::to_string(server_.port()) + "/b.png", false, ""},
  };
  // Each case gets its own resolver, so no state from one case reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 80));
    const std::size_t before = server_.request_count();
    text::LogCapture log;
    ResolvedAvatar got = resolver(c.dev)->Resolve(c.url);
    EXPECT_EQ(got.err.message(), c.error);
    if (*c.error != '\0') {
      EXPECT_EQ(server_.request_count(), before);
      EXPECT_TRUE(log.contains("[chat-notify] avatar resolve skipped reason=empty_url"));
    }
  }
  // Only the two accepted URLs, the 4096-character one and the upper-case HTTPS one with an
  // explicit port, leave entries.
  EXPECT_EQ(cacheNames().size(), 2u);
}

// Plain HTTP passes only with the development flag and a loopback host. The case table shows that
// the flag does not let plain HTTP through to a public name.
TEST_F(AvatarResolverTest, DevelopmentModeFetchesPlainHTTPFromLoopbackOnly) {
  HttpsServer plain({.tls = false});
  plain.enqueue(imageResponse(image("quad.gif"), "image/gif"));
  ResolvedAvatar got = resolver(true)->Resolve(plain.url("/me.gif"));
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(resolver(false)->Resolve(plain.url("/me2.gif")).err.message(), "avatar url must use https");
  // The refused second call never reached the plain server.
  EXPECT_EQ(plain.request_count(), 1u);
}

TEST_F(AvatarResolverTest, FollowsFourRedirectsEachCheckedAndRefusesTheFifth) {
  // /hop/N/<last> redirects to /hop/N+1 on alternating names until N is last.
  server_.set_handler([&, png = image("quad.png")](const RecordedRequest& r) {
    // Paths look like "/hop/N/L", with single digits at offsets 5 and 7. For "/hop/0/4", n is 0
    // and last is 4, so the handler redirects to "/hop/1/4" on kOtherHost, because n % 2 is 0.
    const int n = r.path[5] - '0', last = r.path[7] - '0';
    if (n == last) return imageResponse(png);
    return redirectTo(at(n % 2 ? kAvatarHost : kOtherHost, "/hop/" + std::to_string(n + 1) + "/" + r.path.substr(7)));
  });
  // Hops 0 through 4 make five requests and four redirects, and the last one is served.
  ResolvedAvatar four = resolver()->Resolve(at(kAvatarHost, "/hop/0/4"));
  EXPECT_FALSE(four.err) << four.err.message();
  EXPECT_EQ(server_.request_count(), 5u);
  // Reaching hop 5 would take a fifth redirect, which is refused after five more requests,
  // bringing the total to 10.
  ResolvedAvatar five = resolver()->Resolve(at(kAvatarHost, "/hop/0/5"));
  EXPECT_THAT(five.err.message(), ::testing::HasSubstr("too many avatar redirects"));
  EXPECT_EQ(server_.request_count(), 10u);

  // A redirect to plain HTTP or to FTP fails under the same scheme rules as a first URL.
  for (const std::string& target : {std::string("http://") + kAvatarHost + "/plain.png", std::string("ftp://x/y")}) {
    server_.enqueue(redirectTo(target));
    ResolvedAvatar down = resolver()->Resolve(at(kAvatarHost, "/down"));
    EXPECT_THAT(down.err.message(), ::testing::AnyOf(::testing::HasSubstr("avatar url must use https"),
                                                     ::testing::HasSubstr("avatar url scheme is unsupported")));
  }
  // Only the four-redirect fetch produced an entry.
  EXPECT_EQ(cacheNames().size(), 1u);
}

TEST_F(AvatarResolverTest, StatusesBodiesAndSizeLimits) {
  std::string atLimit = image("quad.png");
  // The zero padding brings the body to exactly the limit, and a PNG decoder ignores bytes after
  // the image's end.
  atLimit.resize(kMiB5, '\0');  // a PNG reader stops at the image's end
  std::string overLimit = atLimit + "x";
  struct Case {
    const char* what;
    ScriptedResponse response;
    // "?" means the message is not compared; the case must still fail.
    const char* error;
    // The log fragment tells which path refused the body. A whole body refused up front logs
    // reason=content_length, while a chunked body refused while reading logs reason=size.
    const char* logged;
  } cases[] = {
      {"404", [] { ScriptedResponse r; r.status = 404; return r; }(), "avatar fetch failed: 404 Not Found",
       "status=404 Not Found"},
      {"teapot reason", [] { ScriptedResponse r; r.status = 503; r.reason = "Busy Now"; return r; }(),
       "avatar fetch failed: 503 Busy Now", "status=503 Busy Now"},
      {"declared limit", imageResponse(atLimit), "", "avatar cached"},
      {"declared one over", imageResponse(overLimit), "avatar response exceeds size limit", "reason=content_length"},
      {"chunked limit", [&] { ScriptedResponse r; r.chunks = {atLimit.substr(0, 100), atLimit.substr(100)}; return r; }(),
       "", "avatar cached"},
      {"chunked one over", [&] { ScriptedResponse r; r.chunks = {overLimit.substr(0, 100), overLimit.substr(100)}; return r; }(),
       "avatar response exceeds size limit", "reason=size"},
      {"empty", imageResponse(""), "avatar response was empty", "avatar read empty"},
      {"not an image", imageResponse("<html>gone</html>", "text/html"), "avatar payload is not a supported image",
       "avatar content rejected"},
      {"cut off", [&] { ScriptedResponse r = imageResponse(image("quad.png")); r.close_after = 20; return r; }(), "?",
       "avatar read failed"},
  };
  // Each case fetches its own path, so an entry cached by an accepted case is never hit by a later
  // one.
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.enqueue(std::move(c.response));
    text::LogCapture log;
    ResolvedAvatar got = resolver()->Resolve(at(kAvatarHost, "/size/" + std::to_string(n++)));
    if (std::string(c.error) != "?") {
      EXPECT_EQ(got.err.message(), c.error);
    }
    // An empty expected message means success; every other case must fail.
    EXPECT_EQ(got.err.ok(), *c.error == '\0');
    EXPECT_TRUE(log.contains(c.logged));
  }
  // The declared-length and chunked bodies at the limit are the two stored entries.
  EXPECT_EQ(cacheNames().size(), 2u);  // the two accepted ones, and no temporary left
}

// A host that failed is not asked again for that URL within a minute: each
// notification meanwhile goes without the avatar at once.
TEST_F(AvatarResolverTest, AFailedURLIsRememberedForAMinute) {
  // The fake clock lets the steps below move time by exact amounts, which the one-minute memory of
  // failures is measured against.
  FakeClock clock;
  auto r = resolver(false, {}, &clock);
  const std::string failing = at(kAvatarHost, "/gone.png");
  const std::string other = at(kAvatarHost, "/fine.png");
  server_.set_handler([png = image("quad.png")](const RecordedRequest& req) {
    if (req.path == "/fine.png") return imageResponse(png);
    ScriptedResponse gone;
    gone.status = 404;
    return gone;
  });
  // Counts the requests made to exactly this path.
  auto asked = [&](std::string_view path) {
    int n = 0;
    for (const auto& req : server_.requests()) n += req.path == path;
    return n;
  };
  struct Step {
    const char* name;
    Duration after;
    const std::string& url;
    const char* error;
    int gone, fine;  // requests of each path so far
  };
  // Time accumulates across the steps: 0, 0, 0, 59 s, then 60 s after the first failure, when the
  // URL is asked again. The 30 s step falls within the minute that started at that second failure.
  const Step steps[] = {
      {"the first fetch fails", 0s, failing, "avatar fetch failed: 404 Not Found", 1, 0},
      {"the same URL at once: its failure again, not asked", 0s, failing, "avatar fetch failed: 404 Not Found", 1, 0},
      {"another URL of the host is fetched", 0s, other, "", 1, 1},
      {"still within the minute", 59s, failing, "avatar fetch failed: 404 Not Found", 1, 1},
      {"a minute after the failure it is asked again", 1s, failing, "avatar fetch failed: 404 Not Found", 2, 1},
      {"and remembered again", 30s, failing, "avatar fetch failed: 404 Not Found", 2, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance(step.after);
    ResolvedAvatar got = r->Resolve(step.url);
    EXPECT_EQ(got.err.message(), step.error);
    EXPECT_EQ(asked("/gone.png"), step.gone);
    EXPECT_EQ(asked("/fine.png"), step.fine);
  }
}

// A single non-public address in the answer refuses the dial before any request. This includes
// IPv4 forms that are mapped, NAT64'd or 6to4'd inside IPv6.
TEST_F(AvatarResolverTest, EveryNonPublicAnswerRefusesTheDial) {
  struct Case {
    std::vector<const char*> answer;
    bool refused;
  } cases[] = {
      {{"10.0.0.1"}, true},
      {{"172.16.5.4"}, true},
      {{"192.168.1.1"}, true},
      {{"127.0.0.1"}, true},
      {{"0.0.0.0"}, true},
      {{"169.254.169.254"}, true},
      {{"224.0.0.1"}, true},
      {{"100.64.0.1"}, true},
      {{"198.18.0.1"}, true},
      {{"255.255.255.255"}, true},
      {{"::1"}, true},
      {{"::"}, true},
      {{"fe80::1"}, true},
      {{"fc00::1"}, true},
      {{"ff02::1"}, true},
      {{"::ffff:127.0.0.1"}, true},
      {{"::ffff:10.1.2.3"}, true},
      {{"64:ff9b::a00:1"}, true},      // NAT64 of 10.0.0.1
      {{"64:ff9b::7f00:1"}, true},     // NAT64 of 127.0.0.1
      {{"2002:c0a8:101::1"}, true},    // 6to4 of 192.168.1.1
      {{"2002:7f00:1::1"}, true},      // 6to4 of 127.0.0.1
      {{"203.0.113.30", "127.0.0.1"}, true},  // one public, one loopback
      {{"203.0.113.30"}, false},
      {{"240.0.0.9", "203.0.113.30"}, false},  // reserved, not local: public
  };
  // Lets the reserved address, which the guard counts as public, actually connect to the fixture.
  net::HostOverrides::global().redirect(ip("240.0.0.9"), ip("127.0.0.1"));
  server_.set_handler([png = image("quad.png")](const RecordedRequest&) { return imageResponse(png); });
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.front());
    std::vector<net::IpAddress> answer;
    for (const char* a : c.answer) answer.push_back(ip(a));
    // Replaces the name's answer for each case. Each case has its own path, so cached entries
    // cannot satisfy a later case.
    net::HostOverrides::global().set(kAvatarHost, answer);
    const std::size_t before = server_.request_count();
    ResolvedAvatar got = resolver()->Resolve(at(kAvatarHost, "/addr/" + std::to_string(n++)));
    if (c.refused) {
      EXPECT_THAT(got.err.message(), ::testing::HasSubstr("avatar target resolves to a non-public address"));
      EXPECT_EQ(server_.request_count(), before);
    } else {
      EXPECT_FALSE(got.err) << got.err.message();
    }
  }
  // Development mode lets loopback through.
  net::HostOverrides::global().set(kAvatarHost, {ip("127.0.0.1")});
  // With the development flag, a loopback answer is fetched.
  EXPECT_FALSE(resolver(true)->Resolve(at(kAvatarHost, "/addr/dev")).err);
}

TEST_F(AvatarResolverTest, ANameThatTurnsToLoopbackIsRefusedAtThatConnection) {
  // The first lookup answers a public address and the second answers loopback, so each fetch
  // resolves the name again when it connects.
  net::HostOverrides::global().set_sequence(kAvatarHost, {{ip("203.0.113.30")}, {ip("127.0.0.1")}});
  server_.set_handler([png = image("quad.png")](const RecordedRequest&) { return imageResponse(png); });
  EXPECT_FALSE(resolver()->Resolve(at(kAvatarHost, "/first")).err);
  ResolvedAvatar second = resolver()->Resolve(at(kAvatarHost, "/second"));
  EXPECT_THAT(second.err.message(), ::testing::HasSubstr("avatar target resolves to a non-public address"));
  // The refused second fetch never reached the server.
  EXPECT_EQ(server_.request_count(), 1u);
}

// A cache folder that is a symbolic link fails the folder step, and that happens before any
// request is sent.
TEST_F(AvatarResolverTest, ACacheFolderThatIsALinkIsRefused) {
  std::filesystem::create_directory(scratch_ / "elsewhere");
  std::filesystem::create_directory_symlink(scratch_ / "elsewhere", cache_);
  text::LogCapture log;
  ResolvedAvatar got = resolver()->Resolve(at(kAvatarHost, "/a.png"));
  EXPECT_TRUE(got.err);
  EXPECT_TRUE(log.contains("[chat-notify] avatar cache mkdir failed err="));
  EXPECT_EQ(server_.request_count(), 0u);
}

// Without the option, the folder is built under XDG_CACHE_HOME. A given folder is trimmed of
// surrounding spaces.
TEST(AvatarCacheFolderTest, DefaultsToTheUserCacheFolder) {
  tv::testing::ScopedEnv cache("XDG_CACHE_HOME", "/home/someone/.cache");
  EXPECT_EQ(NewAvatarResolver()->cacheFolder(), "/home/someone/.cache/Tromvale/notifications/avatars");
  AvatarResolverOptions o;
  o.cacheFolder = "  /var/tmp/avatars  ";
  EXPECT_EQ(NewAvatarResolver(o)->cacheFolder(), "/var/tmp/avatars");
}

// Under the shared temporary folder our own folder there must be ours: a
// link planted in its place is refused, though the folders below it could
// be made through it.
TEST_F(AvatarResolverTest, APlantedFolderInTheSharedTemporaryFolderIsRefused) {
  // With TMPDIR pointed at the scratch folder, the link "Tromvale" sits in the shared temporary
  // folder. The empty "planted" folder shows nothing was made through the link.
  tv::testing::ScopedEnv tmp("TMPDIR", scratch_.string());
  std::filesystem::create_directory(scratch_ / "planted");
  std::filesystem::create_directory_symlink(scratch_ / "planted", scratch_ / "Tromvale");
  AvatarResolverOptions o;
  o.cacheFolder = (scratch_ / "Tromvale" / "notifications" / "avatars").string();
  o.client.extra_ca_file = server_.ca_file();
  ResolvedAvatar got = NewAvatarResolver(o)->Resolve(at(kAvatarHost, "/a.png"));
  EXPECT_TRUE(got.err);
  EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "planted"));
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace tv::notifications::testing
