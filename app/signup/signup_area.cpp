#include "app/signup/signup_area.h"

#include <memory>
#include <string>

#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/signup_link.h"
#include "internal/text/log.h"

namespace tv::app {

// The account client's error is logged as it is: a fixed text for a reply
// that refuses or cannot be read and for a sign-up that got no reply, and
// the transport's error for the code check and the code sent again when the
// account service cannot be reached, which names the method, the address
// without its query and why (the name lookup, the connection, TLS or a
// timeout). The form, the code and the sign-up token never reach the log.
rows::Outcome SignupArea::SignUp(const auth::SignUpRequest& request) {
  rows::Outcome out = auth::SignUp(services().context(), *api(), accountURL(), request);
  if (out.err) text::log_print(out.err.message());
  return out;
}

rows::Outcome SignupArea::VerifySignupEmail(std::string_view signupToken, std::string_view code) {
  rows::Outcome out = auth::VerifySignupEmail(services().context(), *api(), accountURL(), signupToken, code);
  if (out.err) text::log_print(out.err.message());
  return out;
}

rows::Outcome SignupArea::ResendSignupVerificationEmail(std::string_view signupToken) {
  rows::Outcome out = auth::ResendSignupVerificationEmail(services().context(), *api(), accountURL(), signupToken);
  if (out.err) text::log_print(out.err.message());
  return out;
}

rows::Outcome SignupArea::VerifySignupEmailLink(std::string_view uid, std::string_view token) {
  return auth::VerifySignupEmailLink(services().context(), *api(), accountURL(), uid, token);
}

rows::Outcome SignupArea::CheckSignupVereVir(std::string_view tag) {
  return auth::VereVirRequest(services().context(), *api(), accountURL(), false, tag, "", "");
}

rows::Outcome SignupArea::SuggestSignupVereVirs(std::string_view firstName, std::string_view lastName) {
  return auth::VereVirRequest(services().context(), *api(), accountURL(), true, "", firstName,
                              lastName);
}

rows::Outcome SignupArea::SuggestSignupVereVirsForTag(std::string_view tag) {
  return auth::VereVirRequest(services().context(), *api(), accountURL(), true, tag, "", "");
}

// A sign-up form that does not read is the wrong shape.
template <>
struct RecordCodec<auth::SignUpRequest> {
  static ArgRead read(const json::Value& v, auth::SignUpRequest& out) {
    return auth::DecodeSignUpRequest(v, out) ? ArgRead::wrongShape() : ArgRead::ok();
  }
};

namespace {

constexpr BoundOperation<SignupArea> kSignupOperations[] = {
    bind<&SignupArea::SignUp>("SignUp"),
    bind<&SignupArea::VerifySignupEmail>("VerifySignupEmail"),
    bind<&SignupArea::ResendSignupVerificationEmail>("ResendSignupVerificationEmail"),
    bind<&SignupArea::VerifySignupEmailLink>("VerifySignupEmailLink"),
    bind<&SignupArea::CheckSignupVereVir>("CheckSignupVereVir"),
    bind<&SignupArea::SuggestSignupVereVirs>("SuggestSignupVereVirs"),
    bind<&SignupArea::SuggestSignupVereVirsForTag>("SuggestSignupVereVirsForTag"),
};

}  // namespace

void SignupArea::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kSignupOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
