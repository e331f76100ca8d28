/*
 * Tests LinkPreviews end to end against a loopback HTTPS fixture reached through made-up public
 * names, which the guarded preview client connects to. A fixture class maps request paths to
 * scripted answers, records each request, and gives the previews an app context it can cancel and
 * a cache shared with the test. The tests cover the browser-like request and its crawler retry,
 * redirects, picture limits, errors written into the preview, refusals before any fetch, caching
 * and quitting.
 */
#include "app/link_previews/link_previews.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "internal/encoding/base64.h"
#include "internal/outbound/guarded_clients.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using net::HostOverrides;
using net::IpAddress;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

constexpr const char* kNews = "news.fixture-site.com";
constexpr const char* kImg = "img.fixture-site.com";

// Only for addresses written in the test.
IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

// One certificate for both names, built once for the whole run.
const tv::testing::TestPki& sitePki() {
  static const auto pki = tv::testing::make_pki({.dns_names = {kNews, kImg}, .ip_addresses = {}});
  return pki;
}

// An empty type sends no Content-Type header at all, which the "no type" picture case relies on.
ScriptedResponse answer(int status, std::string contentType, std::string body) {
  ScriptedResponse r;
  r.status = status;
  if (!contentType.empty()) r.headers = {{"Content-Type", std::move(contentType)}};
  r.body = std::move(body);
  return r;
}

// A 302 with only a Location header.
ScriptedResponse redirectTo(std::string location) {
  ScriptedResponse r;
  r.status = 302;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

class LinkPreviewsTest : public ::testing::Test {
 protected:
  LinkPreviewsTest()
      : server_({.pki = &sitePki()}),
        cache_(real_clock()),
        previews_([this] { return appCtx_; },
                  outbound::newURLPreviewHTTPClient({.extra_ca_file = server_.ca_file()}), cache_) {
    // Made-up public names answer TEST-NET addresses, which land on the
    // fixture below the guard.
    HostOverrides::global().set(kNews, {ip("203.0.113.10")});
    HostOverrides::global().set(kImg, {ip("203.0.113.20")});
    HostOverrides::global().redirect(ip("203.0.113.10"), ip("127.0.0.1"));
    HostOverrides::global().redirect(ip("203.0.113.20"), ip("127.0.0.1"));
    // Routes are looked up when each request arrives, so a test adds paths after the fixture is
    // built and before it fetches.
    server_.set_handler([this](const RecordedRequest& r) { return route(r); });
  }
  // Cancelling the app context first ends any preview still waiting before the overrides it
  // resolves through are cleared.
  ~LinkPreviewsTest() override {
    cancelApp_();
    HostOverrides::global().clear();
  }

  std::string at(const char* host, std::string_view path) const { return server_.url_for_host(host, path); }

  // Pages by path; tests add to these before fetching.
  std::map<std::string, std::function<ScriptedResponse(const RecordedRequest&)>> routes_;
  ScriptedResponse route(const RecordedRequest& r) {
    auto it = routes_.find(r.path);
    // Paths no test added answer 404.
    if (it == routes_.end()) return answer(404, "text/plain", "no");
    return it->second(r);
  }
  void page(std::string path, std::string html) {
    routes_[std::move(path)] = [html = std::move(html)](const RecordedRequest&) {
      return answer(200, "text/html; charset=utf-8", html);
    };
  }
  void image(std::string path, std::string type, std::string bytes) {
    routes_[std::move(path)] = [type = std::move(type), bytes = std::move(bytes)](const RecordedRequest&) {
      return answer(200, type, bytes);
    };
  }
  // Requests for one path, in the order the server recorded them.
  std::vector<RecordedRequest> requestsFor(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Members are built in the order written: the server, cache and app context exist before
  // previews_, which takes the server's CA file, the cache, and a getter that reads appCtx_.
  HttpsServer server_;
  URLPreviewCache cache_;
  // A cancellable background context: previews read it through the getter, and cancelApp_ plays
  // the program quitting.
  std::pair<Context, CancelFunc> app_ = with_cancel(Context::background());
  Context appCtx_ = app_.first;
  CancelFunc cancelApp_ = app_.second;
  LinkPreviews previews_;
};

// Title and picture are written into the page as given, so references in them reach the reader
// undecoded.
std::string ogPage(std::string_view title, std::string_view image) {
  return "<html><head><meta property=\"og:title\" content=\"" + std::string(title) +
         "\"><meta property=\"og:image\" content=\"" + std::string(image) + "\"></head><body>x</body></html>";
}

TEST_F(LinkPreviewsTest, RichPageIsOneFetchWithItsPictureInlined) {
  // 100 KiB, well under the picture limit.
  const std::string png(100 * 1024, '\x89');
  // "Big &amp;amp; news" becomes "Big & news" only after two decodings.
  page("/story", ogPage("Big &amp;amp; news", at(kImg, "/pic.png")));
  image("/pic.png", "image/png", png);

  // White space around the input is trimmed; the preview's URL holds it without.
  URLPreview p = previews_.FetchURLPreview("  " + at(kNews, "/story") + " ");
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(p.URL, at(kNews, "/story"));
  EXPECT_EQ(p.Title, "Big & news");
  EXPECT_EQ(p.SiteName, kNews);
  EXPECT_EQ(p.Image, encoding::make_data_url("image/png", png));

  auto pages = requestsFor("/story");
  // A title with an inlined picture counts as rich, so no crawler request follows.
  ASSERT_EQ(pages.size(), 1u) << "no crawler attempt after a rich result";
  EXPECT_EQ(pages[0].header("User-Agent"), kBrowserUserAgent);
  EXPECT_EQ(pages[0].header("Accept"), outbound::kPreviewAccept);
  EXPECT_EQ(pages[0].header("Accept-Language"), outbound::kPreviewAcceptLanguage);
  EXPECT_EQ(pages[0].header("Sec-Fetch-Dest"), "document");
  EXPECT_EQ(pages[0].header("Sec-Fetch-Mode"), "navigate");
  EXPECT_EQ(pages[0].header("Sec-Fetch-Site"), "none");
  EXPECT_EQ(pages[0].header("Upgrade-Insecure-Requests"), "1");
  // No cookie or credentials go with a preview request.
  EXPECT_FALSE(pages[0].header("Cookie"));
  EXPECT_FALSE(pages[0].header("Authorization"));
  auto pics = requestsFor("/pic.png");
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].header("Accept"), kPreviewImageAccept);
  EXPECT_EQ(pics[0].header("User-Agent"), kBrowserUserAgent);
}

