#pragma once
// The operating system's credential store: small secret values kept per user,
// each found by a service name and a key. Values may be secrets; nothing here
// ever writes one to a log or into an error text.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv::platform {

// Returned (compare with Error::is) by read and remove when no entry exists.
const Error& credential_not_found();

// The limits every implementation keeps, so that a value that could not be
// stored on one platform is refused on all of them.
inline constexpr std::size_t kMaxCredentialValueBytes = 2560;
// "service:key" must be shorter than this.
inline constexpr std::size_t kMaxCredentialTargetChars = 512;

struct CredentialRead {
  std::string value;
  Error error;  // credential_not_found() when absent
};

// Implementations are safe to call from any thread. They may block (the
// Secret Service can wait for the user to unlock a keyring): never call them
// on the UI thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(std::string_view service, std::string_view key) = 0;
  virtual Error write(std::string_view service, std::string_view key, std::string_view value) = 0;
  // credential_not_found() when there was nothing to delete.
  virtual Error remove(std::string_view service, std::string_view key) = 0;
};

// The checks shared by every implementation; an empty error when the entry
// may be stored.
Error check_credential_name(std::string_view service, std::string_view key);
Error check_credential_value(std::string_view value);

// The Secret Service (GNOME Keyring, KWallet and others) through libsecret.
// Entries are stored in the default collection under a schema of this
// program with the attributes "service" and "key".
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace tv::platform
