// Employee-role administration at the account service: roles, the employees
// that hold each, their permissions and billing scopes
// (controllers/billing/employee_rows.h). A call that names a role checks the
// role (and the employee) before the token is looked at, so a bad one is
// refused the same whether anyone is signed in; the service decides the rest.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/billing/builders.h"
#include "controllers/billing/employee_rows.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

namespace e = billing::employee;

// The employee administration goes where the account service's calls go.
static_assert(billing::kEmployeeAdministration.name == auth::kAccountService.name);

constexpr std::string_view kNoRole = "a valid role is required";
constexpr std::string_view kNoEmployee = "a role and employee are required";

// The role first, then the rest of the row's arguments.
rows::Outcome run(Billing& area, const rows::OperationRow& row, std::int64_t roleID,
                  std::vector<rows::ArgValue> rest = {}) {
  if (roleID < 1) return rows::refuse(row, 400, std::string(kNoRole));
  std::vector<rows::ArgValue> args;
  args.reserve(rest.size() + 1);
  args.emplace_back(roleID);
  std::move(rest.begin(), rest.end(), std::back_inserter(args));
  return runRow(area.services(), row, args);
}

rows::Body bodyOf(const json::Value* object) { return {object != nullptr ? *object : json::Value()}; }

// A tag typed as "@name" and as "name" is the same employee.
std::string employeeReference(std::string_view employee) {
  std::string_view ref = text::trim(employee);
  if (ref.starts_with('@')) ref.remove_prefix(1);
  return std::string(ref);
}

rows::Outcome updateEmployeeRole(Billing& area, std::int64_t roleID, json::Value* changes) {
  return run(area, e::kUpdateRole, roleID, {bodyOf(changes)});
}

rows::Outcome deleteEmployeeRole(Billing& area, std::int64_t roleID) { return run(area, e::kDeleteRole, roleID); }

rows::Outcome listEmployeeRoleUsers(Billing& area, std::int64_t roleID) { return run(area, e::kRoleUsers, roleID); }

// "@" alone passes the blank check and is sent as an empty reference: the
// service judges it.
rows::Outcome addEmployeeRoleUser(Billing& area, std::int64_t roleID, std::string_view employee, bool primary) {
  if (roleID < 1 || text::trim(employee).empty()) return rows::refuse(e::kAddRoleUser, 400, std::string(kNoEmployee));
  return run(area, e::kAddRoleUser, roleID, {employeeReference(employee), primary});
}

// A reference that is empty once its "@" is gone, or "." or "..", would
// name the role's whole user list (or another path): refused.
rows::Outcome removeEmployeeRoleUser(Billing& area, std::int64_t roleID, std::string_view employee) {
  const std::string reference = employeeReference(employee);
  if (roleID < 1 || text::trim(employee).empty() || url::path_segment(reference).err) {
    return rows::refuse(e::kRemoveRoleUser, 400, std::string(kNoEmployee));
  }
  return run(area, e::kRemoveRoleUser, roleID, {reference});
}

rows::Outcome getRolePermissions(Billing& area, std::int64_t roleID) {
  return run(area, e::kRolePermissions, roleID);
}

rows::Outcome setRolePermissions(Billing& area, std::int64_t roleID,
                                 const std::optional<std::vector<std::string>>& permissions) {
  json::Value body = json::Value::object();
  body.set("permissions", billing::textListValue(permissions));
  return run(area, e::kSetRolePermissions, roleID, {rows::Body{std::move(body)}});
}

rows::Outcome getBillingRoleScopes(Billing& area, std::int64_t roleID) { return run(area, e::kRoleScopes, roleID); }

rows::Outcome setBillingRoleScopes(Billing& area, std::int64_t roleID, json::Value* scopes) {
  return run(area, e::kSetRoleScopes, roleID, {bodyOf(scopes)});
}

constexpr BoundOperation<Billing> kEmployeeRoleOperations[] = {
    bind<&updateEmployeeRole>("AdminUpdateEmployeeRole"),
    bind<&deleteEmployeeRole>("AdminDeleteEmployeeRole"),
    bind<&listEmployeeRoleUsers>("AdminListEmployeeRoleUsers"),
    bind<&addEmployeeRoleUser>("AdminAddEmployeeRoleUser"),
    bind<&removeEmployeeRoleUser>("AdminRemoveEmployeeRoleUser"),
    bind<&getRolePermissions>("AdminGetRolePermissions"),
    bind<&setRolePermissions>("AdminSetRolePermissions"),
    bind<&getBillingRoleScopes>("AdminGetBillingRoleScopes"),
    bind<&setBillingRoleScopes>("AdminSetBillingRoleScopes"),
};

}  // namespace

void Billing::addEmployeeRoleOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, billing::kEmployeeRoleRows);
  registerAll("App", *this, kEmployeeRoleOperations, bindings, billing::kEmployeeAdministration.name);
}

}  // namespace tv::app
