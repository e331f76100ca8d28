/*
 * Tests the outbound address guard with fixed tables: isBlockedPreviewIP at the edges of each
 * address range, validatePreviewHost on names, literals and resolved answers,
 * validatePreviewURLTarget on schemes and bracketed hosts, validateNativeImageURL on image URLs
 * and their length limit, and how long a stalled lookup can hold a check. Names resolve through
 * HostOverrides::global(), which each fixture test fills with fixed answers and GuardTest empties
 * on teardown, so one test's answers never reach the next. Every expectation streams its input, so
 * a failing row names itself. Allowed hosts and URLs are those whose Error has an empty message.
 */
#include "internal/outbound/address_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tv::outbound {
namespace {

using namespace std::chrono_literals;
using net::HostOverrides;
using net::IpAddress;

// A parse failure is recorded against the text, and a default IpAddress is returned so the rest of
// the table still runs; the last check of the first test shows such an address is blocked.
IpAddress ip(std::string_view text) {
  auto a = IpAddress::parse(text);
  EXPECT_TRUE(a) << text;
  return a ? *a : IpAddress();
}

class GuardTest : public ::testing::Test {
 protected:
  // The override registry is process-wide, so leftover names or stalls would change the answers of
  // later tests.
  void TearDown() override { HostOverrides::global().clear(); }
};

TEST(AddressClasses, EachRangeAtItsEdgesEmbeddingsAndMetadata) {
  struct Case {
    const char* address;
    bool blocked;
  };
  const Case cases[] = {
      // loopback
      {"126.255.255.255", false}, {"127.0.0.0", true}, {"127.255.255.255", true}, {"128.0.0.0", false},
      {"::1", true}, {"::2", true},  // ::0.0.0.2, IPv4-compatible "this network"
      // private
      {"9.255.255.255", false}, {"10.0.0.0", true}, {"10.255.255.255", true}, {"11.0.0.0", false},
      {"172.15.255.255", false}, {"172.16.0.0", true}, {"172.31.255.255", true}, {"172.32.0.0", false},
      {"192.167.255.255", false}, {"192.168.0.0", true}, {"192.168.255.255", true}, {"192.169.0.0", false},
      {"fbff:ffff::1", false}, {"fc00::", true}, {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe00::", false},
      // written starting "fc"/"fd" without lying in fc00::/7
      {"fc::1", true}, {"fd:1::", true}, {"fe::1", false},
      // link-local
      {"169.253.255.255", false}, {"169.254.0.0", true}, {"169.254.255.255", true}, {"169.255.0.0", false},
      {"fe7f:ffff::", false}, {"fe80::", true}, {"febf:ffff::1", true},
      // site-local (retired, still private)
      {"fec0::1", true}, {"feff:ffff::1", true},
      // multicast, link-local multicast included
      {"223.255.255.255", false}, {"224.0.0.0", true}, {"224.0.0.255", true}, {"239.255.255.255", true},
      {"ff00::", true}, {"ff02::1", true}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"feff:ffff::", true},  // below ff00::/8, but site-local
      // unspecified and this network
      {"0.0.0.0", true}, {"::", true}, {"0.255.255.255", true}, {"1.0.0.0", false},
      // shared address space
      {"100.63.255.255", false}, {"100.64.0.0", true}, {"100.127.255.255", true}, {"100.128.0.1", false},
      // benchmarking
      {"198.17.255.255", false}, {"198.18.0.0", true}, {"198.19.255.255", true}, {"198.20.0.1", false},
      // reserved and documentation ranges stay allowed; the limited broadcast address does not
      {"240.0.0.0", false}, {"255.255.255.254", false}, {"255.255.255.255", true}, {"203.0.113.9", false},
      {"2001:db8::1", false},
      // mapped, NAT64 and 6to4 are judged by the IPv4 address they carry
      {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"::ffff:8.8.8.8", false},
      {"64:ff9b::7f00:1", true}, {"64:ff9b::a9fe:a9fe", true}, {"64:ff9b::808:808", false},
      {"2002:7f00:1::", true}, {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
      // instance-metadata endpoints
      {"169.254.169.254", true}, {"169.254.170.2", true}, {"100.100.100.200", true},
      {"::ffff:169.254.169.254", true},
      // ordinary public addresses
      {"8.8.8.8", false}, {"2606:4700::1111", false},
  };
  // Streaming c.address makes a failing row report which address it was.
  for (const Case& c : cases) {
    EXPECT_EQ(isBlockedPreviewIP(ip(c.address)), c.blocked) << c.address;
  }
  // An address that was never set counts as blocked, not as public.
  EXPECT_TRUE(isBlockedPreviewIP(IpAddress())) << "no address";
}

// The overrides give one name a public answer, one a public plus a private answer, one a
// documentation IPv6 answer plus a unique-local one, one an empty answer and one the metadata
// address.
TEST_F(GuardTest, PreviewHostRules) {
  HostOverrides::global().set("pages.fixture-news.com", {ip("203.0.113.10")});
  // A single private answer among public ones blocks the whole name: the "dual" row expects
  // "blocked private address".
  HostOverrides::global().set("dual.fixture-news.com", {ip("203.0.113.11"), ip("10.0.0.5")});
  HostOverrides::global().set("v6.fixture-news.com", {ip("2001:db8::7"), ip("fd00::1")});
  // An empty answer list is a failed resolution, not an allowed host.
  HostOverrides::global().set("gone.fixture-news.com", {});
  HostOverrides::global().set("metadata.fixture-news.com", {ip("169.254.169.254")});
  struct Case {
    const char* host;
    const char* error;  // "" when allowed
  };
  // Hosts are trimmed and compared without case before any rule: exact names give "blocked host",
  // internal suffixes and names without a dot give "blocked internal host", literals are judged by
  // their class, and every other name is resolved and each of its answers judged.
  const Case cases[] = {
      {"", "missing host"},
      {"  \t", "missing host"},
      {"localhost", "blocked host"},
      {" LocalHost ", "blocked host"},
      {"localhost.localdomain", "blocked host"},
      {"kubernetes.default", "blocked host"},
      {"kubernetes.default.svc", "blocked host"},
      {"metadata.google.internal", "blocked host"},
      {"printer.local", "blocked internal host"},
      {"api.localhost", "blocked internal host"},
      {"db.cluster.local", "blocked internal host"},
      {"router.home.arpa", "blocked internal host"},
      {"web.svc", "blocked internal host"},
      {"intranet", "blocked internal host"},
      {"local", "blocked internal host"},
      // IPv6 literals without a dotted part fall to the no-dot rule
      {"2001:db8::1", "blocked internal host"},
      {"::1", "blocked internal host"},
      {"10.0.0.5", "blocked private address"},
      {"100.64.0.1", "blocked private address"},
      {"198.19.255.255", "blocked private address"},
      {"0.1.2.3", "blocked private address"},
      {"::ffff:127.0.0.1", "blocked private address"},
      {"169.254.169.254", "blocked private address"},
      {"100.128.0.1", ""},
      {"198.20.0.1", ""},
      {"::ffff:203.0.113.4", ""},
      // not literals: resolved, and the answer is loopback
      {"127.1", "blocked private address"},
      {"0x7f.1", "blocked private address"},
      {"pages.fixture-news.com", ""},
      {"PAGES.fixture-news.com", ""},
      {"dual.fixture-news.com", "blocked private address"},
      {"v6.fixture-news.com", "blocked private address"},
      {"metadata.fixture-news.com", "blocked private address"},
      {"gone.fixture-news.com", "host resolution failed"},
  };
  // The background context never ends, so only the default lookup limit bounds each resolution.
  for (const Case& c : cases) {
    EXPECT_EQ(validatePreviewHost(Context::background(), c.host).message(), c.error) << c.host;
  }
}

// The scheme is checked first and without case; port, query and fragment do not change the
// outcome, and a bracketed IPv6 host goes through the same host rules as a bare name.
TEST_F(GuardTest, PreviewURLTargets) {
  HostOverrides::global().set("pages.fixture-news.com", {ip("203.0.113.10")});
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"mailto:someone@fixture-news.com", "unsupported scheme"},
      {"ftp://pages.fixture-news.com/x", "unsupported scheme"},
      {"HTTPS://pages.fixture-news.com/", ""},
      {"http://pages.fixture-news.com:8080/a?b#c", ""},
      {"http:///path-only", "missing host"},
      {"http://[::1]:80/", "blocked internal host"},
      {"http://[::ffff:127.0.0.1]/", "blocked private address"},
      {"http://localhost:3000/", "blocked host"},
      {"https://nas.local/", "blocked internal host"},
  };
  for (const Case& c : cases) {
    auto parsed = url::parse(c.url);
    // Every row must parse, so a failure here belongs to the guard and not to the parser.
    ASSERT_FALSE(parsed.err) << c.url;
    EXPECT_EQ(validatePreviewURLTarget(Context::background(), &parsed.url).message(), c.error) << c.url;
  }
  // A missing URL is refused with its own text rather than dereferenced.
  EXPECT_EQ(validatePreviewURLTarget(Context::background(), nullptr).message(), "invalid url");
}

