#pragma once
// Operations bound to the front end. A service registers its public
// operations under qualified names ("App.GetMyGuilds"); the page calls one by
// that name or by its numeric identifier, a 32-bit FNV-1a hash of the same
// qualified name. Both forms are defined here and nowhere else.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "internal/core/error.h"

namespace tv::platform {

// The numeric identifier of a qualified operation name.
std::uint32_t operation_id(std::string_view qualified_name);

// The outcome of a bound call: a JSON result, or a rejection carrying an
// error text that the front end receives as the rejected call's reason.
struct CallResult {
  bool ok = false;
  std::string value;  // JSON text when ok, the error text otherwise

  static CallResult success(std::string json) { return {true, std::move(json)}; }
  static CallResult failure(std::string text) { return {false, std::move(text)}; }
};

// Positional arguments, each one JSON text.
using CallArgs = std::vector<std::string>;
using Operation = std::function<CallResult(const CallArgs& args)>;

// Either a qualified name or a numeric identifier.
using CallTarget = std::variant<std::string, std::uint32_t>;

class Bindings {
 public:
  struct Entry {
    std::string name;  // qualified
    std::uint32_t id = 0;
    Operation op;
    // Where its calls run (platform/call_lanes.h): "local" for a call that
    // touches no network, the remote service's name for one that does;
    // empty for the shared lane.
    std::string lane;
  };

  // Registers `service`.`method`, its calls running on `lane`. A name
  // registered twice, or any identifier collision, is reported by seal().
  void add(std::string_view service, std::string_view method, Operation op, std::string_view lane = {});

  // Freezes the table and checks it: every qualified name unique, no two
  // names sharing an identifier. After a successful seal, add() is refused
  // (reported by the next seal) and lookups are safe from any thread.
  Error seal();
  bool sealed() const { return sealed_; }

  // Null when unknown (or before a successful seal).
  const Entry* find(const CallTarget& target) const;
  const Entry* find_name(std::string_view qualified_name) const;
  const Entry* find_id(std::uint32_t id) const;

  std::vector<std::string> names() const;

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
  std::unordered_map<std::uint32_t, std::size_t> by_id_;
  std::string late_add_;  // first name added after sealing
  bool sealed_ = false;
};

// A readable label for a call target, for error texts and logs.
std::string describe(const CallTarget& target);

}  // namespace tv::platform
