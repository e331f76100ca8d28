#include "controllers/tessik/permissions.h"

#include <algorithm>

#include "internal/text/text.h"

namespace tv::tessik {
namespace {

static_assert(permissionMask(32) == std::int64_t{4294967296}, "bits above 31 need 64-bit arithmetic");
static_assert(permissionMask(38) == std::int64_t{274877906944});

constexpr bool tableIsByBitNumber() {
  for (std::size_t i = 0; i < channelOverridePermissionBits.size(); ++i) {
    if (channelOverridePermissionBits[i].bit != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(tableIsByBitNumber());

std::string key(std::string_view name) { return text::to_lower(text::trim(name)); }

// Removes every entry equal to `name` regardless of case and blanks.
void removeName(std::vector<std::string>& names, std::string_view name) {
  const std::string k = key(name);
  std::erase_if(names, [&](const std::string& n) { return key(n) == k; });
}

void addIfMissing(std::vector<std::string>& names, std::string_view name) {
  if (!channelOverridePermissionNamesContain(names, name)) names.emplace_back(name);
}

}  // namespace

std::optional<int> channelOverridePermissionBit(std::string_view name) {
  const std::string k = key(name);
  for (const auto& entry : channelOverridePermissionBits) {
    if (entry.name == k) return entry.bit;
  }
  return std::nullopt;
}

std::vector<std::string> normalizeChannelOverridePermissionNames(std::span<const std::string> names) {
  std::vector<std::string> kept;
  std::vector<std::string> keys;
  for (const auto& raw : names) {
    std::string_view name = text::trim(raw);
    if (name.empty() || !channelOverridePermissionBit(name)) continue;
    std::string k = key(name);
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    keys.push_back(std::move(k));
    kept.emplace_back(name);
  }
  return kept;
}

bool channelOverridePermissionNamesContain(std::span<const std::string> names, std::string_view name) {
  const std::string k = key(name);
  if (k.empty()) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return key(n) == k; });
}

std::int64_t channelOverridePermissionBitset(std::span<const std::string> names) {
  std::uint64_t bits = 0;
  for (const auto& name : names) {
    if (auto bit = channelOverridePermissionBit(name)) bits |= static_cast<std::uint64_t>(permissionMask(*bit));
  }
  return static_cast<std::int64_t>(bits);
}

json::Value PermissionOverride::body() const {
  return json::Value::object({{"allow_perm", json::Value(allow)}, {"deny_perm", json::Value(deny)}});
}

PermissionOverride normalizeChannelOverridePermissionPayload(bool isPrivate, std::span<const std::string> allowed,
                                                            std::span<const std::string> denied) {
  std::vector<std::string> allow = normalizeChannelOverridePermissionNames(allowed);
  std::vector<std::string> deny = normalizeChannelOverridePermissionNames(denied);
  if (!isPrivate) {
    removeName(allow, kPermViewPrivateChannels);
    removeName(deny, kPermViewPrivateChannels);
  }
  if (channelOverridePermissionNamesContain(allow, kPermViewPrivateChannels)) {
    addIfMissing(allow, kPermViewChannels);
    removeName(deny, kPermViewChannels);
  }
  if (channelOverridePermissionNamesContain(deny, kPermViewPrivateChannels)) {
    addIfMissing(deny, kPermViewChannels);
    removeName(allow, kPermViewChannels);
  }
  return {channelOverridePermissionBitset(allow), channelOverridePermissionBitset(deny)};
}

std::vector<std::string> participationPermissionsForChannel(std::string_view type) {
  const std::string t = key(type);
  if (t == "forum") return {std::string(kPermSendMessages), std::string(kPermCreatePosts)};
  if (t == "voice") return {std::string(kPermSpeak), std::string(kPermVideo)};
  if (t == "category") return {};
  return {std::string(kPermSendMessages)};
}

PermissionOverride roleOverrideFromPreset(const RoleOverridePreset& p) {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  const std::vector<std::string> participation = participationPermissionsForChannel(p.channelType);
  if (p.blocked) {
    deny.emplace_back(kPermViewChannels);
    if (p.channelIsPrivate) deny.emplace_back(kPermViewPrivateChannels);
    deny.insert(deny.end(), participation.begin(), participation.end());
  } else {
    if (p.canView || p.canViewPrivate) allow.emplace_back(kPermViewChannels);
    if (p.channelIsPrivate && p.canViewPrivate) allow.emplace_back(kPermViewPrivateChannels);
    if (p.canParticipate) allow.insert(allow.end(), participation.begin(), participation.end());
  }
  return {channelOverridePermissionBitset(allow), channelOverridePermissionBitset(deny)};
}

}  // namespace tv::tessik
