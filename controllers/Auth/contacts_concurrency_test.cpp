// The contacts cache under the realtime reader's lookups while lists,
// upserts, removals and resets race it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "controllers/Auth/contacts.h"

namespace tv::auth {
namespace {

Contact contact(std::int64_t userID, std::string first, std::string last) {
  Contact c;
  c.UserID = userID;
  c.UserIDStr = std::to_string(userID);
  c.FirstName = std::move(first);
  c.LastName = std::move(last);
  return c;
}

// Four writers race two readers; each reader makes 200000 lookups over IDs 1 to 50 and counts
// every entry that is not whole.
TEST(ContactsCacheRace, LookupsSeeWholeEntriesWhileEverythingElseRaces) {
  ResetContacts();
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};
  std::vector<std::thread> writers;
  // Every writer stores first and last names that agree with the user ID,
  // so a torn or half-built entry shows as a mismatch.
  writers.emplace_back([&] {
    for (int round = 0; !stop; ++round) {
      std::vector<Contact> list;
      for (std::int64_t id = 1; id <= 50; ++id) list.push_back(contact(id, "list" + std::to_string(id), "L"));
      const std::uint64_t resets = ContactsResetCount();
      ReplaceCachedContactsIfUnreset(list, resets);
      // Every third round also replaces without the reset check, so both replacement paths race
      // the readers.
      if (round % 3 == 0) ReplaceCachedContacts(list);
    }
  });
  writers.emplace_back([&] {
    // id % 50 + 1 cycles through 1 to 50, with 50 wrapping back to 1.
    for (std::int64_t id = 1; !stop; id = id % 50 + 1) {
      UpsertCachedContactIfUnreset(contact(id, "up" + std::to_string(id), "U"), ContactsResetCount());
      UpsertCachedContact(contact(id, "up" + std::to_string(id), "U"));
    }
  });
  writers.emplace_back([&] {
    for (std::int64_t id = 1; !stop; id = id % 50 + 1) RemoveCachedContact(id);
  });
  writers.emplace_back([&] {
    while (!stop) {
      ResetContacts();
      // Yielding between resets gives the other writers a chance to run.
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200000; ++i) {
        const std::int64_t id = i % 50 + 1;
        std::optional<Contact> c = FindCachedContact(id);
        if (!c) continue;
        ++found;
        const std::string suffix = std::to_string(id);
        const bool fromList = c->FirstName == "list" + suffix && c->LastName == "L";
        const bool fromUpsert = c->FirstName == "up" + suffix && c->LastName == "U";
        // An entry must match one writer's whole shape, ID and both names alike; any mix counts as
        // a mismatch.
        if (c->UserID != id || c->UserIDStr != suffix || (!fromList && !fromUpsert)) ++mismatches;
      }
    });
  }
  // The writers stop only after both readers finish, so they race the readers' entire run.
  for (auto& t : readers) t.join();
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // With every writer joined, a reset must leave the cache empty.
  ResetContacts();
  EXPECT_FALSE(FindCachedContact(1));
}

}  // namespace
}  // namespace tv::auth
