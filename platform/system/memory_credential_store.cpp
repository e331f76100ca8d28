/*
 * Keeps credentials in a map keyed by the (service, key) pair behind one mutex, and lets a test
 * make read, write or remove fail on demand. Each of those three operations first counts the call
 * and consults the injected failure for its Op through injected(), so an injected error wins over
 * name and value checks and over the lookup. peek and size read the map without counting or
 * failing.
 */
#include "platform/system/memory_credential_store.h"

namespace tv::platform {

// Counts the call before looking for a failure, so calls() includes failed calls. A once-only
// failure is erased when it fires: after fail_once(Op::write, e), the first write returns e and
// the next one goes ahead.
Error MemoryCredentialStore::injected(Op op) {
  ++calls_[op];
  auto it = failures_.find(op);
  if (it == failures_.end()) return Error();
  Error e = it->second.error;
  if (it->second.once) failures_.erase(it);
  return e;
}

CredentialRead MemoryCredentialStore::read(std::string_view service, std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error e = injected(Op::read)) return {{}, e};
  auto it = entries_.find({std::string(service), std::string(key)});
  if (it == entries_.end()) return {{}, credential_not_found()};
  return {it->second, Error()};
}

Error MemoryCredentialStore::write(std::string_view service, std::string_view key,
                                   std::string_view value) {
  std::lock_guard lock(mu_);
  if (Error e = injected(Op::write)) return e;
  if (Error e = check_credential_name(service, key)) return e;
  if (Error e = check_credential_value(value)) return e;
  entries_[{std::string(service), std::string(key)}] = std::string(value);
  return Error();
}

Error MemoryCredentialStore::remove(std::string_view service, std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error e = injected(Op::remove)) return e;
  // erase returns how many entries it removed, so zero means the pair was not stored.
  if (entries_.erase({std::string(service), std::string(key)}) == 0) return credential_not_found();
  return Error();
}

void MemoryCredentialStore::fail(Op op, Error error) {
  std::lock_guard lock(mu_);
  // An empty Error clears whatever injection, standing or once-only, is set for op.
  if (!error) {
    failures_.erase(op);
  } else {
    failures_[op] = {std::move(error), false};
  }
}

void MemoryCredentialStore::fail_once(Op op, Error error) {
  std::lock_guard lock(mu_);
  failures_[op] = {std::move(error), true};
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view service,
                                                       std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({std::string(service), std::string(key)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

int MemoryCredentialStore::calls(Op op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace tv::platform
