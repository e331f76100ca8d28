/*
 * Checks Bindings, a table of named operations that is filled with add, closed with seal, and then
 * searched by qualified name or by the 32-bit identifier that operation_id derives from that name.
 * seal checks the whole table. It refuses identifier collisions, duplicate names, empty service or
 * method parts, missing implementations and additions made after an earlier seal. For the first
 * four faults the tests also check that the table stays unsealed. Lookups find nothing until a
 * seal succeeds.
 */
#include "platform/bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tv::platform {
namespace {

// Returns its first argument as the result, or null when it is called with no arguments.
Operation echo() {
  return [](const CallArgs& args) { return CallResult::success(args.empty() ? "null" : args[0]); };
}

// Fixed values pin the hash, so any change to operation_id shows up here. The last line checks
// that two names differing only by one trailing character get different identifiers.
TEST(OperationId, IsThirtyTwoBitFnv1a) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 0x811c9dc5u},
      {"a", 0xe40c292cu},
      {"foobar", 0xbf9cf968u},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(operation_id(text), want) << text;
  EXPECT_NE(operation_id("App.GetMyGuilds"), operation_id("App.GetMyGuild"));
}

// Two distinct qualified names with the same identifier (checked below, so a
// change of hash cannot leave the collision tests testing nothing).
std::pair<std::string, std::string> colliding_names() { return {"Svc.Op150619", "Svc.Op1151284"}; }

TEST(OperationId, KnownCollisionCollides) {
  auto [a, b] = colliding_names();
  EXPECT_EQ(operation_id(a), operation_id(b));
}

TEST(Bindings, FindsAnOperationByNameAndById) {
  Bindings b;
  b.add("App", "Ping", echo());
  b.add("App", "Pong", echo());
  ASSERT_TRUE(b.seal().ok());
  // CallTarget holds either a qualified name or an identifier, and both forms must resolve to the
  // same entry pointer.
  const auto* by_name = b.find(CallTarget(std::string("App.Ping")));
  const auto* by_id = b.find(CallTarget(operation_id("App.Ping")));
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name, by_id);
  EXPECT_EQ(by_name->name, "App.Ping");
  EXPECT_EQ(b.find(CallTarget(std::string("App.Missing"))), nullptr);
  EXPECT_EQ(b.find(CallTarget(operation_id("App.Missing"))), nullptr);
  EXPECT_EQ(b.find_name("app.ping"), nullptr) << "names are case-sensitive";
}

TEST(Bindings, NothingIsFoundBeforeSealing) {
  Bindings b;
  b.add("App", "Ping", echo());
  // add alone does not make an operation visible; lookups answer only after seal succeeds.
  EXPECT_EQ(b.find_name("App.Ping"), nullptr);
}

TEST(Bindings, SealRefusesBadTables) {
  auto [first, second] = colliding_names();
  ASSERT_NE(first, second);
  ASSERT_EQ(operation_id(first), operation_id(second));
  // Splits a qualified name at its first dot into service and method, so that each colliding name
  // can be added as its two parts.
  auto split = [](const std::string& q) { return std::pair(q.substr(0, q.find('.')), q.substr(q.find('.') + 1)); };

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> ops;
    std::string want_in_error;
  };
  const Case cases[] = {
      {"identifier collision", {split(first), split(second)}, "share the identifier"},
      {"duplicate name", {{"App", "Ping"}, {"App", "Ping"}}, "registered twice"},
      {"empty method", {{"App", ""}}, "empty service or method"},
      {"empty service", {{"", "Ping"}}, "empty service or method"},
  };
  // Each case gets a fresh table, so only that case's entries decide the error. The message must
  // contain the given phrase, and the table must stay unsealed.
  for (const auto& c : cases) {
    Bindings b;
    for (const auto& [svc, method] : c.ops) b.add(svc, method, echo());
    Error err = b.seal();
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err.message().find(c.want_in_error), std::string::npos) << c.what << ": " << err.message();
    EXPECT_FALSE(b.sealed()) << c.what;
  }
}

TEST(Bindings, CollisionErrorNamesBothOperations) {
  auto [first, second] = colliding_names();
  Bindings b;
  b.add(first.substr(0, first.find('.')), first.substr(first.find('.') + 1), echo());
  b.add(second.substr(0, second.find('.')), second.substr(second.find('.') + 1), echo());
  Error err = b.seal();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(first), std::string::npos);
  EXPECT_NE(err.message().find(second), std::string::npos);
}

TEST(Bindings, OperationWithoutImplementationIsRefused) {
  Bindings b;
  // A null implementation makes seal return an error, and the error converts to true.
  b.add("App", "Ping", nullptr);
  EXPECT_TRUE(b.seal());
}

TEST(Bindings, AddAfterSealIsReported) {
  Bindings b;
  b.add("App", "Ping", echo());
  ASSERT_TRUE(b.seal().ok());
  // After a successful seal, add does not fail at once: the late entry stays invisible to lookups,
  // and the next seal reports it by name.
  b.add("App", "Late", echo());
  EXPECT_EQ(b.find_name("App.Late"), nullptr);
  Error err = b.seal();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("App.Late"), std::string::npos);
}

}  // namespace
}  // namespace tv::platform
