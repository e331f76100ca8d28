// The real web view and bridge, driven by a page of the test's own: calls by
// name and by identifier, rejections, events with, without and with a null
// payload in order, the scheme's answers for routes, missing files and "..",
// and a frame of another origin that must not reach any operation. Needs a
// display (scripts/desktop-session.sh provides one); skipped without.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <set>
#include <thread>

#include "platform/assets.h"
#include "platform/gtk/gtk_desktop.h"

namespace tv::platform {
namespace {

constexpr int kSequence = 50;

std::string test_page() {
  return R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<iframe id="other" src="data:text/html,<script>try{window.webkit.messageHandlers.tromvale.postMessage({nonce:'guess',kind:'call',id:1,name:'T.Forbidden',args:[]})}catch(e){}parent.postMessage('tried','*')</script>"></iframe>
<script>
(async () => {
  const t = window.tromvale;
  const r = {};
  const otherTried = new Promise((resolve) => addEventListener("message", (e) => { if (e.data === "tried") resolve(); }));
  r.byName = await t.call("T.Echo", 1, "two", { x: null });
  r.byId = await t.call()HTML" +
         std::to_string(operation_id("T.Echo")) + R"HTML(, [true]);
  try { await t.call("T.Fail"); r.rejected = "resolved"; } catch (e) { r.rejected = e; }
  try { await t.call("T.Nope"); r.unknown = "resolved"; } catch (e) { r.unknown = e; }
  try { await t.call(2 ** 32 + 1); r.badId = "resolved"; } catch (e) { r.badId = e; }
  const got = [];
  t.onAny((name, ...p) => got.push(p.length ? [name, p[0]] : [name]));
  const seen = new Promise((resolve) => t.on("e:last", resolve));
  await t.call("T.Emit");
  await seen;
  r.events = got;
  r.missing = (await fetch("/missing.js")).status;
  const route = await fetch("/guilds/1/channels");
  r.route = route.status + " " + route.headers.get("content-type") + " " + (await route.text()).includes("<iframe");
  r.climb = (await fetch("/..%2f..%2fetc%2fpasswd")).status;
  r.clipboard = await t.call("T.Clip", "copied \u2713");
  await otherTried;
  await t.call("T.Report", r);
})().catch((e) => window.tromvale.call("T.Report", { failed: String(e) }));
</script></body></html>)HTML";
}

std::string expected_report() {
  // JSON.stringify writes U+2028 as the character itself.
  std::string events = "[[\"e:none\"],[\"e:null\",null],[\"e:obj\",{\"a\":\"<\xE2\x80\xA8>\"}]";
  for (int i = 0; i < kSequence; ++i) events += ",[\"e:seq\"," + std::to_string(i) + "]";
  events += R"(,["e:last",true]])";
  return R"({"byName":[1,"two",{"x":null}],"byId":[[true]],"rejected":"no such guild",)"
         R"("unknown":"unknown bound operation T.Nope","badId":"invalid operation identifier","events":)" +
         events + R"(,"missing":404,"route":"200 text/html true","climb":403,"clipboard":"copied )" "\xE2\x9C\x93" R"("})";
}

TEST(GtkBridge, PageTalksToTheProgramOnlyThroughTheBridge) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string page = test_page();
  const std::array<EmbeddedFile, 1> files{{{"index.html", page}}};

  std::atomic<bool> forbidden_called{false};
  std::mutex mu;
  std::condition_variable cv;
  std::string report;
  bool done = false;

