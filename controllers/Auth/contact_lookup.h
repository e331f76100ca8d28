#pragma once
// Finding a user by tag (on the account service), the contact request that
// may follow it, and adding a contact by public UUID (on the chat service).
// Each envelope's `response` is always a contact (the empty one on failure).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/contacts.h"
#include "internal/core/context.h"
#include "internal/net/http.h"

namespace tv::auth {

// GET the user of a tag. Only a 200 with a body that is one contact
// succeeds; a contact without UserID takes its ID as UserID.
ContactResult<Contact> LookupUserByVerevir(const Context& ctx, net::Client& client, std::string_view url,
                                           std::string_view token,
                                           const std::map<std::string, std::string>* params);

// The lookup, then a POST without a body to
// `chatBase`/api/v1/contact/request/<ID or UserID>. The envelope keeps the
// lookup's status; the request's status shows only in the error text.
ContactResult<Contact> GetUserByVerevir(const Context& ctx, net::Client& client, std::string_view url,
                                        std::string_view chatBase, std::string_view token,
                                        const std::map<std::string, std::string>* params);

// POST {"trom_uuid": uuid trimmed}. 200 and 201 answer the contact; any
// other status (204 too) fails with the body's text or "add contact
// failed: status N". A blank UUID is refused with 400 "trom_uuid is
// required" and nothing is sent.
ContactResult<Contact> AddContactByTromUUID(const Context& ctx, net::Client& client, std::string_view url,
                                            std::string_view token, std::string_view uuid);

// The contact's ID for the follow-up request: ID when positive, else UserID.
std::int64_t contactRequestTarget(const Contact& c);
// Whether a lookup found nothing worth showing: no ID, no user ID, no tag.
bool isEmptyContact(const Contact& c);

}  // namespace tv::auth
