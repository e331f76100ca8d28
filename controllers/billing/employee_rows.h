#pragma once
// Employee administration at the account service as the billing screens
// call it (kEmployeeAdministration, subscription_codec.h): the employee's own
// access, roles, the employees that hold each, their permissions and
// billing scopes. The plain calls are bound as they are; the calls that
// name a role are typed functions of the program root that check the role
// (and employee) before the token is looked at, then run their row.
#include "controllers/billing/subscription_codec.h"
#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"

namespace tv::billing {

namespace employee {

using rows::Arg;
using rows::Kind;

// Any reply status is the service's to judge, any JSON value may answer.
constexpr rows::OperationRow row(std::string_view name, std::string_view method, std::string_view path,
                                 rows::ArgSpecs args = {}) {
  return rows::OperationRow(name, method, path, {}, args, rows::Shape::kAny, kEmployeeAdministration);
}

inline constexpr rows::ArgSpec kRole = Arg::kRoleID;

// The employee's own access, tagged with the service that answered.
inline constexpr rows::OperationRow kAccess = row("BillingGetEmployeeAccess", "GET", "%s/v1/emp/access/me");

// A role by its ID (1 or more) and what it holds.
inline constexpr rows::OperationRow kUpdateRole = row("AdminUpdateEmployeeRole", "PATCH", "%s/v1/emp/roles/%d",
                                                      {kRole, Arg::kBody});
inline constexpr rows::OperationRow kDeleteRole = row("AdminDeleteEmployeeRole", "DELETE", "%s/v1/emp/roles/%d",
                                                      {kRole});
inline constexpr rows::OperationRow kRoleUsers =
    row("AdminListEmployeeRoleUsers", "GET", "%s/v1/emp/roles/%d/users?limit=100", {kRole});
// The employee as a reference without its "@".
inline constexpr rows::OperationRow kAddRoleUser =
    row("AdminAddEmployeeRoleUser", "POST", "%s/v1/emp/roles/%d/users",
        {kRole, Arg::field("user_verevir_id"), Arg::field("primary", Kind::kBool)});
inline constexpr rows::OperationRow kRemoveRoleUser =
    row("AdminRemoveEmployeeRoleUser", "DELETE", "%s/v1/emp/roles/%d/users/%s", {kRole, Arg::kPathID});
inline constexpr rows::OperationRow kRolePermissions =
    row("AdminGetRolePermissions", "GET", "%s/v1/emp/roles/%d/permissions", {kRole});
// {"permissions": the list, or null without one}.
inline constexpr rows::OperationRow kSetRolePermissions =
    row("AdminSetRolePermissions", "PUT", "%s/v1/emp/roles/%d/permissions", {kRole, Arg::kBody});
inline constexpr rows::OperationRow kRoleScopes =
    row("AdminGetBillingRoleScopes", "GET", "%s/v1/emp/roles/%d/billing-scopes", {kRole});
inline constexpr rows::OperationRow kSetRoleScopes =
    row("AdminSetBillingRoleScopes", "PUT", "%s/v1/emp/roles/%d/billing-scopes", {kRole, Arg::kBody});

}  // namespace employee

// The employee administration calls bound as they are: the role list by a
// trimmed name ("limit" and "page" fixed), a new role (its object as given,
// null as null) and the permission catalog.
inline constexpr rows::OperationRow kEmployeeRoleRows[] = {
    employee::row("AdminListEmployeeRoles", "GET", "%s/v1/emp/roles?limit=100&page=1",
                  {rows::Arg::query("name", rows::Kind::kTrimmedText)}),
    employee::row("AdminCreateEmployeeRole", "POST", "%s/v1/emp/roles", {rows::Arg::kBody}),
    employee::row("AdminListPermissionCatalog", "GET", "%s/v1/emp/permissions"),
};

}  // namespace tv::billing
