/*
 * Keeps string settings in one text file behind the KeyValueStore interface, plus an in-memory
 * store for tests. Each file read loads and parses the whole file under an in-process mutex. Write
 * and remove go through update, which takes that mutex and then an exclusive flock on a sibling
 * ".lock" file. Under that lock, update reloads the file, applies the change and saves the whole
 * map back, so a key written by another process since the last load is kept. Keys and values are
 * escaped so that a tab and a newline can delimit them on disk.
 */
#include "platform/system/key_value_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/folders.h"

namespace tv::platform {

// Built once on first call and returned by reference each time, so every caller gets the same
// Error object.
const Error& key_not_found() {
  static const Error e("key not found");
  return e;
}

namespace {

namespace fs = std::filesystem;

// Doubles each backslash and turns tab, newline and carriage return into two-character sequences,
// so escaped text never holds a raw tab or newline. For example, "a<TAB>b" becomes "a\tb". Every
// other byte, including non-ASCII bytes, passes unchanged.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Inverse of escape. Returns false on a trailing lone backslash or a backslash followed by
// anything other than a backslash, t, n or r; load treats that as a damaged line, and out may then
// hold partial text.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

// Reads errno when called, so it must come straight after the failing system call.
Error sys_error(const std::string& what) { return Error("settings store: " + what + ": " + std::strerror(errno)); }

using Entries = std::map<std::string, std::string, std::less<>>;

// Rereads the file on every call instead of caching it, so changes made by other processes are
// seen.
class FileKeyValueStore final : public KeyValueStore {
 public:
  explicit FileKeyValueStore(fs::path file) : file_(std::move(file)) {}

  // Takes only the in-process mutex, not the ".lock" file. A missing file loads as empty and so
  // yields key_not_found.
  KeyValueRead read(std::string_view key) override {
    std::lock_guard lock(mu_);
    Entries entries;
    if (Error e = load(entries)) return {{}, e};
    auto it = entries.find(key);
    if (it == entries.end()) return {{}, key_not_found()};
    return {it->second, Error()};
  }

  Error write(std::string_view key, std::string_view value) override {
    // Refused because load skips any line whose key is empty, so such an entry would vanish on the
    // next load.
    if (key.empty()) return Error("settings store: empty key");
    return update([&](Entries& entries) -> Error {
      entries[std::string(key)] = std::string(value);
      return Error();
    });
  }

  Error remove(std::string_view key) override {
    return update([&](Entries& entries) -> Error {
      auto it = entries.find(key);
      if (it == entries.end()) return key_not_found();
      entries.erase(it);
      return Error();
    });
  }

 private:
  template <typename Fn>
  Error update(Fn&& change) {
    std::lock_guard lock(mu_);
    // Checked before any folder or lock file is created.
    if (file_.empty() || !file_.is_absolute()) return Error("settings store: not an absolute path");
    if (Error e = ensure_private_dir(file_.parent_path())) return e;
    // Serialise read-modify-write with other processes of this user.
    fs::path lock_path = file_;
    lock_path += ".lock";
    // The lock sits on a separate file, so replacing the settings file does not release it;
    // O_NOFOLLOW refuses a symlinked lock file.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return sys_error("open lock");
    Error result;
    // Blocks until other holders let go. The lock is released by the close below, which is reached
    // on every path after a successful open.
    if (flock(lock_fd, LOCK_EX) != 0) {
      result = sys_error("lock");
    } else {
      Entries entries;
      // Load, change and save all run under the lock, so the change applies to the latest
      // contents. The first error stops the chain, and nothing is saved after a failed load or
      // change.
      result = load(entries);
      if (!result) result = change(entries);
      if (!result) result = save(entries);
    }
    ::close(lock_fd);
    return result;
  }

  // A missing file counts as an empty store, not an error.
  Error load(Entries& entries) {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return Error();
      return sys_error("open");
    }
    struct stat st{};
    // Type and size are checked on the open descriptor, so they describe the file that is actually
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Error("settings store: not a regular file");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxKeyValueFileBytes) {
      ::close(fd);
      return Error("settings store: file too large");
    }
    std::string text;
    char buf[8192];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return sys_error("read");
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Checked again while reading, because the file can grow after fstat.
      if (text.size() > kMaxKeyValueFileBytes) {
        ::close(fd);
        return Error("settings store: file too large");
      }
    }
    ::close(fd);
    // Each line is split at its first tab, which is safe because escaped keys hold no raw tab. A
    // final line without a newline is still parsed.
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      pos = end + 1;
      std::size_t tab = line.find('\t');
      std::string key, value;
      if (tab == std::string_view::npos || !unescape(line.substr(0, tab), key) || key.empty() ||
          !unescape(line.substr(tab + 1), value)) {
        continue;  // damaged line: skip it, keep the rest
      }
      // If a key appears twice, the later line wins.
      entries[std::move(key)] = std::move(value);
    }
    return Error();
  }

  // Lines are written in map order, sorted by key, so each save may reorder the file. Oversized
  // text is refused before the file is touched.
  Error save(const Entries& entries) {
    std::string text;
    for (const auto& [k, v] : entries) text += escape(k) + "\t" + escape(v) + "\n";
    if (text.size() > kMaxKeyValueFileBytes) return Error("settings store: file too large");
    Error e = write_private_file(file_, text);
    if (e) return Error("settings store: " + e.message());
    return Error();
  }

  fs::path file_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<KeyValueStore> make_file_key_value_store(std::filesystem::path file) {
  return std::make_unique<FileKeyValueStore>(std::move(file));
}

KeyValueRead MemoryKeyValueStore::read(std::string_view key) {
  std::lock_guard lock(mu_);
  // Checked before the lookup, so an injected failure wins even for a key that is present.
  if (auto it = failures_.find(Op::read); it != failures_.end()) return {{}, it->second};
  auto it = entries_.find(key);
  if (it == entries_.end()) return {{}, key_not_found()};
  return {it->second, Error()};
}

Error MemoryKeyValueStore::write(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  // Takes precedence over the empty-key check below.
  if (auto it = failures_.find(Op::write); it != failures_.end()) return it->second;
  if (key.empty()) return Error("settings store: empty key");
  entries_[std::string(key)] = std::string(value);
  return Error();
}

Error MemoryKeyValueStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = failures_.find(Op::remove); it != failures_.end()) return it->second;
  auto it = entries_.find(key);
  if (it == entries_.end()) return key_not_found();
  entries_.erase(it);
  return Error();
}

// Uses Error's boolean test: a set error replaces any earlier one for op.
void MemoryKeyValueStore::fail(Op op, Error error) {
  std::lock_guard lock(mu_);
  if (error) {
    failures_[op] = std::move(error);
  } else {
    failures_.erase(op);
  }
}

// Returns a copy using the default comparator; later writes do not change it.
std::map<std::string, std::string> MemoryKeyValueStore::contents() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace tv::platform
