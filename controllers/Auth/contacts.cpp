#include "controllers/Auth/contacts.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tv::auth {
namespace {

struct ContactsCache {
  std::shared_mutex mu;
  std::map<std::uint64_t, Contact> byUser;  // mu
};

ContactsCache& cache() {
  static ContactsCache c;
  return c;
}

}  // namespace

void ResetContacts() {
  std::map<std::uint64_t, Contact> old;
  {
    std::unique_lock lock(cache().mu);
    old.swap(cache().byUser);
  }
}

void storeContact(Contact contact) {
  std::unique_lock lock(cache().mu);
  const auto id = contact.userID;
  cache().byUser[id] = std::move(contact);
}

std::optional<Contact> cachedContact(std::uint64_t userID) {
  std::shared_lock lock(cache().mu);
  auto it = cache().byUser.find(userID);
  if (it == cache().byUser.end()) return std::nullopt;
  return it->second;
}

}  // namespace tv::auth
