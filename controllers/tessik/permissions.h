#pragma once
// Channel permission overrides built by the program itself.
//
// An override holds two 64-bit bitsets: the permissions it grants
// ("allow_perm") and those it withholds ("deny_perm"). The program names 39
// permissions, each by a bit number; the service gives the bits their
// meaning. Bits from 32 upwards exist, so every mask here is 64-bit.
//
// The table is a constant: nothing writes it, so any thread may read it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/value.h"

namespace tv::tessik {

struct PermissionBit {
  std::string_view name;  // lower case
  int bit;
};

// The permission-name table, by bit number.
inline constexpr std::array<PermissionBit, 39> channelOverridePermissionBits{{
    {"viewchannels", 0},
    {"managechannels", 1},
    {"manageroles", 2},
    {"createexpressions", 3},
    {"manageexpressions", 4},
    {"viewauditlog", 5},
    {"managewebhooks", 6},
    {"manageserver", 7},
    {"createinvite", 8},
    {"kickmembers", 9},
    {"banmembers", 10},
    {"timeoutmembers", 11},
    {"sendmessages", 12},
    {"createposts", 13},
    {"createpublicthreads", 14},
    {"managemessages", 15},
    {"pinmessages", 16},
    {"movemembers", 17},
    {"setvoicechannelstatus", 18},
    {"deafenmembers", 19},
    {"mutemembers", 20},
    {"video", 21},
    {"speak", 22},
    {"viewguilddrive", 23},
    {"manageguilddrive", 24},
    {"manageguilddrivesharing", 25},
    {"viewallguilddrivefiles", 26},
    {"bypassvoiceuserlimit", 27},
    {"viewprivatechannels", 28},
    {"managechannelpermissions", 29},
    {"sendmessagesinthreads", 30},
    {"createprivatethreads", 31},
    {"embedlinks", 32},
    {"attachfiles", 33},
    {"addreactions", 34},
    {"useexternalemoji", 35},
    {"useexternalstickers", 36},
    {"mentioneveryone", 37},
    {"bypassslowmode", 38},
}};

// The mask of one bit number (0 to 62); 0 outside that range.
constexpr std::int64_t permissionMask(int bit) {
  return bit >= 0 && bit < 63 ? static_cast<std::int64_t>(std::uint64_t{1} << bit) : 0;
}

// The names the program's own rules use.
inline constexpr std::string_view kPermViewChannels = "ViewChannels";
inline constexpr std::string_view kPermViewPrivateChannels = "ViewPrivateChannels";
inline constexpr std::string_view kPermSendMessages = "SendMessages";
inline constexpr std::string_view kPermCreatePosts = "CreatePosts";
inline constexpr std::string_view kPermSpeak = "Speak";
inline constexpr std::string_view kPermVideo = "Video";

// The bit number of a name, matched trimmed and regardless of letter case.
std::optional<int> channelOverridePermissionBit(std::string_view name);

// The list in order with every name trimmed, blank and unknown names dropped,
// and a name equal (regardless of case) to an earlier one dropped.
std::vector<std::string> normalizeChannelOverridePermissionNames(std::span<const std::string> names);

// Whether some entry equals `name`, both trimmed and lower-cased. A blank
// name is never contained.
bool channelOverridePermissionNamesContain(std::span<const std::string> names, std::string_view name);

// The bits of the known names; unknown names add nothing.
std::int64_t channelOverridePermissionBitset(std::span<const std::string> names);

// An override body: {"allow_perm": allow, "deny_perm": deny}.
struct PermissionOverride {
  std::int64_t allow = 0;
  std::int64_t deny = 0;
  json::Value body() const;
};

// Allowed and denied names to an override. ViewPrivateChannels is dropped on
// a channel that is not private; granting it grants ViewChannels too, and
// withholding it withholds ViewChannels (withholding wins when both are
// asked).
PermissionOverride normalizeChannelOverridePermissionPayload(bool isPrivate, std::span<const std::string> allowed,
                                                            std::span<const std::string> denied);

// What taking part means in a channel of `type`: sending messages (and
// creating posts in a forum), speaking and video in a voice channel, nothing
// in a category.
std::vector<std::string> participationPermissionsForChannel(std::string_view type);

// The four choices the role override dialog offers.
struct RoleOverridePreset {
  std::string channelType;
  bool channelIsPrivate = false;
  bool canView = false;
  bool canViewPrivate = false;
  bool canParticipate = false;
  bool blocked = false;
};

// The override of a preset; the choices map to names directly and the
// name rules above are not applied.
PermissionOverride roleOverrideFromPreset(const RoleOverridePreset& preset);

}  // namespace tv::tessik
