/*
 * Writes the shim's timestamped log lines to a file in a private per-user folder, or to a fallback
 * stream when that folder or file cannot be used. newLogger picks the folder and opens the file,
 * line formats each message, fail also echoes it, and writeLine does the writing.
 */
#include "cmd/update-shim/shim_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

namespace tv::shim {

namespace fs = std::filesystem;

Logger::~Logger() {
  if (owned_) ::close(fd_);
}

void Logger::line(std::string_view message) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[96];
  // The tm struct counts years from 1900 and months from 0, hence the +1900 and +1.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_usec));
  std::string text = "update-shim ";
  text += stamp;
  text += message;
  text += '\n';
  writeLine(fd_, text);
}

void Logger::fail(std::string_view message) {
  line(message);
  // The fallback logger is built with the same fd for both streams, so there a failure is written
  // once, not twice.
  if (echoFd_ >= 0 && echoFd_ != fd_) writeLine(echoFd_, "update-shim: " + std::string(message) + "\n");
}

void Logger::writeLine(int fd, std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    // Stops on an error or a zero-length write and drops the rest of the line.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::unique_ptr<Logger> newLogger(const platform::FolderEnvironment& env, int fallback_fd) {
  platform::FoldersResult folders = platform::user_folders(env);
  fs::path dir = folders.folders.cache;
  if (folders.error || dir.empty()) {
    std::optional<std::string> tmp = env.get ? env.get("TMPDIR") : std::nullopt;
    // Only a non-empty absolute TMPDIR is used; an empty or relative one gives /tmp.
    fs::path base = tmp && !tmp->empty() && (*tmp)[0] == '/' ? fs::path(*tmp) : fs::path("/tmp");
    dir = base / platform::kFolderName;
  }
  if (!platform::ensure_private_dir(dir)) {
    fs::path file = dir / kLogFileName;
    // O_NOFOLLOW makes the open fail on a log file that is a link, which sends the lines to the
    // fallback stream instead.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::make_unique<Logger>(fd, true, fallback_fd, dir);
  }
  return std::make_unique<Logger>(fallback_fd, false, fallback_fd);
}

}  // namespace tv::shim
