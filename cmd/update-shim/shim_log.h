#pragma once
// The update shim's own log: "update-shim.log" in the program's folder of the
// per-user cache, appended to by every run. The shim has no other report.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "internal/text/format.h"
#include "platform/system/folders.h"

namespace tv::shim {

inline constexpr std::string_view kLogFileName = "update-shim.log";

class Logger {
 public:
  // Writes to `fd`; closes it at the end when `owned`. Failure lines also
  // go to `echo_fd` (standard error: the only report a terminal shows) when
  // it is another stream.
  Logger(int fd, bool owned, int echo_fd = -1, std::filesystem::path folder = {})
      : fd_(fd), owned_(owned), echoFd_(echo_fd), folder_(std::move(folder)) {}
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // One line: "update-shim ", the local date and time to the microsecond,
  // a blank and the message. Each line is one write.
  void line(std::string_view message);
  template <class... A>
  void printf(std::string_view format, const A&... args) {
    line(text::sprintf(format, args...));
  }

  // A line that says why the shim failed: logged, and echoed.
  void fail(std::string_view message);
  template <class... A>
  void failf(std::string_view format, const A&... args) {
    fail(text::sprintf(format, args...));
  }

  bool toFile() const { return owned_; }
  // The private folder the log file is in; empty when the lines go to the
  // fallback stream.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  static void writeLine(int fd, std::string_view text);

  int fd_;
  bool owned_;
  int echoFd_;
  std::filesystem::path folder_;
};

// The log folder is the program's folder in the cache, or "Tromvale" in the
// temporary folder when there is no cache folder. It is used only when it is
// a folder of this user's closed to others (a shared temporary folder could
// hold someone else's folder or link under that name), and the file is never
// opened through a link; otherwise the lines go to `fallback_fd` (standard
// error).
std::unique_ptr<Logger> newLogger(const platform::FolderEnvironment& env, int fallback_fd);

}  // namespace tv::shim
