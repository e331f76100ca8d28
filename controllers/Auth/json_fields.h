#pragma once
// Reading the members of a decoded JSON object into a record, the way the
// account client's records are read: keys match without case (an exact match
// first), undeclared keys are ignored, null leaves a field unset, and a member
// of the wrong kind fails the record with a fixed text naming the field (never
// the value, which may be a token).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::auth::detail {

class Fields {
 public:
  explicit Fields(const json::Value& object) : obj_(object) {}

  const json::Value* find(std::string_view key) const;
  void text(std::string_view key, std::string& out);
  void opt_text(std::string_view key, std::optional<std::string>& out);
  void boolean(std::string_view key, bool& out);
  void int64(std::string_view key, std::int64_t& out);
  void uint64(std::string_view key, std::uint64_t& out);
  void texts(std::string_view key, std::optional<std::vector<std::string>>& out);
  void text_map(std::string_view key, std::map<std::string, std::string>& out);

  // The first mismatch, or success.
  const Error& err() const { return err_; }
  void fail(std::string_view key);

 private:
  const json::Value& obj_;
  Error err_;
};

// Decodes exactly one JSON value (white space may follow) into `out`. The
// error texts are the reader's fixed ones and never quote the input.
Error decode_one(std::string_view body, json::Value& out);

}  // namespace tv::auth::detail
