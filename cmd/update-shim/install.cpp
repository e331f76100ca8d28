#include "cmd/update-shim/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/update-shim/root_step.h"
#include "internal/core/file_path.h"
#include "internal/core/owned_fd.h"
#include "internal/core/os_error.h"
#include "internal/encoding/crypto.h"
#include "internal/text/format.h"
#include "internal/updater/signed_package.h"

namespace tv::shim {

namespace {

// How many lines of the step as root (and of pkexec) reach the log.
constexpr std::size_t kReportedLines = 40;

// Opens the package (never through a link, never a FIFO or device) and
// checks its size and digest against the signed ones; the file is left at
// its start for the step as root to read.
Error openSignedPackage(const std::string& path, const updater::SignedPackage& signedPackage, OwnedFd* file) {
  file->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file->fd < 0) return path_errno("open", path, errno);
  struct stat st{};
  if (::fstat(file->fd, &st) != 0) return path_errno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return text::errorf("%s is not a regular file", path);
  if (st.st_size != signedPackage.size) {
    return text::errorf("the package has %d bytes, the manifest names %d", static_cast<std::int64_t>(st.st_size),
                        signedPackage.size);
  }
  encoding::Sha256 hasher;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path_errno("read", path, errno);
    if (n == 0) break;
    hasher.update(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  if (encoding::hex_encode(hasher.finish()) != signedPackage.sha256) {
    return Error("the package is not the one the update manifest names");
  }
  if (::lseek(file->fd, 0, SEEK_SET) != 0) return path_errno("seek", path, errno);
  return {};
}

}  // namespace

Error applyLinuxUpdate(const Options& options, const InstallEnvironment& env, const UpdateTrust& trust, Logger& log) {
  if (lower_extension(options.packagePath) != kPackageExtension) return Error("linux package must be .deb");
  std::string manifest;
  if (Error err = updater::readKeptManifest(updater::keptManifestPath(options.packagePath), &manifest)) return err;
  updater::SignedPackage signedPackage;
  if (Error err = updater::signedDebianPackage(manifest, trust.keys, encoding::kZeroTime, trust.platformKey,
                                               &signedPackage)) {
    return text::errorf("update manifest: %w", err);
  }
  OwnedFd package;  // open until the install ends
  if (Error err = openSignedPackage(options.packagePath, signedPackage, &package)) {
    return text::errorf("check package: %w", err);
  }
  std::vector<std::string> argv = rootStepCommand(env.self);
  if (env.needsAuthorization) {
    if (::access(env.authorizer.c_str(), X_OK) != 0) {
      return text::errorf("authorization program %s is missing", env.authorizer);
    }
    argv.insert(argv.begin(), env.authorizer);
  }
  log.line("running linux installer silently");
  RunOptions input;
  input.input = rootStepInput(manifest);
  input.inputFile = package.fd;
  CapturedRun r = env.rootStep(argv, input);
  for (const std::string& line : lastLines(r.errors, kReportedLines)) log.printf("installer: %s", line);
  if (r.error) return r.error;
  if (r.status == 126) return Error("installer exited with status 126 (authorization dismissed)");
  if (r.status == 127) return Error("installer exited with status 127 (not authorized or no authorization agent)");
  if (r.status != 0) return text::errorf("installer exited with status %d", r.status);
  return Error();
}

Error restartApp(const std::string& appPath, const platform::CommandRunner& starter, Logger& log) {
  log.printf("restarting app: %s", appPath);
  return starter({appPath}).error;
}

}  // namespace tv::shim
