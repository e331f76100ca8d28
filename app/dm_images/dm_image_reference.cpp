/*
 * Validates the page's image references, derives the store key for an image, and writes image
 * state records as JSON text. validNativeDMReference rejects unknown members and oversized values
 * before it applies the rules for each kind. referenceMember answers "" for a missing member, so
 * every check reads one uniform value. Both JSON writers share appendSnapshot, which quotes each
 * field straight into the output, including the shared data URL.
 */
#include "app/dm_images/dm_image_reference.h"

#include <array>
#include <charconv>

#include "internal/encoding/crypto.h"
#include "internal/encoding/uuid.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

constexpr std::size_t kMemberLimit = 256;

// The only member names a valid reference may carry; any other name makes validNativeDMReference
// return false.
constexpr std::array<std::string_view, 9> kMembers = {"kind",      "id",       "dm_id",      "scope",     "account_id",
                                                      "view_once", "revision", "expires_at", "message_id"};

// Digits only, no sign, no leading zero, from 1 to 2^63-1.
bool canonicalPositiveDecimal(std::string_view s) {
  // Nineteen digits is the width of 2^63-1 (9223372036854775807), so longer text cannot fit. The
  // leading-zero test rejects both "0" and "007", which leaves each number exactly one spelling.
  if (s.empty() || s.size() > 19 || s.front() == '0') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t n = 0;
  // The digit loop cannot reject a 19-digit value above the range, such as "9999999999999999999";
  // from_chars reports result_out_of_range for it, and the ec test turns that into false.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && n >= 1;
}

}  // namespace

std::string_view referenceMember(const NativeDMReference& ref, std::string_view name) {
  // The map's default comparator takes only std::string keys, so the name is copied for the
  // lookup.
  auto it = ref.find(std::string(name));
  return it == ref.end() ? std::string_view() : std::string_view(it->second);
}

bool validNativeDMReference(const NativeDMReference& ref) {
  for (const auto& [name, value] : ref) {
    bool known = false;
    for (std::string_view m : kMembers) known = known || m == name;
    if (!known || value.size() > kMemberLimit) return false;
  }
  const std::string_view kind = referenceMember(ref, "kind");
  const std::string_view id = referenceMember(ref, "id");
  if (!canonicalPositiveDecimal(referenceMember(ref, "dm_id"))) return false;
  // Only the exact text "true" is refused; a missing or any other view_once value passes.
  if (referenceMember(ref, "view_once") == "true") return false;
  if (kind == "attachment") return canonicalPositiveDecimal(id);
  if (kind == "drive-ref") {
    const std::string_view scope = referenceMember(ref, "scope");
    if (scope != "user" && scope != "guild") return false;
    auto uuid = encoding::Uuid::parse(id);
    return uuid && !uuid->is_nil();
  }
  // Any other kind, including a missing one, is refused.
  return false;
}

std::string nativeDMImageKey(std::uint64_t generation, const NativeDMReference& ref) {
  // With generation 3, kind "attachment", dm_id "12", id "45" and no scope, the hashed text is
  // "3:attachment:12:45:". The generation prefix gives the same image a different key in each
  // session.
  std::string text = std::to_string(generation);
  for (std::string_view m : {"kind", "dm_id", "id", "scope"}) {
    text += ':';
    text += referenceMember(ref, m);
  }
  return encoding::sha256_hex(text);
}

NativeDMImageSnapshot nativeDMImageError() {
  NativeDMImageSnapshot s;
  s.StateVersion = "1";
  s.Status = "error";
  s.Error = std::string(kNativeDMImageUnavailable);
  return s;
}

json::Value toJSON(const NativeDMImageSnapshot& s) {
  json::Value v = json::Value::record();
  v.set("key", s.Key);
  v.set("state_version", s.StateVersion);
  v.set("status", s.Status);
  v.set("url", s.url());
  v.set("error", s.Error);
  return v;
}

namespace {

void appendSnapshot(std::string& out, const NativeDMImageSnapshot& s) {
  // The 128 extra bytes cover the member names and quotes; escaping may still grow the text past
  // this.
  out.reserve(out.size() + s.url().size() + s.Key.size() + s.Error.size() + 128);
  out += R"({"key":)";
  json::append_quoted(out, s.Key);
  out += R"(,"state_version":)";
  json::append_quoted(out, s.StateVersion);
  out += R"(,"status":)";
  json::append_quoted(out, s.Status);
  out += R"(,"url":)";
  json::append_quoted(out, s.url());
  out += R"(,"error":)";
  json::append_quoted(out, s.Error);
  out += '}';
}

}  // namespace

std::string nativeDMImageSnapshotJSON(const NativeDMImageSnapshot& s) {
  std::string out;
  appendSnapshot(out, s);
  return out;
}

std::string nativeDMImageStateJSON(std::span<const std::string> subscriptionIDs, const NativeDMImageSnapshot& image) {
  std::string out;
  // Forty bytes per ID fits a quoted 36-character UUID plus its comma.
  out.reserve(image.url().size() + subscriptionIDs.size() * 40 + 256);
  out += R"({"subscription_ids":[)";
  for (std::size_t i = 0; i < subscriptionIDs.size(); ++i) {
    if (i > 0) out += ',';
    json::append_quoted(out, subscriptionIDs[i]);
  }
  out += R"(],"image":)";
  appendSnapshot(out, image);
  out += '}';
  return out;
}

}  // namespace tv::app
