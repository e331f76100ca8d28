#include "internal/text/log.h"
#include "internal/text/log_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tv::text {
namespace {

TEST(LogTest, CaptureSeesFormattedMessages) {
  LogCapture cap;
  log_printf("[guilds] list ok count=%d ids=%v", 2, std::vector<int>{201, 200});
  log_print("already ended\n");
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"[guilds] list ok count=2 ids=[201 200]",
                                                   "already ended"}));
  EXPECT_TRUE(cap.contains("count=2"));
  EXPECT_FALSE(cap.contains("count=3"));
  cap.clear();
  EXPECT_TRUE(cap.lines().empty());
}

// log_line writes the common directives itself: every line must read exactly
// as the formatter writes it, including the lines it leaves to the formatter.
TEST(LogTest, LogLineWritesWhatTheFormatterWrites) {
  LogCapture cap;
  std::vector<std::string> want;
  auto both = [&](std::string_view format, const auto&... args) {
    log_line(format, args...);
    want.push_back(sprintf(format, args...));
  };
  const std::string longText(40, 'g');
  const std::int64_t minInt = INT64_MIN;
  const std::uint64_t maxUint = UINT64_MAX;
  both("plain text, no directives");
  both("");
  both("%s", "");
  both("type=%s status=%d", std::string_view("chat_message"), std::int64_t{-7});
  both("guild_id=%s users=%d joined=%v flag=%t", longText, std::size_t{3}, true, false);
  both("min=%d max=%v zero=%d", minInt, maxUint, 0);
  both("%v%v%s", std::string("a"), 12, "\xC3\xA9");
  // Left to the formatter: other verbs, flags and widths, wrong kinds,
  // missing and extra arguments, a lone or doubled percent sign.
  both("quoted=%q", std::string("a\"b"));
  both("hex=%x", 255);
  both("width=%5d|%-4s|", 42, "ab");
  both("plus=%+d", 3);
  both("kind=%d", "text");
  both("kind=%s", 5);
  both("bool=%d", true);
  both("missing=%s %s", "one");
  both("extra=%s", "one", 2);
  both("percent=%% %s", "x");
  both("trailing %");
  both("list=%v", std::vector<int>{1, 2});
  both("opt=%v", std::optional<int>());
  both("double=%v", 0.5);
  both("rune=%\xC3\xA9", 1);
  EXPECT_EQ(cap.lines(), want);
}

TEST(LogTest, NestedCapturesTakeTurns) {
  LogCapture outer;
  {
    LogCapture inner;
    log_print("to inner");
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  log_print("to outer");
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"to outer"});
}

TEST(LogTest, WritesPrefixedLinesToTheOutput) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  set_log_output(f);
  log_print("first");
  log_printf("second %q", "x\ny");
  set_log_output(nullptr);
  std::rewind(f);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string text(buf, n);
  const std::regex want(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} first\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} second "x\\ny"\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

// What was written to a log output file, which is closed after.
std::string readAndClose(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Lines short and long, around the sizes the line is put together in, each
// reach the output whole after their prefix.
TEST(LogTest, LinesOfEverySizeReachTheOutputWhole) {
  std::vector<std::string> messages;
  for (std::size_t n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 63, 64, 65, 100, 470, 490, 491, 492, 493, 511, 512, 600,
                        70000, 80}) {
    std::string m;
    for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
    messages.push_back(m);
  }
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  set_log_output(f);
  for (const std::string& m : messages) log_print(m);
  set_log_output(nullptr);
  const std::string text = readAndClose(f);
  std::size_t at = 0;
  for (const std::string& m : messages) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    ASSERT_TRUE(std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"))) << line;
    EXPECT_EQ(line.substr(20), m) << m.size();
    at = end + 1;
  }
  EXPECT_EQ(at, text.size());
}

// Writers on several threads at once, with lines longer than the stack's
// line buffer (put together in the log's one kept buffer) and shorter: each
// line reaches the output whole, none lost, none mixed with another.
TEST(LogTest, ConcurrentWritersReachTheOutputWhole) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  set_log_output(f);
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  auto message = [](int t, int i) {
    const std::string head = "writer=" + std::to_string(t) + " line=" + std::to_string(i) + " ";
    return head + std::string(i % 2 == 0 ? 700 : 40, static_cast<char>('a' + t));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &message] {
      for (int i = 0; i < kLines; ++i) log_print(message(t, i));
    });
  }
  for (auto& th : threads) th.join();
  set_log_output(nullptr);
  const std::string text = readAndClose(f);
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) want.insert(message(t, i));
  }
  std::set<std::string> got;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_GE(end - at, 20u);
    got.insert(text.substr(at + 20, end - at - 20));
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, want.size());
  EXPECT_TRUE(got == want);
}

// A value a peer or the page shaped cannot forge a line of its own: control
// characters inside a line are escaped once, whatever wrote the line.
TEST(LogTest, ControlCharactersInsideALineAreEscaped) {
  struct Case {
    std::string message;
    std::string line;
  };
  static constexpr char kWithNul[] = "nul=\0 esc=\x1b[31m tab=\t del=\x7f";
  const Case cases[] = {
      {"uuid=abc\n2026/01/01 00:00:00 [auth] signed in", R"(uuid=abc\n2026/01/01 00:00:00 [auth] signed in)"},
      {"sound label=a\r\nb", R"(sound label=a\r\nb)"},
      {std::string(kWithNul, sizeof kWithNul - 1), R"(nul=\x00 esc=\x1b[31m tab=\t del=\x7f)"},
      {"ends with two\n\n", R"(ends with two\n)"},
      {"kept as they are: \\n \"q\" \xC3\xA9 \xE2\x80\xA8", "kept as they are: \\n \"q\" \xC3\xA9 \xE2\x80\xA8"},
  };
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  set_log_output(f);
  for (const Case& c : cases) log_print(c.message);
  log_printf("value=%s", "x\ny");
  set_log_output(nullptr);
  const std::string text = readAndClose(f);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at + 20, end - at - 20));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].line) << i;
  EXPECT_EQ(lines.back(), R"(value=x\ny)");

  // A capture sees the line as the output does.
  LogCapture cap;
  for (const Case& c : cases) log_print(c.message);
  const std::vector<std::string> captured = cap.lines();
  ASSERT_EQ(captured.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(captured[i], cases[i].line) << i;
}

TEST(LogTest, PrefixUsesLocalTime) {
  // 2006-01-02 15:04:05 in the local zone, built through mktime so the test
  // holds in any zone.
  std::tm tm{};
  tm.tm_year = 2006 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 15;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
                 std::chrono::milliseconds(999);
  EXPECT_EQ(log_prefix(t), "2006/01/02 15:04:05 ");
}

TEST(LogTest, ConcurrentWritersNeverInterleave) {
  LogCapture cap;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log_printf("[test] writer=%d line=%d", t, i);
    });
  }
  EXPECT_TRUE(cap.wait_for("writer=0 line=199", std::chrono::seconds(10)));
  for (auto& th : threads) th.join();
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size());
  EXPECT_FALSE(cap.wait_for("never logged", std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace tv::text
