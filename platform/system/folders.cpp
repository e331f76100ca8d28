/*
 * Works out the per-user XDG folders from a FolderEnvironment, makes folders private and writes
 * files by whole replacement. user_folders only computes paths; prepare_web_engine_folders checks
 * a program name, takes the data and cache homes from user_folders and passes both program folders
 * through ensure_private_dir with links followed. write_private_file opens the folder once without
 * following a link and does every later step relative to that descriptor.
 */
#include "platform/system/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "internal/core/os_error.h"

namespace tv::platform {

namespace fs = std::filesystem;

FolderEnvironment FolderEnvironment::process() {
  FolderEnvironment env;
  env.get = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a NUL-terminated name, hence the copy into a std::string.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  env.home_from_passwd = []() -> std::optional<std::string> {
    // sysconf returns -1 when no limit is known, and 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A failed lookup, no entry, or a home that is not absolute all count as no home.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || result->pw_dir[0] != '/') {
      return std::nullopt;
    }
    return std::string(result->pw_dir);
  };
  env.uid = geteuid();
  return env;
}

namespace {

// An XDG variable counts only when it is set to an absolute path.
std::optional<fs::path> absolute_var(const FolderEnvironment& env, std::string_view name) {
  if (!env.get) return std::nullopt;
  auto v = env.get(name);
  // Unset, empty and relative values are all treated as unset, so "rel/cache" falls back to the
  // home.
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

}  // namespace

FoldersResult user_folders(const FolderEnvironment& env) {
  FoldersResult r;
  std::optional<fs::path> home = absolute_var(env, "HOME");
  // HOME wins; the password database is asked only when HOME is unusable.
  if (!home && env.home_from_passwd) {
    if (auto h = env.home_from_passwd()) home = fs::path(*h);
  }
  auto under_home = [&](std::string_view var, const char* fallback) -> fs::path {
    if (auto p = absolute_var(env, var)) return *p;
    if (home) return *home / fallback;
    // Only the first missing folder is reported; the empty path returned lets the caller leave
    // that folder unset.
    if (!r.error) r.error = Error("user folders: no home folder for " + std::string(var));
    return {};
  };
  fs::path cache_home = under_home("XDG_CACHE_HOME", ".cache");
  fs::path config_home = under_home("XDG_CONFIG_HOME", ".config");
  fs::path data_home = under_home("XDG_DATA_HOME", ".local/share");
  if (!cache_home.empty()) r.folders.cache = cache_home / kFolderName;
  if (!config_home.empty()) r.folders.config = config_home / kFolderName;
  // The data home is kept without kFolderName because it is shared with other programs.
  r.folders.data = data_home;
  if (auto rt = absolute_var(env, "XDG_RUNTIME_DIR")) {
    r.folders.runtime = *rt / kFolderName;
  } else {
    fs::path tmp = absolute_var(env, "TMPDIR").value_or(fs::path("/tmp"));
    // The uid keeps users of one temporary folder apart: uid 1234 with no TMPDIR gives
    // /tmp/<kFolderName>-1234.
    r.folders.runtime = tmp / (std::string(kFolderName) + "-" + std::to_string(env.uid));
  }
  return r;
}

Error ensure_private_dir(const fs::path& dir, FolderLink link) {
  if (dir.empty() || !dir.is_absolute()) return Error("private folder: not an absolute path");
  // Create missing parents one by one with 0700, as the XDG rules ask for
  // folders a program creates on the user's behalf.
  fs::path cur;
  // Iterating an absolute path starts with "/", whose mkdir fails with EEXIST like every existing
  // part; the umask can only narrow the 0700 asked for.
  for (const auto& part : dir) {
    cur /= part;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error("private folder: create " + cur.string() + ": " + std::strerror(errno));
    }
  }
  struct stat st{};
  // lstat, so a link in the folder's place is seen as a link and not as what it reaches.
  if (lstat(dir.c_str(), &st) != 0) {
    return Error("private folder: " + dir.string() + ": " + std::strerror(errno));
  }
  // How the refusals below name the folder: a link is named as one, with
  // where it leads.
  std::string subject = dir.string();
  if (S_ISLNK(st.st_mode)) {
    // Only with follow is the target stat'ed, overwriting st so the checks below apply to the
    // target; errno is saved at once because the path calls below may change it.
    const int reached = link == FolderLink::follow ? stat(dir.c_str(), &st) : 0;
    const int stat_errno = errno;
    // Named as the link leads, resolved as far as the target exists.
    std::error_code ec;
    fs::path target = fs::read_symlink(dir, ec);
    // A relative target is read from the link's own folder: "../elsewhere" in base/data gives
    // base/data/../elsewhere, which weakly_canonical turns into base/elsewhere.
    if (target.is_relative()) target = dir.parent_path() / target;
    // When resolving fails, the target is named as the link holds it.
    if (fs::path resolved = fs::weakly_canonical(target, ec); !ec) target = resolved;
    subject += " is a link to " + target.string();
    if (link == FolderLink::refuse) return Error("private folder: " + subject + ", not a folder");
    subject += ", which";
    if (reached != 0 && stat_errno == ENOENT) return Error("private folder: " + subject + " does not exist");
    if (reached != 0) return Error("private folder: " + subject + " cannot be reached: " + std::strerror(stat_errno));
  }
  if (!S_ISDIR(st.st_mode)) return Error("private folder: " + subject + " is not a directory");
  if (st.st_uid != geteuid()) return Error("private folder: " + subject + " belongs to another user");
  // chmod goes through a followed link, so the target is what gets narrowed; a folder already
  // closed to group and others is left untouched.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return Error("private folder: restrict " + dir.string() + ": " + std::strerror(errno));
  }
  return Error();
}

