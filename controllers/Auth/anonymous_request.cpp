#include "controllers/Auth/anonymous_request.h"

#include <optional>
#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/json/record.h"

namespace tv::auth {
namespace {

// The grant from a code check's reply; empty when the reply has none or
// cannot be read.
std::string readGrant(net::Response& reply, std::size_t cap) {
  json::Value v;
  if (readCappedJSON(reply, cap, v) || !v.is_object()) return "";
  std::string grant;
  json::FieldReader f(v);
  f.read("fp_token", grant);
  if (f.err()) return "";
  return grant;
}

// The reply turns the preset `out` into the call's answer.
void answer(const rows::OperationRow& row, const AnonymousRule& rule, net::Response& reply, rows::Outcome& out) {
  out.status = reply.status;
  switch (rule.reply) {
    case AnonymousReply::kLink: {
      if (reply.status == 204) {
        out.response = json::Value(true);
        out.error.clear();
        return;
      }
      // A redirect included: the refusal's metadata and its fixed text.
      AuthErrorMetadata meta;
      std::int64_t status = 0;
      std::string error;
      (void)fillCredentialError(meta, status, error, reply);
      out = accountOutcome(status, std::move(error), std::move(out.response), meta);
      return;
    }
    case AnonymousReply::kVereVir: {
      if (reply.status == 204) {
        out.error.clear();
        return;
      }
      // Redirects included. The decoded verdict stays beside the error text
      // unless the reply is a 200.
      json::Value v;
      json::Value verdict;
      if (readCappedJSON(reply, rule.cap, v) || row.payload.decode(v, verdict)) return;
      out.response = std::move(verdict);
      if (reply.status == 200) out.error.clear();
      return;
    }
    case AnonymousReply::kResetGrant: {
      if (reply.status == 200) {
        std::string grant = readGrant(reply, rule.cap);
        if (grant.empty()) {
          out.status = 502;
          return;
        }
        out.response = json::Value::record({{"fp_token", grant}});
        out.error.clear();
        return;
      }
      // The service's refusal body is never read.
      out.error = std::string(kTextPasswordResetFailed);
      return;
    }
    case AnonymousReply::kResetStep:
      if (reply.status != 204) {
        out.error = std::string(kTextPasswordResetFailed);
        return;
      }
      out.error.clear();
      return;
  }
}

// The rule's preset failure: the answer of a call that got no reply.
rows::Outcome preset(const rows::OperationRow& row, const AnonymousRule& rule) {
  return anonymousAnswer(row, 503, rule.presetText, row.payload.empty());
}

// The call's error is its envelope's error text.
rows::Outcome finished(rows::Outcome out) {
  out.err = out.error.empty() ? Error() : Error(out.error);
  return out;
}

}  // namespace

std::string_view withoutTrailingSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

Error readCappedJSON(net::Response& reply, std::size_t cap, json::Value& out) {
  std::string head;
  if (Error err = reply.read_at_most(cap, head)) return err;
  // A value cut by the cap fails as an unexpected end of input.
  return identity::Decode(head, out);
}

rows::Outcome anonymousAnswer(const rows::OperationRow& row, std::int64_t status, std::string_view error,
                              json::Value response) {
  rows::Outcome out = accountOutcome(status, std::string(error), std::move(response));
  out.row = &row;
  return out;
}

std::optional<rows::Outcome> anonymousRequest(const rows::Exchange& x, net::Request& out) {
  const AnonymousRule& rule = kAnonymousRules[x.row.codecRule];
  if (rows::buildRequest(x.row, x.request, out)) return preset(x.row, rule);
  out.headers.set("Cache-Control", "no-store");
  if (!rule.accept) out.headers.remove("Accept");
  return std::nullopt;
}

rows::Outcome anonymousUnsent(const rows::Exchange& x, const Error&) {
  return finished(preset(x.row, kAnonymousRules[x.row.codecRule]));
}

rows::Outcome anonymousRead(const rows::Exchange& x, net::Response& reply) {
  const AnonymousRule& rule = kAnonymousRules[x.row.codecRule];
  rows::Outcome out = preset(x.row, rule);
  answer(x.row, rule, reply, out);
  return finished(std::move(out));
}

rows::Sending anonymousSending(const rows::OperationRow& row) {
  // No cookie is sent or stored: the trusted-device cookie belongs to
  // signed-in traffic only.
  return {.noRedirects = true, .noCookies = true, .deadline = kAnonymousRules[row.codecRule].deadline};
}

rows::Outcome anonymousRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  return anonymousAnswer(row, status, message, row.payload.empty());
}

}  // namespace tv::auth
