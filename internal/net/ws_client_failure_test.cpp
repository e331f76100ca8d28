// How the client fails a connection whose server breaks the protocol: the
// frame header alone decides, the server is told why with the right close
// code, and the caller gets that reason, never a teardown error.
#include <gtest/gtest.h>

#include <string>

#include "internal/net/ws_client.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

WsDialOptions test_options() {
  WsDialOptions o;
  o.extra_ca_file = tv::testing::default_pki().ca_cert_path;
  o.proxy_env = ProxyEnvironment{};
  o.handshake_timeout = 10s;
  return o;
}

// The close code the server received, 0 when none came.
int close_code_received(const WssServer& server) {
  server.wait_frames([](const std::vector<WsFrameRecord>& frames) {
    for (const auto& f : frames) {
      if (f.kind == WsFrameKind::close) return true;
    }
    return false;
  });
  for (const auto& f : server.frames()) {
    if (f.kind == WsFrameKind::close) return f.close_code;
  }
  return 0;
}

struct BadFrame {
  const char* name;
  std::string bytes;  // what the server sends: a header and at most a few bytes
  const char* error;  // the end of the read's error text
  int close_code;     // what the client tells the server
};

const std::string kMessage33MiB = "\x82\x7F\x00\x00\x00\x00\x02\x10\x00\x00"s;
const std::string kTopBitLength = "\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x05"s;

const BadFrame kHeaderOnly[] = {
    {"64-bit length over the limit", kMessage33MiB, "websocket: read limit exceeded", 1009},
    {"64-bit length with its top bit set", kTopBitLength,
     "websocket: frame length with its most significant bit set", 1002},
    {"a text frame whose top bit is set", "\x81\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s,
     "websocket: frame length with its most significant bit set", 1002},
    {"a continuation taking the message over the limit",
     "\x02\x04" "abcd" "\x80\x7F\x00\x00\x00\x00\x01\xFF\xFF\xFF"s, "websocket: read limit exceeded", 1009},
};

class HeaderRefusal : public ::testing::TestWithParam<bool> {};

// The server sends a header and then nothing: only a refusal at the header
// ends the read before its deadline.
TEST_P(HeaderRefusal, AtTheHeaderWithTheRightCode) {
  for (const auto& c : kHeaderOnly) {
    SCOPED_TRACE(c.name);
    WssServer::Options so;
    so.tls = GetParam();
    WssServer server(so);
    WsDialResult r = ws_dial(server.url(), test_options());
    ASSERT_FALSE(r.err) << r.err.message();
    r.conn->set_read_deadline(WsConn::Clock::now() + 20s);
    server.send_raw(c.bytes);
    WsMessage m;
    Error err = r.conn->read(m);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.message().ends_with(c.error)) << err.message();
    EXPECT_FALSE(err.is(ws_timeout_error())) << err.message();
    EXPECT_EQ(close_code_received(server), c.close_code);
    EXPECT_FALSE(r.conn->is_open());
  }
}

INSTANTIATE_TEST_SUITE_P(TlsAndPlain, HeaderRefusal, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

// A valid 64-bit length far below the limit passes the header check and the
// message arrives whole.
TEST(HeaderCheck, LengthsWithinTheLimitPass) {
  WssServer server;
  WsDialOptions o = test_options();
  o.read_message_max = 70000;
  WsDialResult r = ws_dial(server.url(), o);
  ASSERT_FALSE(r.err) << r.err.message();
  server.send_raw("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00"s + std::string(65536, 'x'));
  server.send_raw("\x81\x7E\x00\x80"s + std::string(128, 'y'));
  WsMessage m;
  Error err = r.conn->read(m);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(m.data, std::string(65536, 'x'));
  err = r.conn->read(m);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(m.data, std::string(128, 'y'));
}

// Over TLS the server's answer to the client's close races the client's own
// TLS shutdown; whichever wins, the read reports why the client gave up.
TEST(FailedWssConnection, ReportsTheFirstCauseEveryTime) {
  const BadFrame causes[] = {
      {"text that is not UTF-8", "\x81\x02\xC3\x28"s, "the websocket frame payload was not valid utf8", 1007},
      {"a reserved opcode", "\x83\x00"s, "the websocket frame contained an illegal opcode", 1002},
      {"a message over the limit", kMessage33MiB, "websocket: read limit exceeded", 1009},
      {"a length with its top bit set", kTopBitLength, "websocket: frame length with its most significant bit set",
       1002},
  };
  constexpr int kRuns = 15;
  for (int run = 0; run < kRuns; ++run) {
    for (const auto& c : causes) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      WssServer server;
      WsDialResult r = ws_dial(server.url(), test_options());
      ASSERT_FALSE(r.err) << r.err.message();
      server.send_raw(c.bytes);
      WsMessage m;
      Error err = r.conn->read(m);
      ASSERT_TRUE(err);
      ASSERT_TRUE(err.message().ends_with(c.error)) << err.message();
      EXPECT_EQ(close_code_received(server), c.close_code);
      // Later reads repeat the cause.
      EXPECT_TRUE(r.conn->read(m).message().ends_with(c.error));
    }
  }
}

}  // namespace
}  // namespace tv::net
