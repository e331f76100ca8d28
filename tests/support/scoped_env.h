#pragma once
// Sets or unsets an environment variable for the life of the object and
// puts back what was there before. Tests set variables only while no thread
// of the program under test reads them.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace tv::testing {

class ScopedEnv {
 public:
  // `value` nullopt: the variable is unset.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    put(value);
  }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tv::testing
