/*
 * Checks the shim's command-line options in order, cheapest first, and on success rewrites both
 * paths to the forms that were checked.
 */
#include "cmd/update-shim/validate.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/core/file_path.h"
#include "internal/core/os_error.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/package_trust.h"

namespace tv::shim {

namespace fs = std::filesystem;

namespace {

// Reports only whether stat succeeds on the path, following links; the stat data itself is
// discarded.
Error statError(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return Error();
  return path_errno("stat", path.string(), errno);
}

}  // namespace

Error ensurePackageLooksTrusted(const fs::path& package, const Identity& identity, fs::path* resolved) {
  platform::FoldersResult folders = platform::user_folders(identity.folders);
  if (folders.error) return text::errorf("resolve user cache dir: %w", folders.error);
  // The trusted root is the updates folder under the user's cache folder, and the package must
  // belong to identity.euid.
  return updater::checkPackageTrusted(package, folders.folders.cache / "updates", identity.euid, resolved);
}

Error validateInputs(Options& options, const Identity& identity) {
  // Blank paths are rejected before cleaning, so values made only of whitespace never reach
  // clean_absolute_path.
  if (options.pid <= 0) return Error("pid must be greater than zero");
  if (text::trim(options.packagePath).empty()) return Error("--package is required");
  if (text::trim(options.appPath).empty()) return Error("--app is required");
  PathResult package = clean_absolute_path(options.packagePath);
  if (package.error) return text::errorf("resolve package path: %w", package.error);
  PathResult app = clean_absolute_path(options.appPath);
  if (app.error) return text::errorf("resolve app path: %w", app.error);
  if (Error err = statError(package.path)) return text::errorf("package file is not accessible: %w", err);
  if (Error err = statError(app.path)) return text::errorf("app file is not accessible: %w", err);
  fs::path checked;
  if (Error err = ensurePackageLooksTrusted(package.path, identity, &checked)) return err;
  // Options change only here, after every check has passed; for example, a link in.deb that points
  // into the updates folder becomes the file it names.
  options.packagePath = checked.string();
  options.appPath = app.path.string();
  return Error();
}

}  // namespace tv::shim
