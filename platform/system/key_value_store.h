#pragma once
// A small persistent key-value store for settings the program keeps for
// itself across runs (where Windows would use the user's registry, for
// example the notification activator's identifier).
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv::platform {

// Returned (compare with Error::is) by read and remove when the key is absent.
const Error& key_not_found();

struct KeyValueRead {
  std::string value;
  Error error;  // key_not_found() when absent
};

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual KeyValueRead read(std::string_view key) = 0;
  virtual Error write(std::string_view key, std::string_view value) = 0;
  virtual Error remove(std::string_view key) = 0;
};

// Largest file the file store reads or writes.
inline constexpr std::size_t kMaxKeyValueFileBytes = 1 << 20;

// One text file, mode 0600, in a folder of the user's own (0700), e.g.
// <config folder>/settings. Each line holds an escaped key, a tab and the
// escaped value. Writes replace the file atomically and are serialised
// across processes by an advisory lock on "<file>.lock"; a line that cannot
// be read is skipped.
std::unique_ptr<KeyValueStore> make_file_key_value_store(std::filesystem::path file);

// In-memory double with failure injection.
class MemoryKeyValueStore final : public KeyValueStore {
 public:
  enum class Op { read, write, remove };
  KeyValueRead read(std::string_view key) override;
  Error write(std::string_view key, std::string_view value) override;
  Error remove(std::string_view key) override;
  // Every later call of `op` fails with `error` (an empty error clears it).
  void fail(Op op, Error error);
  std::map<std::string, std::string> contents() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<Op, Error> failures_;
};

}  // namespace tv::platform