// The crawler attempt follows a result that is not rich, and wins only when
// it is better.
TEST_F(LinkPreviewsTest, CrawlerAttemptAndWhichResultWins) {
  struct Case {
    const char* what;
    ScriptedResponse forBrowser;
    ScriptedResponse forCrawler;
    const char* title;
    const char* error;
  };
  // The crawler's result replaces the browser's only when it is rich; otherwise a title beats
  // none, and when both fail the browser's error is kept.
  const Case cases[] = {
      {"browser refused, crawler has a title", answer(403, "text/html", "no"),
       answer(200, "text/html", "<title>For crawlers</title>"), "For crawlers", ""},
      {"browser has a title, crawler fails", answer(200, "text/html", "<title>For browsers</title>"),
       answer(500, "text/html", ""), "For browsers", ""},
      {"both give a title: the browser's stays", answer(200, "text/html", "<title>First</title>"),
       answer(200, "text/html", "<title>Second</title>"), "First", ""},
      {"crawler's rich result wins", answer(200, "text/html", "<title>Plain</title>"),
       answer(200, "text/html", ogPage("Card", "/card.png")), "Card", ""},
      {"neither works: the browser's error", answer(404, "text/html", ""), answer(410, "text/html", ""), "",
       "http 404 Not Found"},
  };
  // The picture of the crawler's rich page.
  image("/card.png", "image/gif", "GIF89a");
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/case" + std::to_string(n++);
    // Which answer a request gets depends only on its User-Agent.
    routes_[path] = [&c](const RecordedRequest& r) {
      return r.header("User-Agent") == kCrawlerUserAgent ? c.forCrawler : c.forBrowser;
    };
    URLPreview p = previews_.FetchURLPreview(at(kNews, path));
    EXPECT_EQ(p.Title, c.title) << c.what;
    EXPECT_EQ(p.Error, c.error) << c.what;
    auto got = requestsFor(path);
    // No browser result here is rich, so each case makes two requests, the crawler's second.
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_EQ(got[1].header("User-Agent"), kCrawlerUserAgent) << c.what;
  }
}

