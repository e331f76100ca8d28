#pragma once
// The channel calls of the chat service that are single table rows (see
// operations.h for what a row says): channels, their permission overrides,
// private channel members and the users who can reach a channel. The
// program's own channel rules (creation with an automatic category, update,
// placement, reorder, the override presets and names) are written by hand in
// the program root and call these rows.
#include "controllers/tessik/operations.h"

namespace tv::tessik {

// --- channels -----------------------------------------------------------------
inline constexpr OperationRow ListGuildChannels = listRow("ListGuildChannels", "GET", "%s/api/v1/guilds/%s/channels", {200},
                                          {Arg::kPathID});
inline constexpr OperationRow CreateGuildChannel = objectRow("CreateGuildChannel", "POST", "%s/api/v1/guilds/%s/channels", {201},
                                             {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow UpdateGuildChannel = objectRow("UpdateGuildChannel", "PATCH", "%s/api/v1/guilds/%s/channels/%s",
                                             {200}, {Arg::kPathID, Arg::kPathID, Arg::kBody});
// The front end reaches this call as App.DeleteGuildChannelByID.
inline constexpr OperationRow DeleteGuildChannel = boolRow("DeleteGuildChannelByID", "DELETE", "%s/api/v1/guilds/%s/channels/%s",
                                           {204}, {Arg::kPathID, Arg::kPathID});
// Not bound as rows: the program root cleans the items and reads the
// delete-children flags first.
inline constexpr OperationRow ReorderGuildChannels = boolRow("ReorderGuildChannels", "POST",
                                             "%s/api/v1/guilds/%s/channels/reorder", {204},
                                             {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow DeleteGuildChannelWithOptions = boolRow("DeleteGuildChannelWithOptions", "DELETE",
                                                      "%s/api/v1/guilds/%s/channels/%s", {204},
                                                      {Arg::kPathID, Arg::kPathID, Arg::kQuery});

// --- permission overrides -------------------------------------------------------
inline constexpr OperationRow ListChannelPermissionOverrides = listRow("ListChannelPermissionOverrides", "GET",
                                                       "%s/api/v1/channels/%s/permissions", {200}, {Arg::kPathID});
inline constexpr OperationRow UpsertChannelRolePermissionOverride = objectRow("UpsertChannelRolePermissionOverride", "PUT",
                                                              "%s/api/v1/channels/%s/permissions/roles/%d", {200},
                                                              {Arg::kPathID, Arg::kRoleID, Arg::kBody});
inline constexpr OperationRow DeleteChannelRolePermissionOverride = boolRow("DeleteChannelRolePermissionOverride", "DELETE",
                                                            "%s/api/v1/channels/%s/permissions/roles/%d", {204},
                                                            {Arg::kPathID, Arg::kRoleID});
inline constexpr OperationRow UpsertChannelUserPermissionOverride = objectRow("UpsertChannelUserPermissionOverride", "PUT",
                                                              "%s/api/v1/channels/%s/permissions/users/%d", {200},
                                                              {Arg::kPathID, Arg::kUserID, Arg::kBody});
inline constexpr OperationRow DeleteChannelUserPermissionOverride = boolRow("DeleteChannelUserPermissionOverride", "DELETE",
                                                            "%s/api/v1/channels/%s/permissions/users/%d", {204},
                                                            {Arg::kPathID, Arg::kUserID});

// --- access and private members ---------------------------------------------------
inline constexpr OperationRow ListChannelAccessUsers = objectRow("ListChannelAccessUsers", "GET",
                                                 "%s/api/v1/channels/%s/access-users", {200}, {Arg::kPathID});
inline constexpr OperationRow ListPrivateChannelMembers = listRow("ListPrivateChannelMembers", "GET",
                                                  "%s/api/v1/guilds/%s/channels/%s/members", {200},
                                                  {Arg::kPathID, Arg::kPathID});
inline constexpr OperationRow AddPrivateChannelMember = objectRow("AddPrivateChannelMember", "POST",
                                                  "%s/api/v1/guilds/%s/channels/%s/members/%d", {201},
                                                  {Arg::kPathID, Arg::kPathID, Arg::kUserID});
inline constexpr OperationRow RemovePrivateChannelMember = boolRow("RemovePrivateChannelMember", "DELETE",
                                                   "%s/api/v1/guilds/%s/channels/%s/members/%d", {204},
                                                   {Arg::kPathID, Arg::kPathID, Arg::kUserID});

// The rows registered as bound App operations under their names.
inline constexpr const OperationRow* kChannelOperations[] = {
    &ListGuildChannels,
    &CreateGuildChannel,
    &UpdateGuildChannel,
    &DeleteGuildChannel,
    &ListChannelPermissionOverrides,
    &UpsertChannelRolePermissionOverride,
    &DeleteChannelRolePermissionOverride,
    &UpsertChannelUserPermissionOverride,
    &DeleteChannelUserPermissionOverride,
    &ListChannelAccessUsers,
    &ListPrivateChannelMembers,
    &AddPrivateChannelMember,
    &RemovePrivateChannelMember,
};

}  // namespace tv::tessik
