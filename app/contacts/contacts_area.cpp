#include "app/contacts/contacts_area.h"

#include <utility>

#include "app/contacts/trom_uuid.h"
#include "controllers/Auth/contact_calls.h"
#include "controllers/Auth/contact_lookup.h"
#include "internal/identity/account_ids.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {

void Contacts::resetSession() { auth::ResetContacts(); }

std::optional<std::vector<auth::Contact>> Contacts::GetContacts(const std::map<std::string, std::string>& params) {
  std::shared_ptr<net::Client> client = links_.client();
  if (!client) return std::nullopt;
  const std::string url = auth::joinURL(links_.chatBase(), "/api/v1/contacts");
  // Session first, token last: a token read after a sign-in belongs to a
  // newer generation than the one compared below, never an older one.
  const std::uint64_t generation = services().sessionGeneration();
  const std::uint64_t resets = auth::ContactsResetCount();
  const std::string token = services().accessToken();
  auto r = auth::GetContacts(services().context(), *client, url, token, &params);
  if (r.err) {
    text::log_print(r.logText);
    return std::nullopt;
  }
  auth::ContactList& list = r.envelope->Response;
  if (!token.empty() && services().sessionGeneration() == generation) {
    auth::ReplaceCachedContactsIfUnreset(list, resets);
  }
  return std::move(list);
}

auth::Response<bool> Contacts::RemoveContact(std::string_view contactID) {
  auth::Response<bool> out;
  auto id = identity::Int(contactID);
  if (id.err) {
    out.StatusCode = 400;
    out.Error = id.err.message();
    return out;
  }
  std::shared_ptr<net::Client> client = links_.client();
  const std::string url = auth::joinURL(links_.chatBase(), "/api/v1/contacts/" + std::to_string(id.value));
  auto r = client ? auth::RemoveContact(services().context(), *client, url, services().accessToken())
                  : auth::ContactResult<bool>{};
  if (!client) r.fail(Error("no client"));
  if (!r.err) {
    auth::RemoveCachedContact(id.value);
    return std::move(*r.envelope);
  }
  text::log_print(r.logText);
  if (r.envelope) {
    r.envelope->Error = r.err.message();
    return std::move(*r.envelope);
  }
  out.StatusCode = 500;
  out.Error = r.err.message();
  return out;
}

Contacts::TagURL Contacts::tagURL(std::string_view tag) const {
  const std::string_view trimmed = text::trim(tag);
  if (trimmed.empty()) return {{}, "Verevir is required"};
  auto segment = url::path_segment(trimmed);
  if (segment.err) return {{}, segment.err.message()};
  return {auth::joinURL(links_.accountBase(), "/v1/user/verevir/" + segment.segment), {}};
}

ContactAnswer Contacts::LookupUserByVerevir(std::string_view tag) {
  TagURL target = tagURL(tag);
  if (!target.refusal.empty()) return {std::nullopt, std::move(target.refusal)};
  std::shared_ptr<net::Client> client = links_.client();
  if (!client) return {std::nullopt, "no client"};
  auto r = auth::LookupUserByVerevir(services().context(), *client, target.url, services().accessToken(), nullptr);
  if (r.err) return {std::nullopt, r.err.message()};
  if (auth::isEmptyContact(r.envelope->Response)) return {std::nullopt, "User not found"};
  return {std::move(r.envelope->Response), "User found"};
}

ContactAnswer Contacts::GetUserByVerevir(std::string_view tag) {
  TagURL target = tagURL(tag);
  if (!target.refusal.empty()) return {std::nullopt, std::move(target.refusal)};
  std::shared_ptr<net::Client> client = links_.client();
  if (!client) return {std::nullopt, "no client"};
  auto r = auth::GetUserByVerevir(services().context(), *client, target.url, links_.chatBase(),
                                  services().accessToken(), nullptr);
  if (r.err) {
    if (r.envelope && !auth::isEmptyContact(r.envelope->Response)) {
      return {std::move(r.envelope->Response), r.err.message()};
    }
    return {std::nullopt, r.err.message()};
  }
  return {std::move(r.envelope->Response), "Success: Friend request sent!"};
}

auth::Response<auth::Contact> Contacts::AddContactByTromUUID(std::string_view link) {
  auth::Response<auth::Contact> out;
  const std::string uuid = ExtractTromUUID(link);
  if (uuid.empty()) {
    out.StatusCode = 400;
    out.Error = "trom_uuid is required";
    return out;
  }
  std::shared_ptr<net::Client> client = links_.client();
  const std::string url = auth::joinURL(links_.chatBase(), "/api/v1/contacts/by-trom-uuid/");
  // As for the list: the session before the token.
  const std::uint64_t generation = services().sessionGeneration();
  const std::uint64_t resets = auth::ContactsResetCount();
  const std::string token = services().accessToken();
  auto r = client ? auth::AddContactByTromUUID(services().context(), *client, url, token, uuid)
                  : auth::ContactResult<auth::Contact>{};
  if (!client) r.fail(Error("no client"));
  if (!r.err) {
    auth::UpsertCachedContactIfUnreset(r.envelope->Response, resets);
    return std::move(*r.envelope);
  }
  text::log_printf("add_contact_by_trom_uuid status=error err=%s", r.logText);
  if (!r.envelope) {
    out.StatusCode = 500;
    out.Error = r.err.message();
    return out;
  }
  // Only the session the request was made in is ended: a late 401 of an
  // earlier session leaves a newer one signed in.
  if (r.envelope->StatusCode == 401) {
    links_.endSession("add_contact_by_trom_uuid_unauthorized", "auth_session_expired", generation);
  }
  return std::move(*r.envelope);
}

}  // namespace tv::app