TEST_F(LinkPreviewsTest, RedirectsCountTheFinalURLAndRefuseInternalTargets) {
  // A chain of redirects alternating hosts: /r0 goes to the picture host's /r1, /r1 to the news
  // host's /r2, and so on up to /r5.
  for (int i = 0; i < 5; ++i) {
    routes_["/r" + std::to_string(i)] = [this, i](const RecordedRequest&) {
      return redirectTo(at(i % 2 ? kNews : kImg, "/r" + std::to_string(i + 1)));
    };
  }
  page("/r5", "<title>Arrived</title><meta property=og:image content=/pic.gif>");
  image("/pic.gif", "image/gif", "GIF89a-img");
  routes_["/to-metadata"] = [](const RecordedRequest&) { return redirectTo("http://169.254.169.254/latest/"); };

  // From /r1 there are four redirects, which are followed; the final URL and site name are those
  // of /r5 on the picture host.
  URLPreview four = previews_.FetchURLPreview(at(kNews, "/r1"));
  EXPECT_EQ(four.Error, "");
  EXPECT_EQ(four.URL, at(kImg, "/r5"));
  EXPECT_EQ(four.SiteName, kImg);
  EXPECT_EQ(four.Title, "Arrived");
  EXPECT_EQ(four.Image, encoding::make_data_url("image/gif", "GIF89a-img")) << "resolved against the final page";

  // From /r0 there are five, and the fetch fails; the preview keeps the URL and host it was asked
  // for.
  URLPreview five = previews_.FetchURLPreview(at(kNews, "/r0"));
  EXPECT_EQ(five.Error, "fetch failed");
  EXPECT_EQ(five.URL, at(kNews, "/r0"));
  EXPECT_EQ(five.SiteName, kNews);

  // A redirect to a link-local address is refused like any internal target.
  URLPreview metadata = previews_.FetchURLPreview(at(kNews, "/to-metadata"));
  EXPECT_EQ(metadata.Error, "fetch failed");
}