  Error err;
  auto desktop = create_gtk_desktop(ApplicationOptions{}, AssetTree(files), &err);
  ASSERT_NE(desktop, nullptr) << err.message();
  Desktop& d = *desktop;
  d.bindings().add("T", "Echo", [](const CallArgs& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
    return CallResult::success(out + "]");
  });
  d.bindings().add("T", "Fail", [](const CallArgs&) { return CallResult::failure("no such guild"); });
  d.bindings().add("T", "Forbidden", [&](const CallArgs&) {
    forbidden_called = true;
    return CallResult::success("null");
  });
  d.bindings().add("T", "Emit", [&](const CallArgs&) {
    d.events().emit("e:none");
    d.events().emit("e:null", "null");
    d.events().emit("e:obj", R"({"a":"\u003c\u2028>"})");
    for (int i = 0; i < kSequence; ++i) d.events().emit("e:seq", std::to_string(i));
    d.events().emit("e:last", "true");
    return CallResult::success("null");
  });
  // The clipboard from a worker: written, then read back through the UI
  // thread while the worker waits.
  d.bindings().add("T", "Clip", [&](const CallArgs& args) {
    std::string text = args.empty() ? "" : args[0];
    d.clipboard().set_text(text.substr(1, text.size() - 2));  // the JSON string's plain content
    auto back = d.clipboard().text();
    return CallResult::success(back ? "\"" + *back + "\"" : "null");
  });
  d.bindings().add("T", "Report", [&](const CallArgs& args) {
    {
      std::lock_guard lock(mu);
      report = args.empty() ? "" : args[0];
      done = true;
    }
    cv.notify_all();
    d.quit();
    return CallResult::success("null");
  });
  WindowOptions window;
  window.title = "bridge test";
  window.width = 400;
  window.height = 300;
  ASSERT_NE(d.create_window(window, &err), nullptr) << err.message();

  // Bounded: a page that never reports still ends the loop.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      lock.unlock();
      d.quit();
    }
  });
  int status = d.run();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, expected_report());
  EXPECT_FALSE(forbidden_called.load()) << "a frame of another origin reached a bound operation";
}

// A loopback web server that answers every request with a small page, so a
// top-level navigation away from our page gets as far as an answer.
class LoopbackPage {
 public:
  LoopbackPage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        [[maybe_unused]] auto n = ::recv(c, buf, sizeof buf, 0);
        const char reply[] =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: close\r\n\r\nelsewhere";
        [[maybe_unused]] auto m = ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~LoopbackPage() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Links away from the page go to the system's handler (only for the web,
// mail and our own scheme), and the page itself stays where it is.
TEST(GtkBridge, NavigationAwayOpensOutsideAndThePageStays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  LoopbackPage elsewhere;
  const std::string page = R"HTML(<!doctype html><html><body>
<a id="link" href=")HTML" + elsewhere.url("/link") + R"HTML(">link</a>
<a id="file" href="file:///etc/passwd">file</a>
<script>
(async () => {
  const t = window.tromvale;
  const opened = async (n) => { while ((await t.call("T.Opened")) < n) await new Promise((r) => setTimeout(r, 20)); };
  document.getElementById("file").click();
  document.getElementById("link").click();
  await opened(1);
  location.href = ")HTML" + elsewhere.url("/script") + R"HTML(";
  await opened(2);
  await t.call("T.Report", location.href);
})();
</script></body></html>)HTML";
  const std::array<EmbeddedFile, 1> files{{{"index.html", page}}};

  std::mutex mu;
  std::multiset<std::string> opened;
  std::string report;
  ApplicationOptions options;
  options.open_external = [&](const std::string& uri) {
    std::lock_guard lock(mu);
    opened.insert(uri);
  };
  Error err;
  auto desktop = create_gtk_desktop(std::move(options), AssetTree(files), &err);
  ASSERT_NE(desktop, nullptr) << err.message();
  Desktop& d = *desktop;
  d.bindings().add("T", "Opened", [&](const CallArgs&) {
    std::lock_guard lock(mu);
    return CallResult::success(std::to_string(opened.size()));
  });
  d.bindings().add("T", "Report", [&](const CallArgs& args) {
    {
      std::lock_guard lock(mu);
      report = args.empty() ? "" : args[0];
    }
    d.quit();
    return CallResult::success("null");
  });
  ASSERT_NE(d.create_window(WindowOptions{}, &err), nullptr) << err.message();
  std::promise<void> finished;
  std::thread watchdog([&d, f = finished.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) d.quit();
  });
  int status = d.run();
  finished.set_value();
  watchdog.join();

  EXPECT_EQ(status, 0);
  std::lock_guard lock(mu);
  EXPECT_EQ(report, "\"" + std::string(kAppScheme) + "://app/\"");
  EXPECT_EQ(opened, (std::multiset<std::string>{elsewhere.url("/link"), elsewhere.url("/script")}));
}

}  // namespace
}  // namespace tv::platform
