#include "internal/outbound/guarded_clients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace tv::outbound {
namespace {

using namespace std::chrono_literals;
using net::HostOverrides;
using net::IpAddress;
using ::testing::HasSubstr;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

constexpr const char* kNews = "news.fixture-site.com";
constexpr const char* kCdn = "cdn.fixture-site.com";
constexpr const char* kShifty = "shifty.fixture-site.com";

// The parse result is dereferenced unchecked, so this helper is only given valid literals.
IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

const tv::testing::TestPki& sitePki() {
  // Built once per process; the certificate lists the three names and no IP addresses.
  static const auto pki = tv::testing::make_pki({.dns_names = {kNews, kCdn, kShifty}, .ip_addresses = {}});
  return pki;
}

// A TCP listener on another loopback address with the fixture's port: the
// place a connection would land if the guard let a blocked answer through.
// It never accepts; touched() tells whether a connection arrived.
class Canary {
 public:
  // Non-blocking, so accept() in touched() returns at once instead of waiting; a failed bind or
  // listen leaves bound() false for the test to assert.
  Canary(const char* address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 8) == 0;
  }
  ~Canary() { ::close(fd_); }
  bool bound() const { return bound_; }
  // On the non-blocking socket accept() fails when nothing is pending, so true means a connection
  // arrived. Each call takes at most one pending connection.
  bool touched() const {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class GuardedClientTest : public ::testing::Test {
 protected:
  GuardedClientTest() : server_({.pki = &sitePki()}) {
    // Made-up public names answer TEST-NET addresses (public by the guard's
    // classes); connections to those addresses land on the fixture, below
    // the guard.
    HostOverrides::global().set(kNews, {ip("203.0.113.10")});
    HostOverrides::global().set(kCdn, {ip("203.0.113.20")});
    HostOverrides::global().redirect(ip("203.0.113.10"), ip("127.0.0.1"));
    HostOverrides::global().redirect(ip("203.0.113.20"), ip("127.0.0.1"));
  }
  ~GuardedClientTest() override { HostOverrides::global().clear(); }

  GuardedClientSettings settings() const { return {.extra_ca_file = server_.ca_file()}; }
  // The URL uses the fixture's port with the given name as host.
  std::string at(const char* host, std::string_view path) const { return server_.url_for_host(host, path); }

  static net::HttpResult get(net::Client& client, std::string url, net::Headers headers = {}) {
    net::Request req;
    req.url = std::move(url);
    req.headers = std::move(headers);
    return client.send(Context::background(), std::move(req));
  }

  HttpsServer server_;
};

ScriptedResponse redirectTo(std::string location, int status = 302) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

ScriptedResponse image() {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "image/png"}};
  r.body = "png";
  return r;
}

// The reference dynamic_cast throws std::bad_cast if the client's transport is not a
// CurlTransport.
int idleConnections(net::Client& client) { return dynamic_cast<net::CurlTransport&>(client.transport()).idle_connections(); }

ScriptedResponse page(std::string body) {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "text/html"}};
  r.body = std::move(body);
  return r;
}

TEST_F(GuardedClientTest, PreviewFollowsFourRedirectsWithItsHeadersAndRefusesTheFifth) {
  // /hop/N redirects to /hop/N+1 on the other name until /hop/<last>.
  for (int last : {4, 5}) {
    // substr(5) skips "/hop/". Odd hops redirect to the news name and even hops to the CDN name;
    // with last = 4 the chain is /hop/0, then /hop/1 on the CDN, /hop/2 on news, /hop/3 on the CDN
    // and /hop/4 on news, which is four redirects and five requests.
    server_.set_handler([&, last](const RecordedRequest& r) {
      int n = std::stoi(r.path.substr(5));
      if (n == last) return page("<title>end</title>");
      return redirectTo(at(n % 2 ? kNews : kCdn, "/hop/" + std::to_string(n + 1)));
    });
    auto client = newURLPreviewHTTPClient(settings());
    net::Headers h;
    h.set("User-Agent", "first-agent/1.0");
    h.set("Accept", "image/png");
    h.set("X-Trace", "kept");
    // The server is shared by both rounds, so only requests after this count belong to the current
    // round.
    const std::size_t before = server_.request_count();
    auto r = get(*client, at(kNews, "/hop/0"), h);
    if (last == 4) {
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.response.status, 200);
      EXPECT_EQ(r.response.url, at(kNews, "/hop/4"));
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), "too many redirects");
    }
    auto all = server_.requests();
    // Both rounds make five requests: with last = 5, the redirect to /hop/5 is refused before it
    // is sent.
    ASSERT_EQ(all.size() - before, 5u);
    for (std::size_t i = before; i < all.size(); ++i) {
      const RecordedRequest& q = all[i];
      EXPECT_EQ(q.header("User-Agent"), "first-agent/1.0") << q.path;
      // The first request keeps the caller's Accept; every hop gets the preview value, while
      // User-Agent and X-Trace are carried over and no Cookie header appears.
      EXPECT_EQ(q.header("Accept"), i == before ? "image/png" : kPreviewAccept) << q.path;
      if (i > before) {
        EXPECT_EQ(q.header("Accept-Language"), kPreviewAcceptLanguage) << q.path;
      }
      EXPECT_EQ(q.header("X-Trace"), "kept") << q.path;
      EXPECT_FALSE(q.header("Cookie")) << q.path;
    }
  }
}

