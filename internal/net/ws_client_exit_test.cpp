// A process that ends while its websocket connections are still being closed
// and freed on the shared I/O thread must end cleanly: freeing a connection's
// TLS context must not overlap the TLS library's own exit-time cleanup.
//
// The test runs this very binary as child processes (the ending process is
// the thing under test) against a loopback server in the parent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/net/ws_client.h"
#include "tests/support/child_process.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildURL = "TV_WS_EXIT_CHILD_URL";
constexpr const char* kChildCA = "TV_WS_EXIT_CHILD_CA";
constexpr const char* kTestName = "WsProcessExit.ConnectionsClosingAtExitEndTheProcessCleanly";

// The child: a few connections, one closed with the closing handshake, the
// others closed without waiting and let go, then the process ends at once.
void runChild(const std::string& url, const std::string& ca) {
  WsDialOptions o;
  o.extra_ca_file = ca;
  o.proxy_env = ProxyEnvironment{};
  o.handshake_timeout = 10s;
  std::vector<std::shared_ptr<WsConn>> conns;
  for (int i = 0; i < 4; ++i) {
    WsDialResult r = ws_dial(url, o);
    ASSERT_FALSE(r.err) << r.err.message();
    conns.push_back(r.conn);
  }
  EXPECT_FALSE(conns.front()->close(4000, "done", 2s));
  for (auto& c : conns) c->close_async(1000, "", 2s);
  conns.clear();
}

int runSelf(const std::string& url, const std::string& ca) {
  return tv::testing::run_self(kTestName, {std::string(kChildURL) + "=" + url, std::string(kChildCA) + "=" + ca});
}

TEST(WsProcessExit, ConnectionsClosingAtExitEndTheProcessCleanly) {
  if (const char* url = std::getenv(kChildURL)) {
    const char* ca = std::getenv(kChildCA);
    runChild(url, ca != nullptr ? ca : "");
    return;
  }
  tv::testing::WssServer server;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("child " + std::to_string(run));
    int status = runSelf(server.url(), tv::testing::default_pki().ca_cert_path);
    ASSERT_NE(status, -1) << "the child could not be started";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  }
}

}  // namespace
}  // namespace tv::net
