#pragma once
// The signed-in account record as the account service returns it.
#include <string>

namespace tv::auth {

struct User {
  std::string id;  // the account ID as decimal text; empty while signed out
};

}  // namespace tv::auth
