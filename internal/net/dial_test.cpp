/*
 * Tests the dial seam end to end: IP text parsing and canonical output, the class of every address
 * range including IPv4 carried inside IPv6, and the resolve, dial and connect paths with their
 * policy, timeout and cancellation errors. Tests install made-up names and redirects in the
 * process-wide HostOverrides, and DialTest's TearDown clears them so nothing leaks into the next
 * test. Listener counts accepted connections, which lets a test prove whether a connection was
 * opened at all. StalledListener fills a zero-backlog queue so that later attempts hang until a
 * time limit or a context ends them.
 */
#include "internal/net/dial.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/refusing_port.h"

namespace tv::net {
namespace {

// Records a failure instead of aborting and hands back an invalid address, so the checks that
// follow fail while naming the text that did not parse.
IpAddress ip(const char* text) {
  auto a = IpAddress::parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress());
}

TEST(IpAddressTest, ParsesAndWritesCanonicalText) {
  struct Case {
    const char* in;
    const char* canonical;  // nullptr: refused
  };
  // A nullptr canonical form means parse must refuse the text; every other case must parse and
  // print back exactly the second string.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},  // the longest zero run is compressed
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group is not
      {"fc00:0000::0001", "fc00::1"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"0177.0.0.1", nullptr},  // no octal
      {"127.1", nullptr},       // no short forms
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
      {"fe80::1%eth0", nullptr},  // zones are not addresses a guard can judge
  };
  for (const Case& c : cases) {
    auto a = IpAddress::parse(c.in);
    if (!c.canonical) {
      EXPECT_FALSE(a.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.in;
    EXPECT_EQ(a->to_string(), c.canonical) << c.in;
  }
  EXPECT_FALSE(IpAddress().valid());
  // Only 4 or 16 bytes make an address, so five bytes give one that is not valid.
  EXPECT_FALSE(IpAddress::from_bytes(reinterpret_cast<const std::uint8_t*>("abcde"), 5).valid());
}

TEST(ClassifyTest, EveryRangeAndItsEdges) {
  struct Case {
    const char* address;
    AddressClass cls;
  };
  using C = AddressClass;
  const Case cases[] = {
      {"0.0.0.0", C::unspecified},
      {"::", C::unspecified},
      {"0.1.2.3", C::this_network},
      {"0.255.255.255", C::this_network},
      {"127.0.0.1", C::loopback},
      {"127.255.255.254", C::loopback},
      {"::1", C::loopback},
      {"10.0.0.5", C::private_use},
      {"172.15.255.255", C::public_address},
      {"172.16.0.0", C::private_use},
      {"172.31.255.255", C::private_use},
      {"172.32.0.0", C::public_address},
      {"192.168.1.1", C::private_use},
      {"192.169.0.1", C::public_address},
      {"fc00::1", C::private_use},
      {"fdff:ffff::1", C::private_use},
      {"fe00::1", C::public_address},
      {"169.254.169.254", C::link_local},
      {"169.254.170.2", C::link_local},
      {"fe80::1", C::link_local},
      {"febf::1", C::link_local},
      {"fec0::1", C::private_use},
      {"feff::1", C::private_use},
      {"224.0.0.1", C::multicast},
      {"239.255.255.255", C::multicast},
      {"ff02::1", C::multicast},
      {"ff0e::1", C::multicast},
      {"100.63.255.255", C::public_address},
      {"100.64.0.1", C::shared_address},
      {"100.127.255.255", C::shared_address},
      {"100.128.0.1", C::public_address},
      {"100.100.100.200", C::shared_address},
      {"198.17.255.255", C::public_address},
      {"198.18.0.0", C::benchmarking},
      {"198.19.255.255", C::benchmarking},
      {"198.20.0.1", C::public_address},
      {"240.0.0.1", C::reserved},
      {"255.255.255.254", C::reserved},
      {"255.255.255.255", C::broadcast},
      {"192.0.2.1", C::reserved},
      {"198.51.100.7", C::reserved},
      {"203.0.113.9", C::reserved},
      {"2001:db8::1", C::reserved},
      {"100::1", C::reserved},
      {"8.8.8.8", C::public_address},
      {"2606:4700::1111", C::public_address},
      // IPv4 carried in IPv6 is judged as the IPv4 address it carries.
      {"::ffff:127.0.0.1", C::loopback},
      {"::ffff:10.0.0.1", C::private_use},
      {"::ffff:8.8.8.8", C::public_address},
      {"64:ff9b::7f00:1", C::loopback},
      {"64:ff9b::a9fe:a9fe", C::link_local},
      {"64:ff9b::808:808", C::public_address},
      {"64:ff9b:1::7f00:1", C::loopback},
      {"64:ff9b:1::808:808", C::public_address},
      {"::127.0.0.1", C::loopback},
      {"::8.8.8.8", C::public_address},
      {"::2", C::this_network},
      {"::ffff:0:192.168.0.1", C::private_use},
      {"::ffff:0:8.8.8.8", C::public_address},
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", C::loopback},  // Teredo client 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", C::public_address},  // client 8.8.8.8
      {"2002:7f00:1::", C::loopback},
      {"2002:c0a8:101::1", C::private_use},
      {"2002:808:808::1", C::public_address},
  };
  // Compares the class names rather than the enum values, so a failure prints readable names.
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(classify(ip(c.address))), to_string(c.cls)) << c.address;
  }
  EXPECT_EQ(classify(IpAddress()), C::unspecified);
}

