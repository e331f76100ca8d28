#include "internal/net/proxy.h"

#include <gtest/gtest.h>

namespace tv::net {
namespace {

TEST(ProxyTest, ChoosesByDestination) {
  ProxyEnvironment env;
  env.https_proxy = "proxy.corp:3128";
  env.http_proxy = "http://user:p%40ss@plain.corp:8080/";
  env.no_proxy = " internal.corp, .svc.example, *.wild.example, 10.0.0.0/8 ,192.168.1.5, pinned.example:8443, [2001:db8::5]";
  struct Case {
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* proxy;  // expected url, or nullptr for direct
  };
  const Case cases[] = {
      {"https", "api.example.com", 443, "http://proxy.corp:3128"},
      {"wss", "rt.example.com", 443, "http://proxy.corp:3128"},
      {"HTTPS", "API.example.com", 443, "http://proxy.corp:3128"},
      {"http", "api.example.com", 80, "http://user:p%40ss@plain.corp:8080/"},
      {"ws", "api.example.com", 80, "http://user:p%40ss@plain.corp:8080/"},
      // Loopback is never proxied, whatever NO_PROXY says.
      {"https", "localhost", 443, nullptr},
      {"https", "app.localhost", 443, nullptr},
      {"https", "127.0.0.1", 8443, nullptr},
      {"https", "127.9.9.9", 8443, nullptr},
      {"https", "[::1]", 8443, nullptr},
      // NO_PROXY forms.
      {"https", "internal.corp", 443, nullptr},
      {"https", "a.internal.corp", 443, nullptr},
      {"https", "notinternal.corp", 443, "http://proxy.corp:3128"},
      {"https", "svc.example", 443, "http://proxy.corp:3128"},  // leading dot: subdomains only
      {"https", "x.svc.example", 443, nullptr},
      {"https", "wild.example", 443, "http://proxy.corp:3128"},
      {"https", "a.wild.example", 443, nullptr},
      {"https", "10.20.30.40", 443, nullptr},
      {"https", "11.0.0.1", 443, "http://proxy.corp:3128"},
      {"https", "192.168.1.5", 443, nullptr},
      {"https", "192.168.1.6", 443, "http://proxy.corp:3128"},
      {"https", "pinned.example", 8443, nullptr},
      {"https", "pinned.example", 443, "http://proxy.corp:3128"},
      {"https", "[2001:db8::5]", 443, nullptr},
      {"ftp", "api.example.com", 21, nullptr},
  };
  for (const Case& c : cases) {
    auto p = proxy_for(env, c.scheme, c.host, c.port);
    SCOPED_TRACE(std::string(c.scheme) + "://" + c.host + ":" + std::to_string(c.port));
    if (!c.proxy) {
      EXPECT_FALSE(p.has_value()) << p->url;
    } else {
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->url, c.proxy);
    }
  }

  ProxyEnvironment star = env;
  star.no_proxy = "*";
  EXPECT_FALSE(proxy_for(star, "https", "api.example.com", 443).has_value());
  ProxyEnvironment none;
  EXPECT_FALSE(proxy_for(none, "https", "api.example.com", 443).has_value());
}

TEST(ProxyTest, ParsesSettings) {
  struct Case {
    const char* setting;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* userinfo;
  };
  const Case cases[] = {
      {"proxy.corp:3128", "http", "proxy.corp", 3128, ""},
      {"proxy.corp", "http", "proxy.corp", 80, ""},
      {"HTTPS://secure.corp", "https", "secure.corp", 443, ""},
      {"socks5://s.corp", "socks5", "s.corp", 1080, ""},
      {"http://u:p@[::1]:9000/x", "http", "::1", 9000, "u:p"},
  };
  for (const Case& c : cases) {
    auto p = parse_proxy(c.setting);
    ASSERT_TRUE(p.has_value()) << c.setting;
    EXPECT_EQ(p->scheme, c.scheme) << c.setting;
    EXPECT_EQ(p->host, c.host) << c.setting;
    EXPECT_EQ(p->port, c.port) << c.setting;
    EXPECT_EQ(p->userinfo, c.userinfo) << c.setting;
  }
  for (const char* bad : {"", "   ", "http://", "http://host:99999", "http://host:x", "gopher://host"}) {
    EXPECT_FALSE(parse_proxy(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tv::net
