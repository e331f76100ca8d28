/*
 * Runs the contact operations: each sends one row through runRow, or through runWithToken when the
 * reply is to be cached, and reads a contact or a list out of the outcome. GetContacts and
 * AddContactByTromUUID read the session generation and the cache's reset count before the token,
 * and hand that count to the cache's store, so a reply that comes back after a reset or a new
 * sign-in is not stored. The two tag operations share lookup, and GetUserByVerevir follows a found
 * user with a contact request.
 */
#include "app/contacts/contacts_area.h"

#include <utility>

#include "app/binding/rows.h"
#include "app/contacts/trom_uuid.h"
#include "controllers/Auth/contact_rows.h"
#include "internal/identity/account_ids.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

// Empties the process-wide cache; the ...IfUnreset stores below compare against its reset count.
void Contacts::resetSession() { auth::ResetContacts(); }

// Unlike runRow, sends the token the caller already read, so the reply belongs to the generation
// the caller recorded; the base URL and the client both come from the row's service.
rows::Outcome Contacts::runWithToken(const rows::OperationRow& row, std::string_view token,
                                     std::span<const rows::ArgValue> args) {
  const std::string base = services().serviceBaseURL(row.service->baseURL);
  return rows::run(row, rows::RowCall{services().context(), services().client(row.service->client), base, token, 0,
                                      args});
}

std::optional<std::vector<auth::Contact>> Contacts::GetContacts(const std::map<std::string, std::string>& params) {
  // Session first, token last: a token read after a sign-in belongs to a
  // newer generation than the one compared below, never an older one.
  const std::uint64_t generation = services().sessionGeneration();
  // Also read before the request, so a reset while it is in flight makes the store at the end
  // refuse this list.
  const std::uint64_t resets = auth::ContactsResetCount();
  const std::string token = services().accessToken();
  const rows::ArgValue args[] = {rows::QueryValues(params.begin(), params.end())};
  rows::Outcome out = runWithToken(auth::kGetContacts, token, args);
  std::optional<std::vector<auth::Contact>> list;
  // A failed call or a body that is not one list (204, blank, two values, trailing text,
  // conflicting IDs) answers nothing and leaves the cache as it was; a "null" body decodes to an
  // empty optional and goes on.
  if (out.err || auth::ReadContactList(out.response, list)) return std::nullopt;
  if (list) {
    // Only the two IDs are logged, never names or notes.
    for (const auth::Contact& c : *list) text::log_printf("Contacts print id=%d user_id=%d", c.ID, c.UserID);
  }
  // Signed out (empty token) or signed in again meanwhile: the list is still returned but not
  // cached. A null list reaching the store empties the cache.
  if (!token.empty() && services().sessionGeneration() == generation) {
    auth::ReplaceCachedContactsIfUnreset(list, resets);
  }
  return list;
}

rows::Outcome Contacts::RemoveContact(std::string_view contactID) {
  const rows::ArgValue args[] = {std::string(contactID)};
  rows::Outcome out = runRow(services(), auth::kRemoveContact, args);
  // The cached entry goes only once the service accepted; the row refuses IDs such as "0", "012"
  // or " 12" before sending.
  if (!out.err) auth::RemoveCachedContact(identity::Int(contactID).value);
  return out;
}

Contacts::Lookup Contacts::lookup(std::string_view tag) {
  const std::string_view trimmed = text::trim(tag);
  // A blank tag is refused as a 400 outcome without any request.
  if (trimmed.empty()) return {rows::refuse(auth::kLookupUserByVerevir, 400, "Verevir is required"), {}};
  const rows::ArgValue args[] = {std::string(trimmed)};
  Lookup found{runRow(services(), auth::kLookupUserByVerevir, args), {}};
  if (!found.out.err) auth::ReadContact(found.out.response, found.contact);
  return found;
}

ContactAnswer Contacts::LookupUserByVerevir(std::string_view tag) {
  Lookup found = lookup(tag);
  if (found.out.err) return {json::Value(), found.out.err.message()};
  // A reply that decodes to an empty contact, such as "{}", is reported as not found, with a null
  // contact.
  if (auth::isEmptyContact(found.contact)) return {json::Value(), "User not found"};
  return {std::move(found.out.response), "User found"};
}

ContactAnswer Contacts::GetUserByVerevir(std::string_view tag) {
  Lookup found = lookup(tag);
  if (found.out.err) return {json::Value(), found.out.err.message()};
  // What was found comes back with the text, unless it is nothing at all.
  auto answer = [&found](std::string message) -> ContactAnswer {
    if (auth::isEmptyContact(found.contact)) return {json::Value(), std::move(message)};
    return {std::move(found.out.response), std::move(message)};
  };
  // Per the tests, the id when positive, otherwise the user_id; zero or below sends no request.
  const std::int64_t target = auth::contactRequestTarget(found.contact);
  if (target <= 0) return answer("user id is missing");
  const rows::ArgValue args[] = {target};
  rows::Outcome request = runRow(services(), auth::kContactRequestAfterLookup, args);
  if (request.err) return answer(request.err.message());
  return answer("Success: Friend request sent!");
}

rows::Outcome Contacts::AddContactByTromUUID(std::string_view link) {
  const rows::OperationRow& row = auth::kAddContactByTromUUID;
  const std::string uuid = ExtractTromUUID(link);
  // A link such as " .../v/abc-1/?a=1#f " gives "abc-1"; a link with nothing after its path gives
  // a blank ID, refused without sending.
  if (text::trim(uuid).empty()) return rows::refuse(row, 400, "trom_uuid is required");
  // As for the list: the session before the token.
  const std::uint64_t generation = services().sessionGeneration();
  const std::uint64_t resets = auth::ContactsResetCount();
  const std::string token = services().accessToken();
  const rows::ArgValue args[] = {uuid};
  rows::Outcome out = runWithToken(row, token, args);
  if (!out.err) {
    auth::Contact added;
    // Stored only when the reply decodes, and only if no reset happened since the count was read.
    if (!auth::ReadContact(out.response, added)) auth::UpsertCachedContactIfUnreset(added, resets);
    return out;
  }
  // Only the session the request was made in is ended: a late 401 of an
  // earlier session leaves a newer one signed in.
  if (out.answered && out.status == 401) {
    links_.endSession("add_contact_by_trom_uuid_unauthorized", "auth_session_expired", generation);
  }
  return out;
}

}  // namespace tv::app
