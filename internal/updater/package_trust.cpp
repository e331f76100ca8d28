/*
 * Decides whether a package path may be handed on. It resolves links on both sides, checks that
 * the file lies inside the root, then checks the resolved file's type, owner and mode.
 */
#include "internal/updater/package_trust.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/core/os_error.h"
#include "internal/text/format.h"

namespace tv::updater {

namespace fs = std::filesystem;

namespace {

// The path with every symbolic link resolved, or an error.
Error resolve(const fs::path& path, fs::path* out) {
  std::error_code ec;
  *out = fs::canonical(path, ec);
  if (ec) return path_errno("realpath", path.string(), ec.value());
  return Error();
}

}  // namespace

Error checkPackageTrusted(const fs::path& package, const fs::path& updatesRoot, unsigned euid, fs::path* resolved) {
  const Error outside("package path is outside trusted cache root");
  fs::path root;
  // A root that cannot be resolved gets the same "outside" answer as a package stored elsewhere.
  if (resolve(updatesRoot, &root)) return outside;  // nothing lies inside a missing folder
  fs::path file;
  if (Error err = resolve(package, &file)) return text::errorf("package file is not accessible: %w", err);
  // The trailing slash rejects the root itself and its siblings. With root /c/updates,
  // /c/updates2/p.deb fails the prefix test.
  const std::string prefix = root.string() + "/";
  if (file.string().compare(0, prefix.size(), prefix) != 0) return outside;

  struct stat st{};
  // lstat runs on the resolved path, so the checks apply to the real file.
  if (::lstat(file.c_str(), &st) != 0) {
    return text::errorf("package file is not accessible: %w", path_errno("lstat", file.string(), errno));
  }
  if (!S_ISREG(st.st_mode)) return Error("package is not a regular file");
  if (st.st_uid != euid) return Error("package belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error("package is writable by group or others");
  *resolved = file;
  return Error();
}

}  // namespace tv::updater