TEST_F(GuardedClientTest, PreviewRedirectToAnInternalTargetFailsTheRequest) {
  struct Case {
    std::string location;
    const char* error;
  };
  // The redirect targets use the fixture's own port, so only the guard stops them from reaching
  // it.
  const std::string port = std::to_string(server_.port());
  const Case cases[] = {
      {"http://169.254.169.254/latest/meta-data/", "blocked private address"},
      {"http://127.0.0.1:" + port + "/", "blocked private address"},
      {"https://localhost:" + port + "/", "blocked host"},
      {"http://metadata.google.internal/", "blocked host"},
      {"http://[::1]:" + port + "/", "blocked internal host"},
      {"ftp://" + std::string(kCdn) + "/x", "unsupported scheme"},
  };
  auto client = newURLPreviewHTTPClient(settings());
  for (const Case& c : cases) {
    server_.enqueue(redirectTo(c.location));
    const std::size_t before = server_.request_count();
    auto r = get(*client, at(kNews, "/start"));
    ASSERT_TRUE(r.err) << c.location;
    EXPECT_EQ(r.err.message(), c.error) << c.location;
    // Exactly one request reached the server: the refused target never did.
    EXPECT_EQ(server_.request_count() - before, 1u) << c.location;
  }
}

TEST_F(GuardedClientTest, PreviewClientDialsForEveryRequestAndHop) {
  auto client = newURLPreviewHTTPClient(settings());
  for (int i = 0; i < 2; ++i) {
    auto r = get(*client, at(kNews, "/page"));
    ASSERT_FALSE(r.err) << r.err.message();
    r.response.close();
  }
  server_.enqueue(redirectTo(at(kNews, "/after")));
  auto r = get(*client, at(kNews, "/before"));
  ASSERT_FALSE(r.err) << r.err.message();
  r.response.close();
  // Two requests plus one request with one hop make four requests, each on a new connection
  // numbered 1 to 4.
  EXPECT_EQ(server_.connections_accepted(), 4);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].connection, static_cast<int>(i + 1));
  EXPECT_EQ(idleConnections(*client), 0);
}

// A name whose answer changes after it was checked: the dialer checks and
// resolves it again, and the changed answer reaches nothing. The fixture on
// 127.0.0.1 is the canary: it must see no connection.
TEST_F(GuardedClientTest, RebindingToLoopbackReachesNothing) {
  struct Case {
    const char* what;
    std::vector<std::vector<IpAddress>> answers;
    const char* error;
  };
  // Successive lookups of the name get successive answers. In the first case the test's own check
  // gets the public answer and the dial's host check gets loopback; in the second, both checks get
  // the public answer and the dial's own lookup gets loopback, which is skipped.
  const Case cases[] = {
      {"changed at the dial's host check", {{ip("203.0.113.10")}, {ip("127.0.0.1")}}, "blocked private address"},
      {"changed at the dial's own lookup",
       {{ip("203.0.113.10")}, {ip("203.0.113.10")}, {ip("127.0.0.1")}},
       "no safe ip address"},
  };
  auto client = newURLPreviewHTTPClient(settings());
  for (const Case& c : cases) {
    HostOverrides::global().set_sequence(kShifty, c.answers);
    auto target = url::parse(at(kShifty, "/"));
    // This check takes the first answer and passes, showing the name looked public when the URL
    // was checked.
    ASSERT_FALSE(validatePreviewURLTarget(Context::background(), &target.url)) << c.what;
    auto r = get(*client, at(kShifty, "/"));
    ASSERT_TRUE(r.err) << c.what;
    EXPECT_THAT(r.err.message(), HasSubstr(c.error)) << c.what;
  }
  // Images: the URL check resolves nothing, the dial's lookup answers loopback.
  HostOverrides::global().set(kShifty, {ip("127.0.0.1")});
  auto images = newNativeImageHTTPClient(settings());
  auto r = get(*images, at(kShifty, "/a.png"));
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.message(), HasSubstr("image address is unreachable"));
  // No connection reached the fixture in any of the three attempts.
  EXPECT_EQ(server_.connections_accepted(), 0);
}

