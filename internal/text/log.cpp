#include "internal/text/log.h"

#include <array>
#include <charconv>
#include <ctime>

#include "internal/text/log_line.h"

namespace tv::text {
namespace {

std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}
// Guarded by log_mutex().
std::FILE* g_output = nullptr;
LogCapture* g_capture = nullptr;

// Writes the prefix of `secs` into `buf` and gives its length.
std::size_t format_prefix(std::time_t secs, char (&buf)[96]) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The prefix of the last second a line was written in, kept under log_mutex():
// lines of the same second reuse it instead of reading the zone again.
std::time_t g_prefix_second = -1;
char g_prefix[96];
std::size_t g_prefix_len = 0;

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// `message` with each ASCII control character written as an escape (\n, \r,
// \t or \xNN); the message itself when it holds none, else `buf`.
std::string_view escape_controls(std::string_view message, std::string& buf) {
  std::size_t i = 0;
  while (i < message.size() && !is_control(message[i])) ++i;
  if (i == message.size()) return message;
  buf.reserve(message.size() + 8);
  buf.append(message.substr(0, i));
  static constexpr char kHex[] = "0123456789abcdef";
  for (; i < message.size(); ++i) {
    const char c = message[i];
    if (!is_control(c)) {
      buf.push_back(c);
      continue;
    }
    switch (c) {
      case '\n': buf.append("\\n"); break;
      case '\r': buf.append("\\r"); break;
      case '\t': buf.append("\\t"); break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        buf.append("\\x");
        buf.push_back(kHex[u >> 4]);
        buf.push_back(kHex[u & 0xf]);
      }
    }
  }
  return buf;
}

}  // namespace

std::string log_prefix(std::chrono::system_clock::time_point t) {
  char buf[96];
  const std::size_t n = format_prefix(std::chrono::system_clock::to_time_t(t), buf);
  return std::string(buf, n);
}

bool format_plain(std::string& out, std::string_view format, std::span<const fmt_detail::Arg> args) {
  using Kind = fmt_detail::Arg::Kind;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    if (pct + 1 >= format.size() || next >= args.size()) return false;
    const char verb = format[pct + 1];
    const fmt_detail::Arg& a = args[next++];
    if (a.kind == Kind::kString && (verb == 's' || verb == 'v')) {
      out.append(a.str);
    } else if ((a.kind == Kind::kInt || a.kind == Kind::kUint) && (verb == 'd' || verb == 'v')) {
      std::array<char, 24> digits{};
      const auto end = a.kind == Kind::kInt ? std::to_chars(digits.data(), digits.data() + digits.size(), a.v.i).ptr
                                            : std::to_chars(digits.data(), digits.data() + digits.size(), a.v.u).ptr;
      out.append(digits.data(), end);
    } else if (a.kind == Kind::kBool && (verb == 't' || verb == 'v')) {
      out.append(a.v.b ? "true" : "false");
    } else {
      return false;
    }
    i = pct + 2;
  }
  return next == args.size();
}


void log_print(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // Values from a peer or the page end up inside lines: escaped here, once,
  // a line break in them cannot start a line of its own.
  std::string escaped;
  const std::string_view safe = escape_controls(message, escaped);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(log_mutex());
  if (g_capture != nullptr) {
    g_capture->add(std::string(safe));
    return;
  }
  if (now != g_prefix_second) {
    g_prefix_len = format_prefix(now, g_prefix);
    g_prefix_second = now;
  }
  std::FILE* out = g_output != nullptr ? g_output : stderr;
  // The whole line is put together first and written at once: on an
  // unbuffered stream (standard error) every write is a call of its own.
  static std::string line;  // guarded by log_mutex(); keeps its capacity
  line.assign(g_prefix, g_prefix_len);
  line.append(safe);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  if (line.capacity() > (1u << 16)) std::string().swap(line);  // after an outsized line
}

void set_log_output(std::FILE* out) {
  std::lock_guard<std::mutex> lock(log_mutex());
  g_output = out;
}

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(log_mutex());
  previous_ = g_capture;
  g_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(log_mutex());
  // Unlink this capture wherever it sits in the chain.
  if (g_capture == this) {
    g_capture = previous_;
    return;
  }
  for (LogCapture* c = g_capture; c != nullptr; c = c->previous_) {
    if (c->previous_ == this) {
      c->previous_ = previous_;
      return;
    }
  }
}

void LogCapture::add(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }
  cv_.notify_all();
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool LogCapture::contains(std::string_view needle) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& l : lines_) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool LogCapture::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

}  // namespace tv::text