TEST(ClassifyTest, LinkLocalMulticastAndEmbeddings) {
  EXPECT_TRUE(is_link_local_multicast(ip("224.0.0.251")));
  EXPECT_FALSE(is_link_local_multicast(ip("224.0.1.1")));
  EXPECT_TRUE(is_link_local_multicast(ip("ff02::fb")));
  EXPECT_FALSE(is_link_local_multicast(ip("ff05::1")));
  EXPECT_TRUE(is_link_local_multicast(ip("::ffff:224.0.0.1")));

  struct Case {
    const char* address;
    Embedding kind;
    const char* v4;
  };
  const Case cases[] = {
      {"::ffff:1.2.3.4", Embedding::ipv4_mapped, "1.2.3.4"},
      {"64:ff9b::102:304", Embedding::nat64, "1.2.3.4"},
      {"2002:102:304:5::", Embedding::six_to_four, "1.2.3.4"},
      {"::1.2.3.4", Embedding::ipv4_compatible, "1.2.3.4"},
      {"::ffff:0:1.2.3.4", Embedding::ipv4_translated, "1.2.3.4"},
      {"64:ff9b:1::102:304", Embedding::local_nat64, "1.2.3.4"},
      {"64:ff9b:1:102:3:400::", Embedding::local_nat64, "1.2.3.4"},  // the /48 layout; /96 reads 0.0.0.0
      {"2001:0:4136:e378:8000:63bf:fefd:fcfb", Embedding::teredo, "1.2.3.4"},
      {"::1", Embedding::none, ""},
      {"::", Embedding::none, ""},
      {"1.2.3.4", Embedding::none, ""},
  };
  for (const Case& c : cases) {
    EmbeddedIpv4 e = embedded_ipv4(ip(c.address));
    // Compares the kinds as integers so a mismatch prints numbers.
    EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kind)) << c.address;
    // An invalid address writes as empty text, which matches the "" expected when nothing is
    // embedded.
    EXPECT_EQ(e.address.to_string(), c.v4) << c.address;
  }
}

