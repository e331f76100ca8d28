#pragma once
// Tests set the session's fields directly (a token without a stored session,
// a signed-in user without a sign-in), each under the session lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "app/session/session.h"

namespace tv::app {

struct SessionTestAccess {
  // The fields, for `f` to read or change while the lock is held.
  struct Fields {
    std::string& accessToken;
    std::string& refreshToken;
    auth::User& user;
    std::uint64_t& generation;
  };
  template <class F>
  static auto locked(Session& s, F f) {
    std::lock_guard lock(s.authMu_);
    // The user's ID the session hands out follows what `f` left.
    struct FollowUser {
      Session& s;
      ~FollowUser() { s.userID_.store(s.userData_.ID, std::memory_order_release); }
    } follow{s};
    Fields fields{s.accessToken_, s.refreshToken_, s.userData_, s.authGeneration_};
    return f(fields);
  }
  static void setAccessToken(Session& s, std::string token) {
    std::lock_guard lock(s.authMu_);
    s.accessToken_ = std::move(token);
  }
  static void setTokens(Session& s, std::string access, std::string refresh) {
    std::lock_guard lock(s.authMu_);
    s.accessToken_ = std::move(access);
    s.refreshToken_ = std::move(refresh);
  }
  static void setUserID(Session& s, std::int64_t id) {
    std::lock_guard lock(s.authMu_);
    s.userData_.ID = id;
    s.userID_.store(id, std::memory_order_release);
  }
  // Stores the session with `refresh` as its refresh token.
  static Error saveWithRefreshToken(Session& s, std::string refresh) {
    std::lock_guard lock(s.authMu_);
    s.refreshToken_ = std::move(refresh);
    return s.saveSecretTokensLocked();
  }
};

}  // namespace tv::app