// Image URLs must be https with no user information and no fragment, pass the preview host rules
// without any lookup, and be at most 16384 bytes when written back.
TEST_F(GuardTest, ImageURLRules) {
  const std::string base = "https://img.fixture-cdn.com/";
  // Padded so that the text written back is exactly 16384 or 16385 bytes.
  const std::string longest = base + std::string(16384 - base.size(), 'a');
  const std::string tooLong = longest + "a";
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://img.fixture-cdn.com/a.png?sig=1", true},
      // the preview check's host rule: an IPv6 literal needs a dotted IPv4 part
      {"https://[2001:db8::1]/a.png", false},
      {"https://[::ffff:203.0.113.9]/a.png", true},
      {"https://[64:ff9b:1::10.0.0.1]/a.png", false},
      {"https://203.0.113.9:8443/a.png", true},
      {"https://8.8.8.8/a.png", true},
      {"http://img.fixture-cdn.com/a.png", false},
      {"https://user:pw@img.fixture-cdn.com/a.png", false},
      {"https://img.fixture-cdn.com/a.png#part", false},
      {"https://localhost/a.png", false},
      {"https://Metadata.Google.Internal/a.png", false},
      {"https://cdn.internal/a.png", false},
      {"https://cdn/a.png", false},
      {"https://10.0.0.5/a.png", false},
      {"https://[::1]/a.png", false},
      {"https://[::ffff:192.168.1.1]/a.png", false},
      {"https://169.254.169.254/latest", false},
      {longest, true},
      {tooLong, false},
  };
  for (const Case& c : cases) {
    auto parsed = url::parse(c.url);
    ASSERT_FALSE(parsed.err) << c.url;
    // Only the first 80 characters are printed so the long rows do not flood the output.
    EXPECT_EQ(validateNativeImageURL(&parsed.url), c.allowed) << c.url.substr(0, 80);
  }
  // Confirms that parsing and writing back does not change the length, so the boundary rows really
  // sit on the limit.
  EXPECT_EQ(url::parse(longest).url.string().size(), 16384u);
  // A null URL is refused.
  EXPECT_FALSE(validateNativeImageURL(nullptr));
}

// A resolver that never answers holds the check only for its bound, and
// not past the end of the caller's context.
TEST_F(GuardTest, StalledLookupEndsWithinItsBoundAndWithTheContext) {
  // Lookups of this name never answer; only a limit or the context can end them.
  HostOverrides::global().stall("slow.fixture-news.com");
  auto started = std::chrono::steady_clock::now();
  // An explicit 200 ms lookup limit must end the check; 5 s is a loose upper bound that still
  // shows the stall did not hold it.
  EXPECT_EQ(validatePreviewHost(Context::background(), "slow.fixture-news.com", 200ms).message(),
            "host resolution failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // The second check uses the default limit, so only cancelling the context after 100 ms can end
  // it early.
  auto [ctx, cancel] = with_cancel(Context::background());
  std::thread quit([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(validatePreviewHost(ctx, "slow.fixture-news.com").message(), "host resolution failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Joined before the test ends so the thread never outlives the cancel function it calls.
  quit.join();
  // Each of the two checks made exactly one lookup; neither retried after giving up.
  EXPECT_EQ(HostOverrides::global().lookups("slow.fixture-news.com"), 2);
}

}  // namespace
}  // namespace tv::outbound