// A loopback TCP listener that counts the connections it accepted.
class Listener {
 public:
  // Binding to port 0 lets the system pick a free port, read back with getsockname. The socket is
  // non-blocking so that pending() can drain the queue without waiting.
  explicit Listener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t len = sizeof sin;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Connections waiting in the accept queue, taken without blocking.
  int pending() {
    int n = 0;
    for (;;) {
      // On the non-blocking socket, accept4 fails once the queue is empty, which ends the loop.
      // Each connection is closed at once, so a later call counts only connections made since this
      // one.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      ::close(c);
      ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class DialTest : public ::testing::Test {
 protected:
  void TearDown() override { HostOverrides::global().clear(); }
};

TEST_F(DialTest, ResolvesLiteralsAndOverriddenNames) {
  // A bracketed literal answers itself without any lookup.
  auto r = resolve(Context::background(), "[::1]");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.addresses.size(), 1u);
  EXPECT_EQ(r.addresses[0].to_string(), "::1");

  // The name is stored in mixed case and looked up in lower case: overrides compare names without
  // case and keep the address order.
  HostOverrides::global().set("API.Example.TEST", {ip("127.0.0.1"), ip("::1")});
  r = resolve(Context::background(), "api.example.test");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.addresses.size(), 2u);
  EXPECT_EQ(r.addresses[1].to_string(), "::1");

  // An empty answer means the name does not exist, so resolve reports an error and no addresses.
  HostOverrides::global().set("gone.example.test", {});
  r = resolve(Context::background(), "gone.example.test");
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(r.addresses.empty());

  auto [ctx, cancel] = with_cancel(Context::background());
  cancel();
  // The context is already cancelled, so even localhost ends with the context's error.
  r = resolve(ctx, "localhost");
  EXPECT_TRUE(r.err.is(context_canceled()));
}

TEST_F(DialTest, ResolvesTheSystemsLocalhost) {
  // No override is set here, so the system resolver answers, and every address it gives must
  // classify as loopback.
  auto r = resolve(Context::background(), "localhost");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_FALSE(r.addresses.empty());
  for (const IpAddress& a : r.addresses) EXPECT_EQ(classify(a), AddressClass::loopback) << a.to_string();
}

TEST_F(DialTest, MadeUpPublicNameReachesLoopbackServer) {
  Listener server;
  HostOverrides::global().set("api.tromvale.example", {ip("127.0.0.1")});
  DialResult d = dial(Context::background(), "api.tromvale.example", server.port(), DialOptions{});
  ASSERT_FALSE(d.err) << d.err.message();
  EXPECT_TRUE(d.socket.valid());
  EXPECT_EQ(d.address.to_string(), "127.0.0.1");
  // Exactly one queued connection shows that the dial reached the loopback server under the
  // made-up name.
  EXPECT_EQ(server.pending(), 1);
}

TEST_F(DialTest, PolicyRefusesAddressesAtConnectTime) {
  Listener server;
  DialOptions guarded;
  std::vector<std::string> judged;
  // Records each judged address in order and refuses loopback and private classes.
  guarded.policy = [&](const IpAddress& a, AddressClass cls) -> Error {
    judged.push_back(a.to_string());
    if (cls == AddressClass::loopback || cls == AddressClass::private_use) return Error("blocked private address");
    return Error();
  };

  // A name whose answer changes between a URL check and the connection: the
  // dial judges the second answer and opens nothing.
  HostOverrides::global().set_sequence("rebind.example.com", {{ip("8.8.8.8")}, {ip("127.0.0.1")}});
  auto first = resolve(Context::background(), "rebind.example.com");
  ASSERT_FALSE(first.err);
  EXPECT_EQ(classify(first.addresses[0]), AddressClass::public_address);
  DialResult d = dial(Context::background(), "rebind.example.com", server.port(), guarded);
  // The only address was refused, so the error wraps address_refused_error and still carries the
  // policy's message.
  EXPECT_TRUE(d.err.is(address_refused_error())) << d.err.message();
  EXPECT_NE(d.err.message().find("blocked private address"), std::string::npos) << d.err.message();
  EXPECT_FALSE(d.socket.valid());
  EXPECT_EQ(server.pending(), 0);
  // Two lookups show that dial resolved the name again instead of reusing the answer of the check.
  EXPECT_EQ(HostOverrides::global().lookups("rebind.example.com"), 2);

  // Refused addresses are skipped and the walk goes on to an allowed one;
  // the policy judges the resolved address, the connection then goes to the
  // loopback server standing in for it.
  judged.clear();
  HostOverrides::global().set("mixed.example.com", {ip("10.0.0.7"), ip("::ffff:127.0.0.1"), ip("8.8.4.4")});
  HostOverrides::global().redirect(ip("8.8.4.4"), ip("127.0.0.1"));
  d = dial(Context::background(), "mixed.example.com", server.port(), guarded);
  ASSERT_FALSE(d.err) << d.err.message();
  // The result reports the judged address, not the redirect target.
  EXPECT_EQ(d.address.to_string(), "8.8.4.4");
  EXPECT_EQ(judged, (std::vector<std::string>{"10.0.0.7", "::ffff:127.0.0.1", "8.8.4.4"}));
  EXPECT_EQ(server.pending(), 1);

  // Without a policy every address is tried in order; a refused connection
  // (nothing listens on 127.0.0.2) moves on to the next address.
  HostOverrides::global().set("two.example.com", {ip("127.0.0.2"), ip("127.0.0.1")});
  d = dial(Context::background(), "two.example.com", server.port(), DialOptions{});
  ASSERT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(d.address.to_string(), "127.0.0.1");
  // The refused attempt never reaches the server, so only one connection is queued.
  EXPECT_EQ(server.pending(), 1);
}

TEST_F(DialTest, ConnectionRefusedIsReported) {
  tv::testing::RefusingPort nobody;
  // connect_address is called directly with no policy, so the error must come from the connection
  // itself.
  DialResult d = connect_address(Context::background(), ip("127.0.0.1"), nobody.port(), DialOptions{});
  ASSERT_TRUE(d.err);
  EXPECT_NE(d.err.message().find("connection refused"), std::string::npos) << d.err.message();
}

// A listener whose accept queue is full drops further SYNs, so a connection
// attempt to it hangs until a limit ends it.
class StalledListener {
 public:
  // The listener has backlog 0. The filler connection takes its only queue slot and is kept as a
  // member, so the queue stays full for the listener's lifetime.
  StalledListener() : l_(0) {
    filler_ = connect_address(Context::background(), IpAddress::v4(127, 0, 0, 1), l_.port(), DialOptions{});
    EXPECT_FALSE(filler_.err);
  }
  std::uint16_t port() const { return l_.port(); }

