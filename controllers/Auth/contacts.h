#pragma once
// The process-wide contacts cache: contacts and looked-up users by user ID.
#include <cstdint>
#include <optional>
#include <string>

namespace tv::auth {

struct Contact {
  std::uint64_t userID = 0;
  std::string name;
};

// Replaces the cache with an empty one.
void ResetContacts();
// Stores or replaces one contact.
void storeContact(Contact contact);
std::optional<Contact> cachedContact(std::uint64_t userID);

}  // namespace tv::auth
