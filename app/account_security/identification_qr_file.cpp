#include "app/account_security/identification_qr_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/text/text.h"

namespace tv::app {
namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

Error systemError(std::string_view op, const std::string& path, int code) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(code));
}

}  // namespace

std::string identificationQRFileName(bool dark, const auth::User& user) {
  std::string stem(text::trim(user.Verevir));
  if (stem.empty() && (!blank(user.FirstName) || !blank(user.LastName))) {
    stem = std::string(text::trim(user.FirstName + "-" + user.LastName));
  }
  if (stem.empty()) stem = "tromvale";
  for (char& c : stem) {
    if (c == ' ') c = '-';
  }
  return text::to_lower(stem) + "-tromtag-" + (dark ? "dark" : "light") + ".png";
}

std::string qrImagePath(std::string_view chosen, bool& appended) {
  std::string path(text::trim(chosen));
  const std::string lower = text::to_lower(path);
  appended = !(lower.size() > 3 && lower.ends_with(".png"));
  if (appended) path += ".png";
  return path;
}

Error writeQRImageFile(const std::string& path, std::string_view bytes) {
  // Only a regular file is written. Without O_NONBLOCK, opening a FIFO for
  // writing waits for a reader that may never come; the check after the
  // open refuses a FIFO or device that took the name in the meantime.
  const Error notAFile("open " + path + ": not a regular file");
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notAFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notAFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return systemError("write", path, code);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return systemError("close", path, errno);
  return {};
}

}  // namespace tv::app