TEST_F(GuardedClientTest, PublicAndPrivateAnswerRefusesPreviewsAndImagesUseThePublicOne) {
  Canary canary("127.0.0.2", server_.port());
  ASSERT_TRUE(canary.bound());
  HostOverrides::global().redirect(ip("10.0.0.5"), ip("127.0.0.2"));
  HostOverrides::global().set(kShifty, {ip("10.0.0.5"), ip("203.0.113.10")});

  auto previews = newURLPreviewHTTPClient(settings());
  auto p = get(*previews, at(kShifty, "/"));
  ASSERT_TRUE(p.err);
  // The preview host check refuses the name because one answer is private, before any connection
  // is made.
  EXPECT_THAT(p.err.message(), HasSubstr("blocked private address"));
  EXPECT_EQ(server_.connections_accepted(), 0);

  server_.enqueue(image());
  auto images = newNativeImageHTTPClient(settings());
  auto i = get(*images, at(kShifty, "/a.png"));
  ASSERT_FALSE(i.err) << i.err.message();
  EXPECT_EQ(i.response.status, 200);
  EXPECT_FALSE(canary.touched());
}

TEST_F(GuardedClientTest, ImageClientFollowsTwoRedirectsAndHandsBackTheNext) {
  struct Case {
    std::vector<std::string> locations;  // one redirect per entry, then the image
    int status;
  };
  // A plain http URL on the fixture's port, refused because image URLs must be https.
  const std::string cdnHttp = "http://" + std::string(kCdn) + ":" + std::to_string(server_.port()) + "/plain";
  // Two redirects reach the image; a third, an http target, a fragment or a private literal is
  // handed back as the 302 itself.
  const Case cases[] = {
      {{at(kCdn, "/r1"), at(kNews, "/r2")}, 200},
      {{at(kCdn, "/r1"), at(kNews, "/r2"), at(kCdn, "/r3")}, 302},
      {{cdnHttp}, 302},
      {{at(kCdn, "/r1#frag")}, 302},
      {{"https://10.0.0.5/x.png"}, 302},
  };
  auto images = newNativeImageHTTPClient(settings());
  for (const Case& c : cases) {
    for (const auto& l : c.locations) server_.enqueue(redirectTo(l));
    server_.enqueue(image());
    auto r = get(*images, at(kNews, "/img"));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.response.status, c.status) << c.locations.back();
    r.response.close();
    // When a redirect was handed back, the queued image is still waiting; this request consumes it
    // so the next case starts with an empty queue.
    if (c.status != 200) {
      // The image that was not fetched is still queued: take it off.
      auto rest = get(*images, at(kNews, "/drain"));
      ASSERT_FALSE(rest.err);
      rest.response.close();
    }
  }
}

// The image client keeps connections for the many images of one chat, but no
// more than four idle ones per host.
TEST_F(GuardedClientTest, ImageClientPoolsAtMostFourIdleConnectionsPerHost) {
  server_.set_handler([](const RecordedRequest&) {
    ScriptedResponse r;
    r.headers = {{"Content-Type", "image/png"}};
    r.body = "png";
    // The delay makes the six loads overlap, so several connections are open at once.
    r.delay = 200ms;
    return r;
  });
  auto images = newNativeImageHTTPClient(settings());
  std::vector<std::thread> loads;
  for (int i = 0; i < 6; ++i) {
    loads.emplace_back([&] {
      auto r = get(*images, at(kCdn, "/a.png"));
      ASSERT_FALSE(r.err) << r.err.message();
      std::string body;
      // Each body is read to its end before close, so its connection can be released to the pool
      // before the checks below.
      EXPECT_FALSE(r.response.read_all(body, 1024));
      r.response.close();
    });
  }
  for (auto& t : loads) t.join();
  // Up to six connections were opened, but no more than four stay idle for the host.
  EXPECT_LE(idleConnections(*images), kImageMaxIdlePerHost);
  EXPECT_GE(idleConnections(*images), 1);
  const int dialed = server_.connections_accepted();
  auto again = get(*images, at(kCdn, "/b.png"));
  ASSERT_FALSE(again.err);
  again.response.close();
  // The next request reuses an idle connection, so the accept count does not change.
  EXPECT_EQ(server_.connections_accepted(), dialed) << "an idle connection is reused";
}

// A stalled resolver holds a preview request no longer than its own time
// limit allows.
TEST_F(GuardedClientTest, StalledLookupEndsWithTheRequestDeadline) {
  HostOverrides::global().stall(kShifty);
  auto client = newURLPreviewHTTPClient(settings());
  // The lookup never answers, so the 300 ms deadline, well under the default lookup limit, is what
  // ends the request.
  auto [ctx, cancel] = with_timeout(Context::background(), 300ms);
  net::Request req;
  req.url = at(kShifty, "/");
  const auto started = std::chrono::steady_clock::now();
  auto r = client->send(ctx, std::move(req));
  // Releases the timeout's context once the request has returned.
  cancel();
  EXPECT_TRUE(r.err);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace tv::outbound