 private:
  Listener l_;
  DialResult filler_;
};

TEST_F(DialTest, ConnectTimeLimitAndCancellation) {
  StalledListener stalled;
  DialOptions quick;
  // The context has no deadline, so the 200 ms connect limit is what ends the attempt, and the
  // error must be dial_timeout_error.
  quick.connect_timeout = std::chrono::milliseconds(200);
  DialResult d = connect_address(Context::background(), ip("127.0.0.1"), stalled.port(), quick);
  ASSERT_TRUE(d.err);
  EXPECT_TRUE(d.err.is(dial_timeout_error())) << d.err.message();

  DialOptions slow;
  slow.connect_timeout = std::chrono::seconds(30);
  auto [ctx, cancel] = with_cancel(Context::background());
  // Cancels after 50 ms, while connect_address is still waiting on the stalled port.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  d = connect_address(ctx, ip("127.0.0.1"), stalled.port(), slow);
  canceller.join();
  EXPECT_TRUE(d.err.is(context_canceled())) << d.err.message();
  // Finishing well under 10 s shows that cancellation, not the 30 s connect limit, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  auto [dctx, dcancel] = with_timeout(Context::background(), std::chrono::milliseconds(100));
  // The 100 ms context deadline is shorter than the 30 s connect limit, so the context's deadline
  // error is reported rather than dial_timeout_error.
  d = dial(dctx, "127.0.0.1", stalled.port(), slow);
  EXPECT_TRUE(d.err.is(context_deadline_exceeded())) << d.err.message();
  dcancel();
}

}  // namespace
}  // namespace tv::net
