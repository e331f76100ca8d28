#include "app/signup/signup_area.h"

#include <memory>
#include <string>

#include "app/app.h"
#include "app/bound_ops.h"
#include "controllers/Auth/signup_link.h"
#include "internal/text/log.h"

namespace tv::app {

// Only the account client's fixed error texts are logged: the form, the
// code and the sign-up token never are.
auth::Response<auth::SignUpResponse> SignupArea::SignUp(const auth::SignUpRequest& request) {
  auto r = auth::SignUp(app_.context(), *app_.apiClient(), app_.authServiceURL() + "/v1/auth/signup", request);
  if (r.err) text::log_print(r.err.message());
  return std::move(*r.envelope);
}

std::optional<auth::Response<bool>> SignupArea::VerifySignupEmail(std::string_view signupToken,
                                                                  std::string_view code) {
  auto r = auth::VerifySignupEmail(app_.context(), *app_.apiClient(),
                                   app_.authServiceURL() + "/v1/signup/verify_email/", signupToken, code);
  if (r.err) text::log_print(r.err.message());
  return std::move(r.envelope);
}

std::optional<auth::Response<bool>> SignupArea::ResendSignupVerificationEmail(std::string_view signupToken) {
  auto r = auth::ResendSignupVerificationEmail(
      app_.context(), *app_.apiClient(), app_.authServiceURL() + "/v1/signup/resend_verification_email/", signupToken);
  if (r.err) text::log_print(r.err.message());
  return std::move(r.envelope);
}

auth::Response<bool> SignupArea::VerifySignupEmailLink(std::string_view uid, std::string_view token) {
  return auth::VerifySignupEmailLink(app_.context(), *app_.apiClient(), app_.authServiceURL(), uid, token);
}

auth::Response<auth::VereVirResult> SignupArea::CheckSignupVereVir(std::string_view tag) {
  return auth::VereVirRequest(app_.context(), *app_.apiClient(), app_.authServiceURL(), false, tag, "", "");
}

auth::Response<auth::VereVirResult> SignupArea::SuggestSignupVereVirs(std::string_view firstName,
                                                                      std::string_view lastName) {
  return auth::VereVirRequest(app_.context(), *app_.apiClient(), app_.authServiceURL(), true, "", firstName,
                              lastName);
}

auth::Response<auth::VereVirResult> SignupArea::SuggestSignupVereVirsForTag(std::string_view tag) {
  return auth::VereVirRequest(app_.context(), *app_.apiClient(), app_.authServiceURL(), true, tag, "", "");
}

namespace {

template <class T>
CallResult envelopeResult(const std::optional<auth::Response<T>>& env) {
  return env ? valueResult(env->to_json()) : nullResult();
}

constexpr BoundOperation<SignupArea> kSignupOperations[] = {
    {"SignUp",
     [](SignupArea& a, const CallArgs& args) {
       auto form = valueArg(args, 0);
       auth::SignUpRequest request;
       if (!form || auth::DecodeSignUpRequest(*form, request)) return badArgument(0);
       return valueResult(a.SignUp(request).to_json());
     }},
    {"VerifySignupEmail",
     [](SignupArea& a, const CallArgs& args) {
       std::string t[2];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return envelopeResult(a.VerifySignupEmail(t[0], t[1]));
     }},
    {"ResendSignupVerificationEmail",
     [](SignupArea& a, const CallArgs& args) {
       std::string t[1];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return envelopeResult(a.ResendSignupVerificationEmail(t[0]));
     }},
    {"VerifySignupEmailLink",
     [](SignupArea& a, const CallArgs& args) {
       std::string t[2];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return valueResult(a.VerifySignupEmailLink(t[0], t[1]).to_json());
     }},
    {"CheckSignupVereVir",
     [](SignupArea& a, const CallArgs& args) {
       std::string t[1];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return valueResult(a.CheckSignupVereVir(t[0]).to_json());
     }},
    {"SuggestSignupVereVirs",
     [](SignupArea& a, const CallArgs& args) {
       std::string t[2];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return valueResult(a.SuggestSignupVereVirs(t[0], t[1]).to_json());
     }},
    {"SuggestSignupVereVirsForTag",
     [](SignupArea& a, const CallArgs& args) {
       std::string t[1];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return valueResult(a.SuggestSignupVereVirsForTag(t[0]).to_json());
     }},
};

}  // namespace

void registerSignupOperations(App& app, platform::Bindings& bindings) {
  auto area = std::make_shared<SignupArea>(app);
  for (const auto& row : kSignupOperations) {
    auto call = row.call;
    bindings.add("App", row.name, [area, call](const CallArgs& args) { return call(*area, args); });
  }
}

}  // namespace tv::app
