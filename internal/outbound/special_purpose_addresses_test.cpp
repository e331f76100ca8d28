// The guard against the special-purpose address registries (IPv4 and IPv6,
// as IANA keeps them) and every form of IPv6 that carries an IPv4 address.
// Each address meets the guard the three ways a hostile link can bring it:
// as the URL's host, as the answer of a name at connection time, and as the
// target of a redirect, through both guarded clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/outbound/guarded_clients.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace tv::outbound {
namespace {

using net::HostOverrides;
using net::IpAddress;
using ::testing::HasSubstr;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

struct Row {
  const char* address;
  bool blocked;
  const char* what;
};

// Blocked: every range that reaches this machine or a local network, and an
// IPv4 address in any IPv6 form is judged as that address. Reserved,
// documentation and globally reachable special ranges stay allowed.
const Row kRows[] = {
    // IPv4 special-purpose registry
    {"0.0.0.0", true, "this host on this network"},
    {"0.1.2.3", true, "this network"},
    {"10.1.2.3", true, "private-use"},
    {"100.64.0.1", true, "shared address space"},
    {"127.0.0.1", true, "loopback"},
    {"169.254.1.1", true, "link local"},
    {"169.254.169.254", true, "link local, instance metadata"},
    {"172.16.5.4", true, "private-use"},
    {"192.0.0.8", false, "IETF protocol assignments, dummy address"},
    {"192.0.0.9", false, "port control protocol anycast"},
    {"192.0.0.170", false, "NAT64/DNS64 discovery"},
    {"192.0.2.1", false, "documentation (TEST-NET-1)"},
    {"192.31.196.1", false, "AS112-v4"},
    {"192.52.193.1", false, "automatic multicast tunneling"},
    {"192.88.99.1", false, "deprecated 6to4 relay anycast"},
    {"192.168.1.1", true, "private-use"},
    {"192.175.48.1", false, "direct delegation AS112 service"},
    {"198.18.0.1", true, "benchmarking"},
    {"198.51.100.1", false, "documentation (TEST-NET-2)"},
    {"203.0.113.1", false, "documentation (TEST-NET-3)"},
    {"224.0.0.1", true, "multicast"},
    {"240.0.0.1", false, "reserved"},
    {"255.255.255.255", true, "limited broadcast"},
    {"8.8.8.8", false, "public"},
    // IPv6 special-purpose registry and the forms that carry IPv4
    {"::1", true, "loopback"},
    {"::", true, "unspecified"},
    {"::ffff:10.1.2.3", true, "IPv4-mapped, private"},
    {"::ffff:8.8.8.8", false, "IPv4-mapped, public"},
    {"::10.1.2.3", true, "IPv4-compatible, private"},
    {"::8.8.8.8", false, "IPv4-compatible, public"},
    {"::ffff:0:127.0.0.1", true, "IPv4-translated, loopback"},
    {"::ffff:0:8.8.8.8", false, "IPv4-translated, public"},
    {"64:ff9b::10.1.2.3", true, "IPv4-IPv6 translation, private"},
    {"64:ff9b::8.8.8.8", false, "IPv4-IPv6 translation, public"},
    {"64:ff9b:1::10.1.2.3", true, "local-use translation as /96, private"},
    {"64:ff9b:1::8.8.8.8", false, "local-use translation as /96, public"},
    {"64:ff9b:1:a01:2:300::", true, "local-use translation as /48, private"},
    {"64:ff9b:1:808:8:800::", false, "local-use translation as /48, public"},
    {"100::1", false, "discard-only"},
    {"2001:0:4136:e378:8000:63bf:f5fe:fdfc", true, "Teredo, client 10.1.2.3"},
    {"2001:0:4136:e378:8000:63bf:80ff:fffe", true, "Teredo, client 127.0.0.1"},
    {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false, "Teredo, client 8.8.8.8"},
    {"2001:1::1", false, "port control protocol anycast"},
    {"2001:2::1", false, "benchmarking"},
    {"2001:20::1", false, "ORCHIDv2"},
    {"2001:db8::1", false, "documentation"},
    {"2002:a01:203::1", true, "6to4, private"},
    {"2002:808:808::1", false, "6to4, public"},
    {"3fff::1", false, "documentation"},
    {"5f00::1", false, "segment routing"},
    {"fc00::1", true, "unique-local"},
    {"fd12:3456::1", true, "unique-local"},
    {"fe80::1", true, "link-local unicast"},
    {"fec0::1", true, "site-local (retired)"},
    {"ff02::1", true, "multicast"},
    {"2606:4700::1111", false, "public"},
};

constexpr const char* kOrigin = "origin.fixture-guard.com";
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

// The made-up name that answers row `i`.
std::string rowName(std::size_t i) { return "row" + std::to_string(i) + ".fixture-guard.com"; }

const tv::testing::TestPki& guardPki() {
  static const auto pki = [] {
    std::vector<std::string> names{kOrigin};
    for (std::size_t i = 0; i < kRowCount; ++i) names.push_back(rowName(i));
    return tv::testing::make_pki({.dns_names = names, .ip_addresses = {}});
  }();
  return pki;
}

IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

class SpecialPurposeAddresses : public ::testing::Test {
 protected:
  SpecialPurposeAddresses() : server_({.pki = &guardPki()}) {
    HostOverrides::global().set(kOrigin, {ip("203.0.113.10")});
    HostOverrides::global().redirect(ip("203.0.113.10"), ip("127.0.0.1"));
    // /to/<n> redirects to row n's name; anything else is a small page.
    server_.set_handler([this](const RecordedRequest& r) {
      ScriptedResponse s;
      if (r.path.starts_with("/to/")) {
        s.status = 302;
        s.headers = {{"Location", server_.url_for_host(rowName(std::stoul(r.path.substr(4))), "/landed")}};
      } else if (r.path.starts_with("/literal/")) {
        s.status = 302;
        s.headers = {{"Location", literalURL(kRows[std::stoul(r.path.substr(9))].address)}};
      } else {
        s.headers = {{"Content-Type", "image/png"}};
        s.body = "ok";
      }
      return s;
    });
  }
  ~SpecialPurposeAddresses() override { HostOverrides::global().clear(); }

