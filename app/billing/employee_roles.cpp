// Employee-role administration at the account service: roles, the employees
// that hold each, their permissions and billing scopes. The arguments'
// shape is checked before the token is looked at, so a bad role is refused
// the same whether anyone is signed in; the service decides the rest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/billing/billing_request.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

constexpr std::string_view kNoRole = "a valid role is required";
constexpr std::string_view kNoEmployee = "a role and employee are required";

billing::Response employeeAdminRequest(const Billing& area, std::string_view method, std::string_view path,
                                       const std::optional<json::Value>& body = std::nullopt) {
  return billingRequestAt(area.services(), rows::BaseURL::kAccountService, method, path, body);
}

std::string rolePath(std::int64_t roleID, std::string_view rest = {}) {
  return "/v1/emp/roles/" + std::to_string(roleID) + std::string(rest);
}

// A tag typed as "@name" and as "name" is the same employee.
std::string employeeReference(std::string_view employee) {
  std::string_view ref = text::trim(employee);
  if (ref.starts_with('@')) ref.remove_prefix(1);
  return std::string(ref);
}

billing::Response listEmployeeRoles(Billing& area, std::string_view nameFilter) {
  url::Values query;
  query.set("limit", "100");
  if (std::string_view name = text::trim(nameFilter); !name.empty()) query.set("name", std::string(name));
  query.set("page", "1");
  return employeeAdminRequest(area, "GET", "/v1/emp/roles?" + query.encode());
}

billing::Response createEmployeeRole(Billing& area, json::Value* role) {
  return employeeAdminRequest(area, "POST", "/v1/emp/roles", role != nullptr ? *role : json::Value());
}

billing::Response updateEmployeeRole(Billing& area, std::int64_t roleID, json::Value* changes) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  return employeeAdminRequest(area, "PATCH", rolePath(roleID), changes != nullptr ? *changes : json::Value());
}

billing::Response deleteEmployeeRole(Billing& area, std::int64_t roleID) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  return employeeAdminRequest(area, "DELETE", rolePath(roleID));
}

billing::Response listEmployeeRoleUsers(Billing& area, std::int64_t roleID) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  return employeeAdminRequest(area, "GET", rolePath(roleID, "/users?limit=100"));
}

// "@" alone passes the blank check and is sent as an empty reference: the
// service judges it.
billing::Response addEmployeeRoleUser(Billing& area, std::int64_t roleID, std::string_view employee, bool primary) {
  if (roleID < 1 || text::trim(employee).empty()) return billingRefusal(400, std::string(kNoEmployee));
  json::Value body = json::Value::object();
  body.set("user_verevir_id", employeeReference(employee));
  body.set("primary", primary);
  return employeeAdminRequest(area, "POST", rolePath(roleID, "/users"), body);
}

// A reference that is empty once its "@" is gone, or "." or "..", would
// name the role's whole user list (or another path): refused.
billing::Response removeEmployeeRoleUser(Billing& area, std::int64_t roleID, std::string_view employee) {
  if (roleID < 1 || text::trim(employee).empty()) return billingRefusal(400, std::string(kNoEmployee));
  url::SegmentResult segment = url::path_segment(employeeReference(employee));
  if (segment.err) return billingRefusal(400, std::string(kNoEmployee));
  return employeeAdminRequest(area, "DELETE", rolePath(roleID, "/users/" + segment.segment));
}

billing::Response listPermissionCatalog(Billing& area) {
  return employeeAdminRequest(area, "GET", "/v1/emp/permissions");
}

billing::Response getRolePermissions(Billing& area, std::int64_t roleID) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  return employeeAdminRequest(area, "GET", rolePath(roleID, "/permissions"));
}

billing::Response setRolePermissions(Billing& area, std::int64_t roleID,
                                     const std::optional<std::vector<std::string>>& permissions) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  json::Value list;  // null without a list
  if (permissions) {
    list = json::Value::array();
    for (const std::string& p : *permissions) list.push_back(json::Value(p));
  }
  json::Value body = json::Value::object();
  body.set("permissions", std::move(list));
  return employeeAdminRequest(area, "PUT", rolePath(roleID, "/permissions"), body);
}

billing::Response getBillingRoleScopes(Billing& area, std::int64_t roleID) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  return employeeAdminRequest(area, "GET", rolePath(roleID, "/billing-scopes"));
}

billing::Response setBillingRoleScopes(Billing& area, std::int64_t roleID, json::Value* scopes) {
  if (roleID < 1) return billingRefusal(400, std::string(kNoRole));
  return employeeAdminRequest(area, "PUT", rolePath(roleID, "/billing-scopes"),
                              scopes != nullptr ? *scopes : json::Value());
}

constexpr BoundOperation<Billing> kEmployeeRoleOperations[] = {
    bind<&listEmployeeRoles>("AdminListEmployeeRoles"),
    bind<&createEmployeeRole>("AdminCreateEmployeeRole"),
    bind<&updateEmployeeRole>("AdminUpdateEmployeeRole"),
    bind<&deleteEmployeeRole>("AdminDeleteEmployeeRole"),
    bind<&listEmployeeRoleUsers>("AdminListEmployeeRoleUsers"),
    bind<&addEmployeeRoleUser>("AdminAddEmployeeRoleUser"),
    bind<&removeEmployeeRoleUser>("AdminRemoveEmployeeRoleUser"),
    bind<&listPermissionCatalog>("AdminListPermissionCatalog"),
    bind<&getRolePermissions>("AdminGetRolePermissions"),
    bind<&setRolePermissions>("AdminSetRolePermissions"),
    bind<&getBillingRoleScopes>("AdminGetBillingRoleScopes"),
    bind<&setBillingRoleScopes>("AdminSetBillingRoleScopes"),
};

}  // namespace

void Billing::addEmployeeRoleOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kEmployeeRoleOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
