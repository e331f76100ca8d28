#pragma once
// The process log: plain text, one line per event, each line prefixed with the
// local date and time as "2006/01/02 15:04:05 " and ended by a line feed.
// Safe to call from any thread; lines never interleave.
//
// Callers are responsible for what they log: tokens, secrets, message contents
// and response bodies never go here.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/text/format.h"

namespace tv::text {

// Writes one line; a trailing line feed is added unless the message ends with one.
void log_print(std::string_view message);

template <class... A>
void log_printf(std::string_view format, const A&... args) {
  log_print(sprintf(format, args...));
}

// Where the process log goes (standard error unless changed). The stream is
// not closed by the log; pass nullptr to go back to standard error.
void set_log_output(std::FILE* out);

// Captures the log's messages (without the date prefix and line feed) for as
// long as it lives; while any capture is alive nothing is written to the
// output. Captures nest: the newest receives the lines.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some captured line contains `needle`.
  bool contains(std::string_view needle) const;
  // Waits until a captured line contains `needle` or `timeout` passes.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  friend void log_print(std::string_view message);
  void add(std::string line);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
  LogCapture* previous_ = nullptr;
};

// The date prefix for a given time (local time zone), "YYYY/MM/DD hh:mm:ss ".
std::string log_prefix(std::chrono::system_clock::time_point t);

}  // namespace tv::text
