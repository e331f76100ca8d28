/*
 * Holds the contact record's read hook and the process-wide contacts cache. One lazily built
 * ContactsCache keeps a user-ID table and a reset counter, both guarded by one shared_mutex. A
 * lookup takes the shared lock only long enough to copy one entry. A replacement builds its table
 * before locking and then swaps it in. A reset swaps the table out and bumps the counter in the
 * same exclusive section, and the *IfUnreset forms compare the caller's earlier reading inside
 * that section.
 */
#include "controllers/Auth/contacts.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace tv::json {

// Runs after the fields are read: a positive ID overwrites its decimal twin, so
// {"id":7,"id_str":"9"} ends with IDStr "7", while id 0 keeps the received "9".
void record_traits<auth::Contact>::after_read(auth::Contact& c) {
  if (c.ID > 0) c.IDStr = std::to_string(c.ID);
  if (c.UserID > 0) c.UserIDStr = std::to_string(c.UserID);
}

}  // namespace tv::json

namespace tv::auth {
namespace {

using Table = std::unordered_map<std::int64_t, Contact>;

struct ContactsCache {
  std::shared_mutex mu;
  Table byUser;             // mu
  std::uint64_t resets = 0;  // mu
};

// A function-local static, built once on first use; every function here reaches the one table
// through it.
ContactsCache& cache() {
  static ContactsCache c;
  return c;
}

// Built with no lock held; later duplicates win through insert_or_assign, and unlike upsert a
// UserID of 0 or below is kept.
Table tableOf(const std::optional<std::vector<Contact>>& list) {
  Table t;
  if (!list) return t;
  t.reserve(list->size());
  for (const Contact& c : *list) t.insert_or_assign(c.UserID, c);
  return t;
}

// Swaps `fresh` in when `expected` is none or still the reset count; the
// previous table leaves through `fresh` and is freed after the lock.
bool swapIn(Table& fresh, std::optional<std::uint64_t> expected) {
  std::unique_lock lock(cache().mu);
  // Checked under the same exclusive lock that ResetContacts increments under, so no reset can
  // land between the check and the swap.
  if (expected && *expected != cache().resets) return false;
  fresh.swap(cache().byUser);
  return true;
}

bool upsert(const Contact& c, std::optional<std::uint64_t> expected) {
  if (c.UserID <= 0) return false;
  // The copy is made before locking, so only the move into the map happens while readers are
  // blocked.
  Contact copy = c;
  std::unique_lock lock(cache().mu);
  if (expected && *expected != cache().resets) return false;
  cache().byUser.insert_or_assign(copy.UserID, std::move(copy));
  return true;
}

}  // namespace

Error ReadContact(const json::Value& v, Contact& out) {
  Contact c;
  if (Error err = json::from_value(v, c)) return err;
  out = std::move(c);
  return {};
}

Error ReadContactList(const json::Value& v, std::optional<std::vector<Contact>>& out) {
  // Null means no list at all, while [] gives an empty list.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return Error("contact list must be a JSON array");
  std::vector<Contact> list;
  list.reserve(v.size());
  for (const json::Value& item : v.items()) {
    Contact c;
    // The first bad item ends the read, and out keeps its earlier value.
    if (Error err = ReadContact(item, c)) return err;
    list.push_back(std::move(c));
  }
  out = std::move(list);
  return {};
}

json::Value payload_json(const Contact& c) { return json::to_value(c); }

json::Value payload_json(const std::optional<std::vector<Contact>>& list) {
  if (!list) return json::Value();
  json::Value out = json::Value::array();
  out.reserve(list->size());
  for (const Contact& c : *list) out.push_back(json::to_value(c));
  return out;
}

std::uint64_t ContactsResetCount() {
  std::shared_lock lock(cache().mu);
  return cache().resets;
}

void ReplaceCachedContacts(const std::optional<std::vector<Contact>>& list) {
  Table fresh = tableOf(list);
  swapIn(fresh, std::nullopt);
}

bool ReplaceCachedContactsIfUnreset(const std::optional<std::vector<Contact>>& list, std::uint64_t resetCount) {
  Table fresh = tableOf(list);
  return swapIn(fresh, resetCount);
}

std::optional<Contact> FindCachedContact(std::int64_t userID) {
  std::shared_lock lock(cache().mu);
  auto it = cache().byUser.find(userID);
  if (it == cache().byUser.end()) return std::nullopt;
  // Copied while the shared lock is held, so a later writer cannot change what the caller holds.
  return it->second;
}

void UpsertCachedContact(const Contact& c) { upsert(c, std::nullopt); }

bool UpsertCachedContactIfUnreset(const Contact& c, std::uint64_t resetCount) { return upsert(c, resetCount); }

void RemoveCachedContact(std::int64_t userID) {
  std::unique_lock lock(cache().mu);
  cache().byUser.erase(userID);
}

void ResetContacts() {
  // Declared outside the locked block, so the old entries are destroyed after the lock is
  // released.
  Table old;
  {
    std::unique_lock lock(cache().mu);
    old.swap(cache().byUser);
    ++cache().resets;
  }
}

}  // namespace tv::auth