WebEngineFolders prepare_web_engine_folders(const FolderEnvironment& env, std::string_view program) {
  WebEngineFolders r;
  // An empty name would make the shared data home itself private.
  if (program.empty() || program == "." || program == ".." || program.find('/') != std::string_view::npos) {
    r.refused = Error("web engine folders: not a program name: " + std::string(program));
    return r;
  }
  const FoldersResult found = user_folders(env);
  if (found.error) {
    r.refused = found.error;
    return r;
  }
  // The program's own cache folder sits in the cache home, beside the engine's.
  r.data = found.folders.data / program;
  // folders.cache is <cache home>/kFolderName, so its parent is the cache home itself.
  r.cache = found.folders.cache.parent_path() / program;
  // Both folders go through ensure_private_dir even after a failure, so the other one is still
  // made private; refused keeps the first error.
  for (const fs::path& dir : {r.data, r.cache}) {
    Error err = ensure_private_dir(dir, FolderLink::follow);
    if (!r.refused) r.refused = err;
  }
  return r;
}

namespace {

// Closes the descriptor it holds when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Error write_private_file(const fs::path& file, std::string_view bytes, mode_t mode) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return path_errno("create", file.string(), EINVAL);
  }
  // O_NOFOLLOW refuses a folder that is itself a link, and every later call works relative to this
  // one descriptor.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) return path_errno("open folder", folder.string(), errno);

  std::random_device random;
  std::string temp;
  Fd out;
  // O_EXCL never reuses an existing file or link; a name clash retries with a fresh random name up
  // to 16 times, while any other error stops at once.
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    temp = "." + name + "." + std::to_string(random()) + ".tmp";
    out.fd = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0 && errno != EEXIST) break;
  }
  if (out.fd < 0) return path_errno("create", (folder / temp).string(), errno);

  Error err = write_all(out.fd, bytes, file.string());
  // fchmod sets the exact mode whatever umask the file was created under.
  if (!err && ::fchmod(out.fd, mode) != 0) err = path_errno("write", file.string(), errno);
  // Syncing before the rename puts the new contents on disk before they replace the old file.
  if (!err && ::fsync(out.fd) != 0) err = path_errno("sync", file.string(), errno);
  // A rename within one folder replaces the name in one step, and a link under that name is
  // replaced, not followed.
  if (!err && ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
    err = path_errno("replace", file.string(), errno);
  }
  // Any failure after creation removes the temporary, leaving file as it was.
  if (err) ::unlinkat(dir.fd, temp.c_str(), 0);
  return err;
}

}  // namespace tv::platform
