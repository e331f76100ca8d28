#pragma once
// The contact record and the process-wide contacts cache.
//
// The cache maps a user ID to a copy of that user's contact record for the
// current session. The contact list replaces it whole, adding a contact by
// UUID adds one entry, removing a contact drops one, and every session reset
// empties it. The realtime reader looks sender names up in it, so a lookup
// only ever takes the read lock for the time of one copy.
//
// A list or an added contact arrives after a network call. Each reset
// advances a counter under the cache's write lock; a caller reads the
// counter before its request and stores only through the *IfUnreset forms,
// which compare that reading under the same lock. So a reply that a reset
// overtook (a sign-out or another user's sign-in during the request) never
// lands in the next session's cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/userid/userid.h"

namespace tv::auth {

// One contact of the signed-in user, or a user found by tag.
struct Contact {
  std::string ContactNote;                // "contact_note"
  std::string FirstName;                  // "first_name"
  std::string VereVir;                    // "verevir": the public tag
  std::int64_t ID = 0;                    // "id": the record's own identifier
  std::string LastName;                   // "last_name"
  bool Muted = false;                     // "muted"
  std::optional<std::string> MuteUntil;   // "mute_until": null when absent
  std::int64_t UserID = 0;                // "user_id": written as a quoted decimal
  std::string UserIDStr;                  // "user_id_str": left out when empty
  std::string IDStr;                      // "id_str": left out when empty
  std::string UserImage;                  // "user_image"
  std::int64_t UserState = 0;             // "user_state"

  bool operator==(const Contact&) const = default;
};

// The error record of a refused contact call.
struct ErrorResponse {
  std::string Details;  // "details"
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::Contact> {
  using C = tv::auth::Contact;
  static constexpr std::string_view not_object = "contact must be a JSON object";
  static constexpr auto fields = std::tuple{
      field("contact_note", &C::ContactNote),
      field("first_name", &C::FirstName),
      field("verevir", &C::VereVir),
      field("id", &C::ID),
      field("last_name", &C::LastName),
      field("muted", &C::Muted),
      field("mute_until", &C::MuteUntil),
      id_field("user_id", &C::UserID, userid::ReadQuotedID),
      field("user_id_str", &C::UserIDStr, kOmitEmpty),
      field("id_str", &C::IDStr, kOmitEmpty),
      field("user_image", &C::UserImage),
      field("user_state", &C::UserState),
  };
  // The decimal twins follow positive IDs, whatever the reply held.
  static void after_read(C& c);
};

template <>
struct tv::json::record_traits<tv::auth::ErrorResponse> {
  using E = tv::auth::ErrorResponse;
  static constexpr auto fields = std::tuple{field("details", &E::Details)};
};

namespace tv::auth {

// Reads one contact: null is the empty contact, anything but an object or
// a field of the wrong type fails; "user_id" by the account-ID rule with its
// "_str" twin.
Error ReadContact(const json::Value& v, Contact& out);
// Reads a list of contacts: null gives no list; one contact that fails
// fails the whole list.
Error ReadContactList(const json::Value& v, std::optional<std::vector<Contact>>& out);

// The front end's forms.
json::Value payload_json(const Contact& c);
json::Value payload_json(const std::optional<std::vector<Contact>>& list);

// --- the cache ----------------------------------------------------------------

// How many resets the cache has seen; read before a request whose reply is
// to be stored.
std::uint64_t ContactsResetCount();

// Replaces the cache with the list (every contact under its UserID, the
// later of two with the same ID winning); no list empties it.
void ReplaceCachedContacts(const std::optional<std::vector<Contact>>& list);
// The same, only when no reset came since `resetCount` was read; true when
// it stored.
bool ReplaceCachedContactsIfUnreset(const std::optional<std::vector<Contact>>& list, std::uint64_t resetCount);

// A copy of the cached contact of `userID`, or nothing.
std::optional<Contact> FindCachedContact(std::int64_t userID);

// Stores a copy under its UserID when that is greater than 0.
void UpsertCachedContact(const Contact& c);
// The same, only when no reset came since `resetCount` was read; true when
// it stored.
bool UpsertCachedContactIfUnreset(const Contact& c, std::uint64_t resetCount);

void RemoveCachedContact(std::int64_t userID);

// Empties the cache and advances the reset counter.
void ResetContacts();

}  // namespace tv::auth
