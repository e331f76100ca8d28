#pragma once
// The guild calls of the chat service that are single table rows (see
// operations.h for what a row says and how to add one): a guild itself,
// personal invites and invite links, join requests, members, roles and
// their permissions, storage and the audit log. The guild list, guild
// creation and the guild image upload have logic of their own (guilds.h).
#include "controllers/tessik/operations.h"

namespace tv::tessik {

// --- guilds -----------------------------------------------------------------
inline constexpr ObjectOp GetGuild{"GetGuild", "GET", "%s/api/v1/guilds/%s", {200}, {Arg::kPathID}};
inline constexpr ObjectOp UpdateGuild{"UpdateGuild", "PATCH", "%s/api/v1/guilds/%s", {200},
                                      {Arg::kPathID, Arg::kBody}};
inline constexpr BoolOp DeleteGuild{"DeleteGuild", "DELETE", "%s/api/v1/guilds/%s", {204}, {Arg::kPathID}};
inline constexpr BoolOp LeaveGuild{"LeaveGuild", "DELETE", "%s/api/v1/guilds/%s/leave", {204}, {Arg::kPathID}};
inline constexpr BoolOp BanGuildMember{"BanGuildMember", "POST", "%s/api/v1/guilds/%s/ban/%d", {204},
                                       {Arg::kPathID, Arg::kUserID}};

// --- personal invites ---------------------------------------------------------
inline constexpr ListOp ListGuildInvites{"ListGuildInvites", "GET", "%s/api/v1/guilds/%s/invites", {200},
                                         {Arg::kPathID, Arg::kQuery}};
inline constexpr ObjectOp CreateGuildInvite{"CreateGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/users/%d",
                                            {201}, {Arg::kPathID, Arg::kUserID, Arg::kBody}};
inline constexpr ObjectOp GetGuildInvite{"GetGuildInvite", "GET", "%s/api/v1/guilds/%s/invites/%s", {200},
                                         {Arg::kPathID, Arg::kPathID}};
inline constexpr BoolOp AcceptGuildInvite{"AcceptGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/%s/accept",
                                          {204}, {Arg::kPathID, Arg::kPathID}};
inline constexpr BoolOp DeclineGuildInvite{"DeclineGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/%s/decline",
                                           {204}, {Arg::kPathID, Arg::kPathID}};
inline constexpr BoolOp RevokeGuildInvite{"RevokeGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/%s/revoke",
                                          {204}, {Arg::kPathID, Arg::kPathID}};
inline constexpr ListOp ListMyGuildInvites{"ListMyGuildInvites", "GET", "%s/api/v1/users/me/guild-invites", {200},
                                           {Arg::kQuery}};

// --- invite links (codes are path segments like every ID) ---------------------
inline constexpr ListOp ListGuildInviteLinks{"ListGuildInviteLinks", "GET", "%s/api/v1/guilds/%s/invite-links",
                                             {200}, {Arg::kPathID, Arg::kQuery}};
inline constexpr ObjectOp CreateGuildInviteLink{"CreateGuildInviteLink", "POST", "%s/api/v1/guilds/%s/invite-links",
                                                {201}, {Arg::kPathID, Arg::kBody}};
inline constexpr ObjectOp GetInviteLinkByCode{"GetInviteLinkByCode", "GET", "%s/api/v1/invite-links/%s", {200},
                                              {Arg::kPathID}};
inline constexpr ObjectOp ResolveGuildInvitationLink{"ResolveGuildInvitationLink", "GET",
                                                     "%s/api/v1/public/guild-invitations/%s", {200}, {Arg::kPathID}};
inline constexpr ObjectOp JoinGuildInvitationLink{"JoinGuildInvitationLink", "POST", "%s/api/v1/invite-links/%s/join",
                                                  {200}, {Arg::kPathID}};
inline constexpr BoolOp RevokeInviteLinkByCode{"RevokeInviteLinkByCode", "POST", "%s/api/v1/invite-links/%s/revoke",
                                               {204, 200}, {Arg::kPathID}};

// --- join requests --------------------------------------------------------------
inline constexpr ListOp ListGuildJoinRequests{"ListGuildJoinRequests", "GET", "%s/api/v1/guilds/%s/join-requests",
                                              {200}, {Arg::kPathID, Arg::kQuery}};
inline constexpr ObjectOp CreateGuildJoinRequest{"CreateGuildJoinRequest", "POST",
                                                 "%s/api/v1/guilds/%s/join-requests", {201},
                                                 {Arg::kPathID, Arg::kBody}};
inline constexpr ObjectOp GetGuildJoinRequest{"GetGuildJoinRequest", "GET", "%s/api/v1/guilds/%s/join-requests/%s",
                                              {200}, {Arg::kPathID, Arg::kPathID}};
inline constexpr BoolOp CancelGuildJoinRequest{"CancelGuildJoinRequest", "DELETE",
                                               "%s/api/v1/guilds/%s/join-requests/%s", {204},
                                               {Arg::kPathID, Arg::kPathID}};
inline constexpr BoolOp ApproveGuildJoinRequest{"ApproveGuildJoinRequest", "POST",
                                                "%s/api/v1/guilds/%s/join-requests/%s/approve", {204},
                                                {Arg::kPathID, Arg::kPathID}};
inline constexpr BoolOp RejectGuildJoinRequest{"RejectGuildJoinRequest", "POST",
                                               "%s/api/v1/guilds/%s/join-requests/%s/reject", {204},
                                               {Arg::kPathID, Arg::kPathID}};

// --- members and users ------------------------------------------------------------
inline constexpr ListOp ListGuildMembers{"ListGuildMembers", "GET", "%s/api/v1/guilds/%s/members", {200},
                                         {Arg::kPathID, Arg::kQuery}};
inline constexpr ListOp ListGuildUsers{"ListGuildUsers", "GET", "%s/api/v1/guilds/%s/users", {200}, {Arg::kPathID}};
inline constexpr ListOp ListGuildUsersWithQuery{"ListGuildUsersWithQuery", "GET", "%s/api/v1/guilds/%s/users", {200},
                                                {Arg::kPathID, Arg::kQuery}};
inline constexpr BoolOp AddGuildMember{"AddGuildMember", "POST", "%s/api/v1/guilds/%s/members", {201},
                                       {Arg::kPathID, Arg::kBody}};
inline constexpr BoolOp RemoveGuildMember{"RemoveGuildMember", "DELETE", "%s/api/v1/guilds/%s/members/%d", {204, 200},
                                          {Arg::kPathID, Arg::kUserID}};
inline constexpr ListOp ListGuildMemberRoles{"ListGuildMemberRoles", "GET", "%s/api/v1/guilds/%s/members/%d/roles",
                                             {200}, {Arg::kPathID, Arg::kUserID}};

// --- roles and permissions -----------------------------------------------------------
inline constexpr ListOp ListGuildRoles{"ListGuildRoles", "GET", "%s/api/v1/guilds/%s/roles", {200}, {Arg::kPathID}};
inline constexpr ObjectOp CreateGuildRole{"CreateGuildRole", "POST", "%s/api/v1/guilds/%s/roles", {201, 200},
                                          {Arg::kPathID, Arg::kBody}};
inline constexpr ObjectOp GetGuildRole{"GetGuildRole", "GET", "%s/api/v1/guilds/%s/roles/%d", {200},
                                       {Arg::kPathID, Arg::kRoleID}};
inline constexpr ObjectOp UpdateGuildRole{"UpdateGuildRole", "PATCH", "%s/api/v1/guilds/%s/roles/%d", {200},
                                          {Arg::kPathID, Arg::kRoleID, Arg::kBody}};
inline constexpr BoolOp DeleteGuildRole{"DeleteGuildRole", "DELETE", "%s/api/v1/guilds/%s/roles/%d", {204, 200},
                                        {Arg::kPathID, Arg::kRoleID}};
inline constexpr ObjectOp GetGuildRolePermissions{"GetGuildRolePermissions", "GET",
                                                  "%s/api/v1/guilds/%s/roles/%d/permissions", {200},
                                                  {Arg::kPathID, Arg::kRoleID}};
inline constexpr ObjectOp UpdateGuildRolePermissions{"UpdateGuildRolePermissions", "PUT",
                                                     "%s/api/v1/guilds/%s/roles/%d/permissions", {200},
                                                     {Arg::kPathID, Arg::kRoleID, Arg::kBody}};
inline constexpr ObjectOp UpdateGuildDefaultPermissions{"UpdateGuildDefaultPermissions", "PUT",
                                                        "%s/api/v1/guilds/%s/permissions/default", {200},
                                                        {Arg::kPathID, Arg::kBody}};
// A role membership change reports success only when nothing failed.
inline constexpr BoolOp AddGuildRoleMember{"AddGuildRoleMember", "POST", "%s/api/v1/guilds/%s/roles/%d/members/%d",
                                           {204, 201, 200}, {Arg::kPathID, Arg::kRoleID, Arg::kUserID},
                                           BoolRule::kObjectBody};
inline constexpr BoolOp RemoveGuildRoleMember{"RemoveGuildRoleMember", "DELETE",
                                              "%s/api/v1/guilds/%s/roles/%d/members/%d", {204, 200},
                                              {Arg::kPathID, Arg::kRoleID, Arg::kUserID}, BoolRule::kObjectBody};

// --- storage and audit log --------------------------------------------------------------
inline constexpr ObjectOp GetGuildStorage{"GetGuildStorage", "GET", "%s/api/v1/guilds/%s/storage", {200},
                                          {Arg::kPathID}};
inline constexpr ListOp GetGuildAuditLogs{"GetGuildAuditLogs", "GET", "%s/api/v1/guilds/%s/audit-logs", {200},
                                          {Arg::kPathID, Arg::kQuery}};

// Every row above, registered as bound App operations.
inline constexpr const OperationRow* kGuildOperations[] = {
    &GetGuild,
    &UpdateGuild,
    &DeleteGuild,
    &LeaveGuild,
    &BanGuildMember,
    &ListGuildInvites,
    &CreateGuildInvite,
    &GetGuildInvite,
    &AcceptGuildInvite,
    &DeclineGuildInvite,
    &RevokeGuildInvite,
    &ListMyGuildInvites,
    &ListGuildInviteLinks,
    &CreateGuildInviteLink,
    &GetInviteLinkByCode,
    &ResolveGuildInvitationLink,
    &JoinGuildInvitationLink,
    &RevokeInviteLinkByCode,
    &ListGuildJoinRequests,
    &CreateGuildJoinRequest,
    &GetGuildJoinRequest,
    &CancelGuildJoinRequest,
    &ApproveGuildJoinRequest,
    &RejectGuildJoinRequest,
    &ListGuildMembers,
    &ListGuildUsers,
    &ListGuildUsersWithQuery,
    &AddGuildMember,
    &RemoveGuildMember,
    &ListGuildMemberRoles,
    &ListGuildRoles,
    &CreateGuildRole,
    &GetGuildRole,
    &UpdateGuildRole,
    &DeleteGuildRole,
    &GetGuildRolePermissions,
    &UpdateGuildRolePermissions,
    &UpdateGuildDefaultPermissions,
    &AddGuildRoleMember,
    &RemoveGuildRoleMember,
    &GetGuildStorage,
    &GetGuildAuditLogs,
};

}  // namespace tv::tessik
