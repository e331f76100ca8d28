// Credential store over libsecret. Every call is a synchronous D-Bus round
// trip to the Secret Service and can wait for the user to unlock a keyring,
// so it refuses to run on a thread that is running the default GLib main
// context (the GTK UI thread): the window would freeze while it waits.
#include <libsecret/secret.h>

#include <string>

#include "platform/system/credential_store.h"

namespace tv::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tromvale.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The GError's text names the D-Bus failure; it never holds the value.
Error from_gerror(const char* what, GError* err) {
  std::string text = std::string("credential store: ") + what;
  if (err != nullptr) {
    text += ": ";
    text += err->message;
    g_error_free(err);
  }
  return Error(text);
}

Error refuse_ui_thread() {
  if (g_main_context_is_owner(g_main_context_default())) {
    return Error("credential store: called on the UI thread");
  }
  return Error();
}

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialRead read(std::string_view service, std::string_view key) override {
    if (Error e = refuse_ui_thread()) return {{}, e};
    if (Error e = check_credential_name(service, key)) return {{}, e};
    std::string s(service), k(key);
    GError* err = nullptr;
    SecretValue* v = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", s.c_str(),
                                                        "key", k.c_str(), nullptr);
    if (err != nullptr) return {{}, from_gerror("read", err)};
    if (v == nullptr) return {{}, credential_not_found()};
    gsize len = 0;
    const gchar* data = secret_value_get(v, &len);
    CredentialRead r{std::string(data, len), Error()};
    secret_value_unref(v);
    return r;
  }

  Error write(std::string_view service, std::string_view key, std::string_view value) override {
    if (Error e = refuse_ui_thread()) return e;
    if (Error e = check_credential_name(service, key)) return e;
    if (Error e = check_credential_value(value)) return e;
    std::string s(service), k(key);
    std::string label = "Tromvale " + s + ":" + k;
    SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* err = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v,
                                                    nullptr, &err, "service", s.c_str(), "key", k.c_str(),
                                                    nullptr);
    secret_value_unref(v);
    if (!ok) return from_gerror("write", err);
    return Error();
  }

  Error remove(std::string_view service, std::string_view key) override {
    if (Error e = refuse_ui_thread()) return e;
    if (Error e = check_credential_name(service, key)) return e;
    std::string s(service), k(key);
    GError* err = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &err, "service", s.c_str(), "key", k.c_str(), nullptr);
    if (err != nullptr) return from_gerror("delete", err);
    if (!removed) return credential_not_found();
    return Error();
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace tv::platform
