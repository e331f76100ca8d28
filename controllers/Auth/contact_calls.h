#pragma once
// The contact list and the removal of a contact on the chat service.
//
// Each call takes the request context, the client, the full URL and the
// bearer token (sent as "Bearer <token>" also when empty).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/contacts.h"
#include "internal/core/context.h"
#include "internal/net/http.h"

namespace tv::auth {

using ContactList = std::optional<std::vector<Contact>>;

// GET the list; every parameter pair is added to the query (empty values
// too), keys in order. Only a 200 is a list: its body must be one JSON
// value and nothing after it. Any other status (204 too) fails with "get
// contacts: authentication failed: status N", the body unread.
ContactResult<ContactList> GetContacts(const Context& ctx, net::Client& client, std::string_view url,
                                       std::string_view token, const std::map<std::string, std::string>* params);

// DELETE the contact. 200 and 204 answer true with the body unread; any
// other status answers the body's error text, or "remove contact failed:
// status N".
ContactResult<bool> RemoveContact(const Context& ctx, net::Client& client, std::string_view url,
                                  std::string_view token);

}  // namespace tv::auth
