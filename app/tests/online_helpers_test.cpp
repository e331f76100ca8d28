#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/encoding/times.h"
#include "internal/net/ws_client.h"

namespace tv::app {
namespace {

struct CandidateCase {
  const char* name;
  const char* configured;
  const char* chatBase;
  std::vector<std::string> want;
};

class UrlCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(UrlCandidates, Build) {
  const auto& c = GetParam();
  EXPECT_EQ(onlineWSURLCandidates(c.configured, c.chatBase), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlCandidates,
    ::testing::Values(
        CandidateCase{"https_becomes_wss", " wss://rt.example/online/ws ", "https://chat.example/api/v1?x=1#frag",
                      {"wss://rt.example/online/ws", "wss://chat.example/online/ws"}},
        CandidateCase{"http_becomes_ws", "", "http://127.0.0.1:8080/base", {"ws://127.0.0.1:8080/online/ws"}},
        CandidateCase{"upper_case_scheme", "", "HTTPS://chat.example", {"wss://chat.example/online/ws"}},
        CandidateCase{"other_scheme_kept", "", "wss://chat.example/x", {"wss://chat.example/online/ws"}},
        CandidateCase{"same_url_dialed_once", "wss://chat.example/online/ws", "https://chat.example/",
                      {"wss://chat.example/online/ws"}},
        CandidateCase{"blank_everything", "  ", "", {}},
        CandidateCase{"unparsable_base", "", "https://chat.example/%zz", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FatalCase {
  const char* name;
  Error err;
  bool fatal;
};

class FatalWrite : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalWrite, Classify) { EXPECT_EQ(isOnlineWSFatalWriteError(GetParam().err), GetParam().fatal); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalWrite,
    ::testing::Values(FatalCase{"none", Error(), false},
                      FatalCase{"timeout_by_identity", Error::wrap("write tcp: deadline", net::ws_timeout_error()), true},
                      FatalCase{"io_timeout_text", Error("write tcp 1.2.3.4: I/O Timeout "), true},
                      FatalCase{"broken_pipe", Error("write: broken pipe"), true},
                      FatalCase{"reset", Error("read: connection reset by peer"), true},
                      FatalCase{"closed", Error("write: use of closed network connection"), true},
                      FatalCase{"close_sent", Error("websocket: close sent"), true},
                      FatalCase{"nil_conn", Error("nil *Conn founc"), false},
                      FatalCase{"other", Error("json: unsupported value"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealtimeTimeText, UtcWithTrimmedFraction) {
  using namespace std::chrono;
  WallTime base = WallTime(seconds(1772356502));  // 2026-03-01T09:15:02Z
  EXPECT_EQ(realtimeTimeText(base), "2026-03-01T09:15:02Z");
  EXPECT_EQ(realtimeTimeText(base + milliseconds(500)), "2026-03-01T09:15:02.5Z");
  EXPECT_EQ(realtimeTimeText(base + nanoseconds(1)), "2026-03-01T09:15:02.000000001Z");
}

TEST(SafeSocketURL, DropsUserInfoAndFragment) {
  EXPECT_EQ(safeSocketURLForLog("wss://user:secret@rt.example/online/ws?a=1#tok"), "wss://rt.example/online/ws?a=1");
  EXPECT_EQ(safeSocketURLForLog("wss://user:secret@rt.example/%zz"), "<invalid-url>");
}

TEST(CallerPlace, FileWithoutFoldersLineAndFunction) {
  std::source_location here = std::source_location::current();
  std::string p = callerPlace(here);
  EXPECT_TRUE(p.starts_with("online_helpers_test.cpp:" + std::to_string(here.line()) + " (")) << p;
  EXPECT_TRUE(p.ends_with(")"));
}

}  // namespace
}  // namespace tv::app
