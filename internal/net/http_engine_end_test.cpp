// The libcurl transport's engine thread ends with the transport, and with
// the process, even while transfers are still on it: a response held unread
// and one closed early whose rest is being read away in the background.
// Left running, the thread would go on using OpenSSL while the process's
// exit frees OpenSSL's locks.
//
// The process's end is tested by running this very binary as child
// processes (the ending process is the thing under test) against a loopback
// server in the parent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/net/http.h"
#include "tests/support/child_process.h"
#include "tests/support/https_server.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;
using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;

constexpr const char* kChildURL = "TV_HTTP_END_CHILD_URL";
constexpr const char* kChildCA = "TV_HTTP_END_CHILD_CA";
constexpr const char* kExitTestName = "HttpEngineEnd.TransfersStillOnTheEngineAtExitEndTheProcessCleanly";

Client clientTrusting(const std::string& caFile) {
  TransportOptions o;
  o.extra_ca_file = caFile;
  o.proxy_from_environment = false;
  return Client(ClientOptions{.transport = std::make_shared<CurlTransport>(std::move(o))});
}

// A body that never ends, in small pieces, so that a rest read away in the
// background is still being read when the transport or the process goes.
ScriptedResponse endless() {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "text/plain"}};
  r.endless_chunk = std::string(64, 'z');
  r.chunk_interval = 5ms;
  return r;
}

// The transport's engine threads running in this process now.
int engineThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "http-engine") ++n;
  }
  return n;
}

// A response whose body has begun to arrive.
Response started(Client& client, const std::string& url) {
  Request request;
  request.url = url;
  HttpResult r = client.send(Context(), std::move(request));
  EXPECT_FALSE(r.err) << r.err.message();
  std::string head;
  EXPECT_FALSE(r.response.read_at_most(10, head));
  EXPECT_EQ(head, std::string(10, 'z'));
  return std::move(r.response);
}

TEST(HttpEngineEnd, ATransportThatGoesEndsItsTransfersAndItsThread) {
  HttpsServer server;
  // The held body's first bytes, then whatever the test pushes.
  auto feed = std::make_shared<tv::testing::EventFeed>();
  ScriptedResponse fed;
  fed.headers = {{"Content-Type", "text/plain"}};
  fed.chunks = {std::string(10, 'z')};
  fed.feed = feed;
  server.enqueue(fed);
  server.enqueue(endless());
  std::optional<Client> client(clientTrusting(server.ca_file()));
  Response held = started(*client, server.url("/held"));
  // Closed early over HTTP/1.1: the rest is read away in the background.
  Response closed = started(*client, server.url("/closed"));
  closed.close();
  ASSERT_EQ(engineThreads(), 1);

  client.reset();

  EXPECT_EQ(engineThreads(), 0);
  // The transfer held unread ended with its transport: what the server
  // sends now never arrives.
  feed->push("more");
  std::string rest;
  Error err = held.read_at_most(4, rest);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err.message(), "GET " + server.url("/held") + ": http: transport closed");
}

// The child: a client made once and kept for the process's life, as the
// program's own are, with a response held unread and one closed early, then
// the process ends at once. Exit handlers run in the reverse order of their
// registration: the check registered first runs last, after OpenSSL's
// cleanup (registered with the first request) and after the client is
// destroyed; by then no engine thread may be left.
void runChild(const std::string& url, const std::string& ca) {
  std::atexit([] {
    if (engineThreads() != 0) std::_Exit(3);
  });
  static Response held;
  static Client client = clientTrusting(ca);
  held = started(client, url + "/held");
  started(client, url + "/closed").close();
}

int runSelf(const std::string& url, const std::string& ca) {
  return tv::testing::run_self(kExitTestName, {std::string(kChildURL) + "=" + url, std::string(kChildCA) + "=" + ca});
}

TEST(HttpEngineEnd, TransfersStillOnTheEngineAtExitEndTheProcessCleanly) {
  if (const char* url = std::getenv(kChildURL)) {
    const char* ca = std::getenv(kChildCA);
    runChild(url, ca != nullptr ? ca : "");
    return;
  }
  HttpsServer server;
  server.set_handler([](const tv::testing::RecordedRequest&) { return endless(); });
  std::string base = server.url("");
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("child " + std::to_string(run));
    int status = runSelf(base, server.ca_file());
    ASSERT_NE(status, -1) << "the child could not be started";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  }
}

}  // namespace
}  // namespace tv::net
