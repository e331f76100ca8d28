#include "internal/text/log.h"

#include <ctime>

namespace tv::text {
namespace {

std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}
// Guarded by log_mutex().
std::FILE* g_output = nullptr;
LogCapture* g_capture = nullptr;

}  // namespace

std::string log_prefix(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void log_print(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = log_prefix(std::chrono::system_clock::now());
  line.append(message);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(log_mutex());
  if (g_capture != nullptr) {
    g_capture->add(std::string(message));
    return;
  }
  std::FILE* out = g_output != nullptr ? g_output : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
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