TEST_F(LinkPreviewsTest, PagesAndPicturesAtTheirLimits) {
  const std::string head = "<html><head><title>Long</title><meta property=og:description content=\"still read\">";
  // 1.5 MiB of text after the card tags at its start.
  page("/huge", head + std::string(1536 * 1024, 'x'));
  const std::string exact(512 * 1024, 'p');
  struct Case {
    const char* what;
    ScriptedResponse picture;
    bool inlined;
  };
  ScriptedResponse chunkedOver = answer(200, "image/png", "");
  // 300 KiB plus 212 KiB plus one byte, sent in chunks: one byte past 512 KiB with no length known
  // up front.
  chunkedOver.chunks = {std::string(300 * 1024, 'c'), std::string(212 * 1024 + 1, 'c')};
  ScriptedResponse declaredOver = answer(200, "image/jpeg", "small");
  declaredOver.headers.emplace_back("X-Unused", "1");
  // Pictures of up to 512 KiB inline; SVG, octet-stream, untyped and failed answers do not; a type
  // is matched in any case, with spaces and parameters around it.
  const Case cases[] = {
      {"exactly 512 KiB", answer(200, "image/png", exact), true},
      {"one byte more", answer(200, "image/png", exact + "p"), false},
      {"one byte more, no declared length", chunkedOver, false},
      {"SVG", answer(200, "image/svg+xml", "<svg/>"), false},
      {"octet-stream", answer(200, "application/octet-stream", "bytes"), false},
      {"no type", answer(200, "", "bytes"), false},
      {"type with parameters", answer(200, " Image/WEBP ; q=1", "RIFF"), true},
      {"not found", answer(404, "image/png", "png"), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string pic = "/pic" + std::to_string(n);
    const std::string path = "/with-pic" + std::to_string(n++);
    page(path, ogPage("T", pic));
    routes_[pic] = [&c](const RecordedRequest&) { return c.picture; };
    URLPreview p = previews_.FetchURLPreview(at(kNews, path));
    // A refused picture is no error: the preview just has no image.
    EXPECT_EQ(p.Error, "") << c.what;
    EXPECT_EQ(!p.Image.empty(), c.inlined) << c.what;
  }
  // The "type with parameters" page again: the data URL carries the type lower-cased without its
  // parameters.
  EXPECT_EQ(previews_.FetchURLPreview(at(kNews, "/with-pic6")).Image, encoding::make_data_url("image/webp", "RIFF"));

  URLPreview huge = previews_.FetchURLPreview(at(kNews, "/huge"));
  EXPECT_EQ(huge.Error, "");
  EXPECT_EQ(huge.Title, "Long");
  // Both are still read from the head of the huge page.
  EXPECT_EQ(huge.Description, "still read");
}

TEST_F(LinkPreviewsTest, FailuresWrittenIntoThePreview) {
  // A 404 is an error even though its body has a title.
  routes_["/gone"] = [](const RecordedRequest&) { return answer(404, "text/html", "<title>x</title>"); };
  // The redirect to JSON reports the final URL and host along with its error.
  routes_["/moved"] = [this](const RecordedRequest&) { return redirectTo(at(kImg, "/data.json")); };
  routes_["/data.json"] = [](const RecordedRequest&) { return answer(200, "application/json", "{}"); };
  routes_["/cut"] = [](const RecordedRequest&) {
    ScriptedResponse r = answer(200, "text/html", std::string(4096, 'a'));
    // The connection closes after 100 of the 4096 body bytes.
    r.close_after = 100;
    return r;
  };
  struct Case {
    const char* path;
    URLPreview want;
  };
  const Case cases[] = {
      {"/gone", {at(kNews, "/gone"), "", "", "", kNews, "http 404 Not Found"}},
      {"/moved", {at(kImg, "/data.json"), "", "", "", kImg, "non-html content"}},
      {"/cut", {at(kNews, "/cut"), "", "", "", kNews, "body read failed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(previews_.FetchURLPreview(at(kNews, c.path)), c.want) << c.path;
}

TEST_F(LinkPreviewsTest, RefusalsBeforeAnyFetchAreNotCached) {
  const std::string prefix = at(kNews, "/");
  // Exactly 4096 bytes: the prefix and a path of 'a's that make up the rest.
  const std::string longest = prefix + std::string(4096 - prefix.size(), 'a');
  page("/" + std::string(4096 - prefix.size(), 'a'), "<title>longest</title>");
  struct Case {
    std::string input;
    std::string url;
    const char* error;
  };
  // Each refusal comes before any request: localhost, .local and single-label names, documentation
  // IPv6, private and mapped loopback addresses are all refused by name or address. Only the
  // too-long input is not echoed back as the URL.
  const Case cases[] = {
      {" \t ", " \t ", "empty url"},
      {longest + "a", "", "url is too long"},
      {"http://[::1", "http://[::1", "invalid url"},
      {"mailto:someone@fixture-site.com", "mailto:someone@fixture-site.com", "unsupported scheme"},
      {"ftp://news.fixture-site.com/x", "ftp://news.fixture-site.com/x", "unsupported scheme"},
      {"http:///path", "http:///path", "missing host"},
      {"http://localhost:" + std::to_string(server_.port()) + "/", "http://localhost:" + std::to_string(server_.port()) + "/",
       "blocked host"},
      {"http://printer.local/", "http://printer.local/", "blocked internal host"},
      {"http://intranet/", "http://intranet/", "blocked internal host"},
      {"http://[2001:db8::1]/", "http://[2001:db8::1]/", "blocked internal host"},
      {"https://10.0.0.5/", "https://10.0.0.5/", "blocked private address"},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:127.0.0.1]/", "blocked private address"},
  };
  for (const Case& c : cases) {
    URLPreview p = previews_.FetchURLPreview(c.input);
    EXPECT_EQ(p.Error, c.error) << c.input.substr(0, 60);
    EXPECT_EQ(p.URL, c.url) << c.input.substr(0, 60);
  }
  // None reached the fixture, and none was cached.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(cache_.size(), 0u);
  // Exactly 4096 bytes is accepted, so the bound is inclusive.
  EXPECT_EQ(previews_.FetchURLPreview(longest).Title, "longest") << "4096 bytes are accepted";
}

TEST_F(LinkPreviewsTest, CachedResultsErrorsIncludedAndFragmentsApart) {
  page("/cached", "<title>Once</title>");
  routes_["/broken"] = [](const RecordedRequest&) {
    ScriptedResponse r;
    // The connection is dropped with no answer, giving "fetch failed".
    r.drop_without_answer = true;
    return r;
  };
  EXPECT_EQ(previews_.FetchURLPreview(at(kNews, "/cached")).Title, "Once");
  const std::size_t afterFirst = server_.request_count();
  EXPECT_EQ(previews_.FetchURLPreview(at(kNews, "/cached")).Title, "Once");
  // The second fetch is answered from the cache.
  EXPECT_EQ(server_.request_count(), afterFirst);

  EXPECT_EQ(previews_.FetchURLPreview(at(kNews, "/broken")).Error, "fetch failed");
  const std::size_t afterBroken = server_.request_count();
  EXPECT_EQ(previews_.FetchURLPreview(at(kNews, "/broken")).Error, "fetch failed");
  EXPECT_EQ(server_.request_count(), afterBroken) << "a failed preview is served from the cache";

  // A fragment makes another cache key, though the request sent holds the path alone.
  URLPreview withFragment = previews_.FetchURLPreview(at(kNews, "/cached#part"));
  EXPECT_EQ(withFragment.Title, "Once");
  EXPECT_GT(server_.request_count(), afterBroken) << "another key, fetched again";
  EXPECT_EQ(requestsFor("/cached").back().target, "/cached");
}

// A page whose body never ends: quitting returns the preview at once. The
// page's time is long enough that only the quit can end the call.
TEST_F(LinkPreviewsTest, QuittingEndsAPreviewAtOnce) {
  auto feed = std::make_shared<tv::testing::EventFeed>();
  routes_["/endless"] = [feed](const RecordedRequest&) {
    ScriptedResponse r = answer(200, "text/html", "");
    r.chunks = {"<title>never done"};
    r.feed = feed;
    return r;
  };
  LinkPreviewTimings endless;
  endless.page = std::chrono::hours(1);
  LinkPreviews previews([this] { return appCtx_; },
                        outbound::newURLPreviewHTTPClient({.extra_ca_file = server_.ca_file()}), cache_, endless);
  // Cancels the app as soon as the fixture has the request.
  std::thread quit([this] {
    EXPECT_TRUE(server_.wait_for_requests(1));
    cancelApp_();
  });
  // Cut off while its head or its body is on the way.
  EXPECT_THAT(previews.FetchURLPreview(at(kNews, "/endless")).Error,
              ::testing::AnyOf("fetch failed", "body read failed"));
  quit.join();
  feed->drop();
}

// A resolver that never answers: the check ends within its bound, and at
// once when the program quits.
TEST_F(LinkPreviewsTest, StalledLookupEndsWithinTheBoundAndAtShutdown) {
  HostOverrides::global().stall("stalled.fixture-site.com");
  LinkPreviewTimings shortBound;
  // A 200 ms bound on the host lookup, against the stalled name.
  shortBound.hostLookup = 200ms;
  LinkPreviews bounded([this] { return appCtx_; }, outbound::newURLPreviewHTTPClient({.extra_ca_file = server_.ca_file()}),
                       cache_, shortBound);
  auto started = std::chrono::steady_clock::now();
  // The bound alone ends the lookup.
  EXPECT_EQ(bounded.FetchURLPreview("https://stalled.fixture-site.com/").Error, "host resolution failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // previews_ keeps the default bound, so here the quit, 200 ms in, ends the lookup.
  std::thread quit([this] {
    std::this_thread::sleep_for(200ms);
    cancelApp_();
  });
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(previews_.FetchURLPreview("https://stalled.fixture-site.com/").Error, "host resolution failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  quit.join();
  // Neither failed lookup left an entry in the shared cache.
  EXPECT_EQ(cache_.size(), 0u);
}

}  // namespace
}  // namespace tv::app
