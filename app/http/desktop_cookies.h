#pragma once
// The trusted-device cookie jar of the shared HTTP clients, persisted in the
// operating system's credential store (never in a file).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/authcookies/jar.h"
#include "internal/net/http.h"
#include "platform/system/credential_store.h"

namespace tv::app {

// The credential-store service of the program's session and device entries.
inline constexpr std::string_view kCredentialService = "TromvaleMeetings";

// authcookies::Store over the credential store: an absent entry reads as
// empty and deletes as success; every other failure is passed on.
class trustedDeviceKeyring final : public authcookies::Store {
 public:
  explicit trustedDeviceKeyring(std::shared_ptr<platform::CredentialStore> store);
  LoadResult Load(std::string_view key) override;
  Error Save(std::string_view key, std::string_view text) override;
  Error Delete(std::string_view key) override;

 private:
  std::shared_ptr<platform::CredentialStore> store_;
};

// The jar as the HTTP client consults it on every request and response.
class DesktopCookieJar final : public net::CookieJar {
 public:
  explicit DesktopCookieJar(std::unique_ptr<authcookies::Jar> jar) : jar_(std::move(jar)) {}
  std::string cookies_for(const std::string& url) override { return jar_->cookies_for(url); }
  void store(const std::string& url, const std::vector<std::string>& set_cookie) override {
    jar_->store(url, set_cookie);
  }
  authcookies::Jar& jar() { return *jar_; }

 private:
  std::unique_ptr<authcookies::Jar> jar_;
};

// The jar for the account service at `auth_base_url`, persisted through `store`.
Error newTrustedDeviceJar(std::string_view auth_base_url, std::shared_ptr<authcookies::Store> store,
                          std::shared_ptr<DesktopCookieJar>& out, authcookies::Jar::NowFunc now = {});

}  // namespace tv::app
