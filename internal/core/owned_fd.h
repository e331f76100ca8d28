#pragma once
// A file descriptor closed when its owner goes out of scope.
#include <unistd.h>

namespace tv {

struct OwnedFd {
  int fd = -1;

  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace tv