  std::string literalURL(std::string_view address) const {
    const std::string host = address.find(':') != std::string_view::npos ? "[" + std::string(address) + "]"
                                                                           : std::string(address);
    return "https://" + host + ":" + std::to_string(server_.port()) + "/";
  }

  net::HttpResult get(net::Client& client, std::string url) {
    net::Request req;
    req.url = std::move(url);
    return client.send(Context::background(), std::move(req));
  }

  HttpsServer server_;
};

TEST_F(SpecialPurposeAddresses, AsHostAnswerAtDialAndRedirectTarget) {
  auto previews = newURLPreviewHTTPClient({.extra_ca_file = server_.ca_file()});
  auto images = newNativeImageHTTPClient({.extra_ca_file = server_.ca_file()});
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const Row& row = kRows[i];
    const IpAddress address = ip(row.address);
    const std::string name = rowName(i);
    const std::string label = std::string(row.address) + " (" + row.what + ")";
    ASSERT_EQ(isBlockedPreviewIP(address), row.blocked) << label;
    // Connections to the address land on the fixture: an allowed one is
    // answered there, and a blocked one that got through would be seen.
    HostOverrides::global().redirect(address, ip("127.0.0.1"));

    // 1. The URL check, the address as the host and as a name's answer. A
    // literal without a dot is no host for either check.
    const bool dotted = std::string_view(row.address).find('.') != std::string_view::npos;
    const std::string literalVerdict = !dotted ? "blocked internal host" : row.blocked ? "blocked private address" : "";
    auto literal = url::parse(literalURL(row.address));
    ASSERT_FALSE(literal.err) << label;
    EXPECT_EQ(validatePreviewURLTarget(Context::background(), &literal.url).message(), literalVerdict) << label;
    EXPECT_EQ(validateNativeImageURL(&literal.url), literalVerdict.empty()) << label;
    HostOverrides::global().set(name, {address});
    auto byName = url::parse(server_.url_for_host(name, "/"));
    EXPECT_EQ(validatePreviewURLTarget(Context::background(), &byName.url).message(),
              row.blocked ? "blocked private address" : "")
        << label;

    // 2. A name that answers a public address to the dialer's host check
    // and this one to the lookup the connection is made from (the image
    // dialer looks up once).
    const std::size_t before = server_.request_count();
    HostOverrides::global().set_sequence(name, {{ip("203.0.113.10")}, {address}});
    auto p = get(*previews, server_.url_for_host(name, "/page"));
    HostOverrides::global().set(name, {address});
    auto im = get(*images, server_.url_for_host(name, "/image"));
    if (row.blocked) {
      ASSERT_TRUE(p.err) << label;
      EXPECT_THAT(p.err.message(), HasSubstr("no safe ip address")) << label;
      ASSERT_TRUE(im.err) << label;
      EXPECT_THAT(im.err.message(), HasSubstr("image address is unreachable")) << label;
      EXPECT_EQ(server_.request_count(), before) << label;
    } else {
      ASSERT_FALSE(p.err) << label << ": " << p.err.message();
      EXPECT_EQ(p.response.status, 200) << label;
      ASSERT_FALSE(im.err) << label << ": " << im.err.message();
      EXPECT_EQ(im.response.status, 200) << label;
    }

    // 3. A redirect from a public page to the name, and for images to the
    // literal itself.
    p = get(*previews, server_.url_for_host(kOrigin, "/to/" + std::to_string(i)));
    im = get(*images, server_.url_for_host(kOrigin, "/to/" + std::to_string(i)));
    auto toLiteral = get(*images, server_.url_for_host(kOrigin, "/literal/" + std::to_string(i)));
    if (row.blocked) {
      ASSERT_TRUE(p.err) << label;
      EXPECT_THAT(p.err.message(), HasSubstr("blocked private address")) << label;
      ASSERT_TRUE(im.err) << label;
      EXPECT_THAT(im.err.message(), HasSubstr("image address is unreachable")) << label;
    } else {
      ASSERT_FALSE(p.err) << label << ": " << p.err.message();
      EXPECT_EQ(p.response.status, 200) << label;
      ASSERT_FALSE(im.err) << label << ": " << im.err.message();
      EXPECT_EQ(im.response.status, 200) << label;
    }
    // A refused literal hands the redirect back unfollowed; an allowed one
    // is followed (the fixture's certificate names no address, so the
    // followed request fails its handshake rather than answering 302).
    if (!literalVerdict.empty()) {
      ASSERT_FALSE(toLiteral.err) << label << ": " << toLiteral.err.message();
      EXPECT_EQ(toLiteral.response.status, 302) << label;
    } else {
      EXPECT_TRUE(toLiteral.err || toLiteral.response.status != 302) << label;
    }
  }
}

}  // namespace
}  // namespace tv::outbound
