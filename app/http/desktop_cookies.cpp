/*
 * Backs the trusted-device cookie jar with the credential store. trustedDeviceKeyring maps the
 * jar's load, save and delete onto reads, writes and removals under the kCredentialService
 * service. newTrustedDeviceJar builds an authcookies::Jar for the account service and wraps it as
 * the HTTP client's cookie jar.
 */
#include "app/http/desktop_cookies.h"

namespace tv::app {

trustedDeviceKeyring::trustedDeviceKeyring(std::shared_ptr<platform::CredentialStore> store)
    : store_(std::move(store)) {}

authcookies::Store::LoadResult trustedDeviceKeyring::Load(std::string_view key) {
  platform::CredentialRead r = store_->read(kCredentialService, key);
  if (r.error.is(platform::credential_not_found())) return {"", Error()};
  if (r.error) return {"", r.error};
  return {std::move(r.value), Error()};
}

Error trustedDeviceKeyring::Save(std::string_view key, std::string_view text) {
  return store_->write(kCredentialService, key, text);
}

Error trustedDeviceKeyring::Delete(std::string_view key) {
  Error err = store_->remove(kCredentialService, key);
  if (err.is(platform::credential_not_found())) return Error();
  return err;
}

Error newTrustedDeviceJar(std::string_view auth_base_url, std::shared_ptr<authcookies::Store> store,
                          std::shared_ptr<DesktopCookieJar>& out, authcookies::Jar::NowFunc now) {
  std::unique_ptr<authcookies::Jar> jar;
  // On failure `out` is left as it was, and the jar's ownership passes to the wrapper only on
  // success.
  if (Error err = authcookies::Jar::New(auth_base_url, std::move(store), jar, std::move(now))) return err;
  out = std::make_shared<DesktopCookieJar>(std::move(jar));
  return Error();
}

}  // namespace tv::app
