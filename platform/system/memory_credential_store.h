#pragma once
// An in-memory credential store for tests, with failure injection so callers
// can exercise what happens when persisting or reading fails.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/system/credential_store.h"

namespace tv::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Op { read, write, remove };

  CredentialRead read(std::string_view service, std::string_view key) override;
  Error write(std::string_view service, std::string_view key, std::string_view value) override;
  Error remove(std::string_view service, std::string_view key) override;

  // Every later call of `op` fails with `error` (an empty error clears it).
  void fail(Op op, Error error);
  // Only the next call of `op` fails.
  void fail_once(Op op, Error error);

  // Direct look at the contents, bypassing injected failures.
  std::optional<std::string> peek(std::string_view service, std::string_view key) const;
  std::size_t size() const;
  // How many calls of each operation were made (failed ones included).
  int calls(Op op) const;

 private:
  Error injected(Op op);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  struct Injection {
    Error error;
    bool once = false;
  };
  std::map<Op, Injection> failures_;
  std::map<Op, int> calls_;
};

}  // namespace tv::platform
