#pragma once
// A resolver against the loopback HTTPS fixture: made-up public names answer
// TEST-NET addresses (public to the guard), and connections to those land on
// the fixture below the guard. Each test has a cache folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/notifications/avatar_resolver.h"
#include "internal/net/dial.h"
#include "internal/notifications/tests/test_images.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace tv::notifications::testing {

inline constexpr const char* kAvatarHost = "avatars.fixture-people.com";
inline constexpr const char* kOtherHost = "media.fixture-people.com";

inline const tv::testing::TestPki& avatarPki() {
  static const auto pki = tv::testing::make_pki({.dns_names = {kAvatarHost, kOtherHost}, .ip_addresses = {}});
  return pki;
}

inline net::IpAddress ip(std::string_view text) { return *net::IpAddress::parse(text); }

inline tv::testing::ScriptedResponse imageResponse(std::string body, std::string type = "image/png") {
  tv::testing::ScriptedResponse r;
  r.headers = {{"Content-Type", std::move(type)}};
  r.body = std::move(body);
  return r;
}

class AvatarResolverTest : public ::testing::Test {
 protected:
  AvatarResolverTest() : server_({.pki = &avatarPki()}) {
    net::HostOverrides::global().set(kAvatarHost, {ip("203.0.113.30")});
    net::HostOverrides::global().set(kOtherHost, {ip("203.0.113.31")});
    net::HostOverrides::global().redirect(ip("203.0.113.30"), ip("127.0.0.1"));
    net::HostOverrides::global().redirect(ip("203.0.113.31"), ip("127.0.0.1"));
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-avatar-cache-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    scratch_ = tmpl;
    cache_ = scratch_ / "avatars";
  }
  ~AvatarResolverTest() override {
    net::HostOverrides::global().clear();
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  void SetUp() override {
    if (std::string why = missingTools(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(image("quad.png").empty());  // the images are made before any request
  }

  // A resolver of its own (and so its own connections) on the test cache.
  std::shared_ptr<FileAvatarResolver> resolver(bool dev = false, std::function<Context()> context = {},
                                               Clock* clock = nullptr) const {
    AvatarResolverOptions o;
    o.clock = clock;
    o.cacheFolder = cache_.string();
    o.allowLoopbackHTTPDev = dev;
    o.context = std::move(context);
    o.client.extra_ca_file = server_.ca_file();
    return NewAvatarResolver(std::move(o));
  }
  std::string at(const char* host, std::string_view path) const { return server_.url_for_host(host, path); }

  // The names in the cache folder.
  std::vector<std::string> cacheNames() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache_, ec)) out.push_back(e.path().filename().string());
    return out;
  }

  tv::testing::HttpsServer server_;
  std::filesystem::path scratch_;
  std::filesystem::path cache_;
};

}  // namespace tv::notifications::testing
