/*
 * Declares guild endpoints of the chat service as compile-time OperationRow values. Each is built
 * by objectRow, boolRow or listRow from a row name, an HTTP method, a URL template, the accepted
 * statuses and the argument kinds in order. In each template the leading %s takes the base URL.
 * Each later %s or %d takes the next path-ID, user-ID or role-ID argument in the order listed;
 * query and body arguments have no placeholder. The rows hold no state and need no call order. The
 * list at the end names all 42 rows in declaration order, so a new row goes there too.
 */
#pragma once
// The guild calls of the chat service that are single table rows (see
// operations.h for what a row says and how to add one): a guild itself,
// personal invites and invite links, join requests, members, roles and
// their permissions, storage and the audit log. The guild list, guild
// creation and the guild image upload have logic of their own (guilds.h).
#include "controllers/tessik/operations.h"

namespace tv::tessik {

// --- guilds -----------------------------------------------------------------
inline constexpr OperationRow GetGuild = objectRow("GetGuild", "GET", "%s/api/v1/guilds/%s", {200}, {Arg::kPathID});
// Same path as GetGuild. The body comes after the guild ID and fills no placeholder, and only 200
// is listed as accepted.
inline constexpr OperationRow UpdateGuild = objectRow("UpdateGuild", "PATCH", "%s/api/v1/guilds/%s", {200},
                                      {Arg::kPathID, Arg::kBody});
// Differs from GetGuild by method only. The bool row lists 204 alone, so a 200 reply is not among
// its accepted statuses.
inline constexpr OperationRow DeleteGuild = boolRow("DeleteGuild", "DELETE", "%s/api/v1/guilds/%s", {204}, {Arg::kPathID});
// Unlike DeleteGuild this adds /leave under the guild path; both list only 204.
inline constexpr OperationRow LeaveGuild = boolRow("LeaveGuild", "DELETE", "%s/api/v1/guilds/%s/leave", {204}, {Arg::kPathID});
// The guild ID fills the second %s and the numeric user ID fills %d, in argument order.
inline constexpr OperationRow BanGuildMember = boolRow("BanGuildMember", "POST", "%s/api/v1/guilds/%s/ban/%d", {204},
                                       {Arg::kPathID, Arg::kUserID});

// --- personal invites ---------------------------------------------------------
inline constexpr OperationRow ListGuildInvites = listRow("ListGuildInvites", "GET", "%s/api/v1/guilds/%s/invites", {200},
                                         {Arg::kPathID, Arg::kQuery});
// Three arguments for two placeholders after the base: the guild ID goes into %s and the user ID
// into %d, and the body comes last with no placeholder. Only 201 is accepted.
inline constexpr OperationRow CreateGuildInvite = objectRow("CreateGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/users/%d",
                                            {201}, {Arg::kPathID, Arg::kUserID, Arg::kBody});
// Two path IDs in order: the guild ID, then the invite ID in the third %s.
inline constexpr OperationRow GetGuildInvite = objectRow("GetGuildInvite", "GET", "%s/api/v1/guilds/%s/invites/%s", {200},
                                         {Arg::kPathID, Arg::kPathID});
// Accept, decline and revoke share one shape: two path IDs, a POST with no body argument, and 204
// as the only accepted status.
inline constexpr OperationRow AcceptGuildInvite = boolRow("AcceptGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/%s/accept",
                                          {204}, {Arg::kPathID, Arg::kPathID});
inline constexpr OperationRow DeclineGuildInvite = boolRow("DeclineGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/%s/decline",
                                           {204}, {Arg::kPathID, Arg::kPathID});
inline constexpr OperationRow RevokeGuildInvite = boolRow("RevokeGuildInvite", "POST", "%s/api/v1/guilds/%s/invites/%s/revoke",
                                          {204}, {Arg::kPathID, Arg::kPathID});
// No guild ID: the base is the only placeholder, and the query is the single argument.
inline constexpr OperationRow ListMyGuildInvites = listRow("ListMyGuildInvites", "GET", "%s/api/v1/users/me/guild-invites", {200},
                                           {Arg::kQuery});

// --- invite links (codes are path segments like every ID) ---------------------
inline constexpr OperationRow ListGuildInviteLinks = listRow("ListGuildInviteLinks", "GET", "%s/api/v1/guilds/%s/invite-links",
                                             {200}, {Arg::kPathID, Arg::kQuery});
// Only 201 is accepted, although the list row for the same path answers 200.
inline constexpr OperationRow CreateGuildInviteLink = objectRow("CreateGuildInviteLink", "POST", "%s/api/v1/guilds/%s/invite-links",
                                                {201}, {Arg::kPathID, Arg::kBody});
// The code is the only path ID and no guild ID is taken, since the path sits outside /guilds.
inline constexpr OperationRow GetInviteLinkByCode = objectRow("GetInviteLinkByCode", "GET", "%s/api/v1/invite-links/%s", {200},
                                              {Arg::kPathID});
// Takes the same single code, but under /public/guild-invitations rather than /invite-links.
inline constexpr OperationRow ResolveGuildInvitationLink = objectRow("ResolveGuildInvitationLink", "GET",
                                                     "%s/api/v1/public/guild-invitations/%s", {200}, {Arg::kPathID});
// A POST with no body argument that expects an object with 200, not 201.
inline constexpr OperationRow JoinGuildInvitationLink = objectRow("JoinGuildInvitationLink", "POST", "%s/api/v1/invite-links/%s/join",
                                                  {200}, {Arg::kPathID});
// Lists 204 before 200; both are accepted for this bool row.
inline constexpr OperationRow RevokeInviteLinkByCode = boolRow("RevokeInviteLinkByCode", "POST", "%s/api/v1/invite-links/%s/revoke",
                                               {204, 200}, {Arg::kPathID});

// --- join requests --------------------------------------------------------------
inline constexpr OperationRow ListGuildJoinRequests = listRow("ListGuildJoinRequests", "GET", "%s/api/v1/guilds/%s/join-requests",
                                              {200}, {Arg::kPathID, Arg::kQuery});
// The guild ID fills the path and the body follows it; only 201 is accepted.
inline constexpr OperationRow CreateGuildJoinRequest = objectRow("CreateGuildJoinRequest", "POST",
                                                 "%s/api/v1/guilds/%s/join-requests", {201},
                                                 {Arg::kPathID, Arg::kBody});
// The join request's own ID is the second path ID, placed in the third %s.
inline constexpr OperationRow GetGuildJoinRequest = objectRow("GetGuildJoinRequest", "GET", "%s/api/v1/guilds/%s/join-requests/%s",
                                              {200}, {Arg::kPathID, Arg::kPathID});
// Cancelling is a DELETE on the request's own path, while approve and reject POST to subpaths. All
// three accept only 204.
inline constexpr OperationRow CancelGuildJoinRequest = boolRow("CancelGuildJoinRequest", "DELETE",
                                               "%s/api/v1/guilds/%s/join-requests/%s", {204},
                                               {Arg::kPathID, Arg::kPathID});
inline constexpr OperationRow ApproveGuildJoinRequest = boolRow("ApproveGuildJoinRequest", "POST",
                                                "%s/api/v1/guilds/%s/join-requests/%s/approve", {204},
                                                {Arg::kPathID, Arg::kPathID});
inline constexpr OperationRow RejectGuildJoinRequest = boolRow("RejectGuildJoinRequest", "POST",
                                               "%s/api/v1/guilds/%s/join-requests/%s/reject", {204},
                                               {Arg::kPathID, Arg::kPathID});

// --- members and users ------------------------------------------------------------
inline constexpr OperationRow ListGuildMembers = listRow("ListGuildMembers", "GET", "%s/api/v1/guilds/%s/members", {200},
                                         {Arg::kPathID, Arg::kQuery});
// Same path as the next row, but with no query argument, so no query string is sent.
inline constexpr OperationRow ListGuildUsers = listRow("ListGuildUsers", "GET", "%s/api/v1/guilds/%s/users", {200}, {Arg::kPathID});
// The same endpoint with a query as its second argument. It is a separate row so that both forms
// are registered.
inline constexpr OperationRow ListGuildUsersWithQuery = listRow("ListGuildUsersWithQuery", "GET", "%s/api/v1/guilds/%s/users", {200},
                                                {Arg::kPathID, Arg::kQuery});
// A bool row that still takes a body. Only 201 is accepted, unlike the 204 of the other bool rows
// in this section.
inline constexpr OperationRow AddGuildMember = boolRow("AddGuildMember", "POST", "%s/api/v1/guilds/%s/members", {201},
                                       {Arg::kPathID, Arg::kBody});
// Accepts 204 or 200. The user ID is a number filling %d, not an escaped path segment.
inline constexpr OperationRow RemoveGuildMember = boolRow("RemoveGuildMember", "DELETE", "%s/api/v1/guilds/%s/members/%d", {204, 200},
                                          {Arg::kPathID, Arg::kUserID});
// Guild ID, then user ID: the order of the template's %s and %d.
inline constexpr OperationRow ListGuildMemberRoles = listRow("ListGuildMemberRoles", "GET", "%s/api/v1/guilds/%s/members/%d/roles",
                                             {200}, {Arg::kPathID, Arg::kUserID});

// --- roles and permissions -----------------------------------------------------------
inline constexpr OperationRow ListGuildRoles = listRow("ListGuildRoles", "GET", "%s/api/v1/guilds/%s/roles", {200}, {Arg::kPathID});
// Accepts 201 or 200, where the other creation rows here list 201 alone.
inline constexpr OperationRow CreateGuildRole = objectRow("CreateGuildRole", "POST", "%s/api/v1/guilds/%s/roles", {201, 200},
                                          {Arg::kPathID, Arg::kBody});
// The role ID is numeric and fills %d after the guild ID.
inline constexpr OperationRow GetGuildRole = objectRow("GetGuildRole", "GET", "%s/api/v1/guilds/%s/roles/%d", {200},
                                       {Arg::kPathID, Arg::kRoleID});
// The arguments follow the template order (guild ID, role ID), then the body.
inline constexpr OperationRow UpdateGuildRole = objectRow("UpdateGuildRole", "PATCH", "%s/api/v1/guilds/%s/roles/%d", {200},
                                          {Arg::kPathID, Arg::kRoleID, Arg::kBody});
// Accepts 204 or 200, where DeleteGuild lists only 204.
inline constexpr OperationRow DeleteGuildRole = boolRow("DeleteGuildRole", "DELETE", "%s/api/v1/guilds/%s/roles/%d", {204, 200},
                                        {Arg::kPathID, Arg::kRoleID});
// Reads a role's permissions as one object, on a path below the role.
inline constexpr OperationRow GetGuildRolePermissions = objectRow("GetGuildRolePermissions", "GET",
                                                  "%s/api/v1/guilds/%s/roles/%d/permissions", {200},
                                                  {Arg::kPathID, Arg::kRoleID});
// Uses PUT on the permissions path, whereas UpdateGuildRole uses PATCH on the role itself.
inline constexpr OperationRow UpdateGuildRolePermissions = objectRow("UpdateGuildRolePermissions", "PUT",
                                                     "%s/api/v1/guilds/%s/roles/%d/permissions", {200},
                                                     {Arg::kPathID, Arg::kRoleID, Arg::kBody});
// No role ID: the guild's default permissions sit directly under the guild path.
inline constexpr OperationRow UpdateGuildDefaultPermissions = objectRow("UpdateGuildDefaultPermissions", "PUT",
                                                        "%s/api/v1/guilds/%s/permissions/default", {200},
                                                        {Arg::kPathID, Arg::kBody});
// A role membership change reports success only when nothing failed.
inline constexpr OperationRow AddGuildRoleMember = boolRow("AddGuildRoleMember", "POST", "%s/api/v1/guilds/%s/roles/%d/members/%d",
                                           {204, 201, 200}, {Arg::kPathID, Arg::kRoleID, Arg::kUserID},
                                           BoolRule::kObjectBody);
// Same body rule as AddGuildRoleMember, but 201 is not among its accepted statuses.
inline constexpr OperationRow RemoveGuildRoleMember = boolRow("RemoveGuildRoleMember", "DELETE",
                                              "%s/api/v1/guilds/%s/roles/%d/members/%d", {204, 200},
                                              {Arg::kPathID, Arg::kRoleID, Arg::kUserID}, BoolRule::kObjectBody);

// --- storage and audit log --------------------------------------------------------------
inline constexpr OperationRow GetGuildStorage = objectRow("GetGuildStorage", "GET", "%s/api/v1/guilds/%s/storage", {200},
                                          {Arg::kPathID});
// The audit log is a list row whose query is the second argument.
inline constexpr OperationRow GetGuildAuditLogs = listRow("GetGuildAuditLogs", "GET", "%s/api/v1/guilds/%s/audit-logs", {200},
                                          {Arg::kPathID, Arg::kQuery});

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
