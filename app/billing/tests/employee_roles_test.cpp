// Employee-role administration called by name against the loopback account
// service: each operation on the wire, the role and employee checks (made
// before the token is looked at) and the bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/billing/tests/billing_fixture.h"

namespace tv::app::testsupport {
namespace {

// One employee-role call. When error is nullptr the call must reach the account service, and then
// method, the full target from /v1/emp on, and body are compared. For a refusal those three stay
// at their defaults and are not looked at.
struct Case {
  const char* label;
  bool signedIn;
  const char* op;
  platform::CallArgs args;
  const char* error;  // the local refusal; nullptr: sent
  const char* method = "";
  const char* target = "";
  const char* body = "";  // "" for none
};

// The refusals come first and hold whether signed in or out, because role and employee are checked
// before the token. The rows on the wire show the rules: an employee reference is trimmed and
// loses a leading @. Removal refuses @ alone and @.., while addition sends an empty reference.
// List queries add limit=100, plus page=1 for roles, with keys in alphabetical order. Object
// bodies come back with sorted keys, null passes as null, and a permission list is wrapped in an
// object.
const Case kCases[] = {
    // Refusals, signed in or not, before the token.
    {"role 0 while signed out", false, "AdminUpdateEmployeeRole", {"0", "{}"}, "a valid role is required"},
    {"negative role", true, "AdminGetRolePermissions", {"-3"}, "a valid role is required"},
    {"blank employee", false, "AdminAddEmployeeRoleUser", {"5", R"("  ")", "false"},
     "a role and employee are required"},
    {"role 0 with an employee", true, "AdminRemoveEmployeeRoleUser", {"0", R"("sam")"},
     "a role and employee are required"},
    // "@" alone would name the whole user list on removal.
    {"@ alone on removal", true, "AdminRemoveEmployeeRoleUser", {"5", R"(" @ ")"}, "a role and employee are required"},
    {"@.. on removal", true, "AdminRemoveEmployeeRoleUser", {"5", R"("@..")"}, "a role and employee are required"},
    // Signed out with a valid shape: the service's 401, nothing sent.
    {"signed out", false, "AdminListPermissionCatalog", {}, "authentication required"},
    // On the wire.
    {"roles without a filter", true, "AdminListEmployeeRoles", {R"("  ")"}, nullptr, "GET",
     "/v1/emp/roles?limit=100&page=1"},
    {"roles by name", true, "AdminListEmployeeRoles", {R"(" ops & team ")"}, nullptr, "GET",
     "/v1/emp/roles?limit=100&name=ops+%26+team&page=1"},
    {"create", true, "AdminCreateEmployeeRole", {R"({"name":"ops","b":1})"}, nullptr, "POST", "/v1/emp/roles",
     R"({"b":1,"name":"ops"})"},
    {"create without an object", true, "AdminCreateEmployeeRole", {"null"}, nullptr, "POST", "/v1/emp/roles", "null"},
    {"update", true, "AdminUpdateEmployeeRole", {"5", R"({"name":"x"})"}, nullptr, "PATCH", "/v1/emp/roles/5",
     R"({"name":"x"})"},
    {"delete", true, "AdminDeleteEmployeeRole", {"5"}, nullptr, "DELETE", "/v1/emp/roles/5"},
    {"users", true, "AdminListEmployeeRoleUsers", {"5"}, nullptr, "GET", "/v1/emp/roles/5/users?limit=100"},
    {"add @sam", true, "AdminAddEmployeeRoleUser", {"5", R"("  @sam ")", "true"}, nullptr, "POST",
     "/v1/emp/roles/5/users", R"({"primary":true,"user_verevir_id":"sam"})"},
    {"add @ alone sends an empty reference", true, "AdminAddEmployeeRoleUser", {"5", R"("@")", "false"}, nullptr,
     "POST", "/v1/emp/roles/5/users", R"({"primary":false,"user_verevir_id":""})"},
    {"remove a/b", true, "AdminRemoveEmployeeRoleUser", {"5", R"("a/b")"}, nullptr, "DELETE",
     "/v1/emp/roles/5/users/a%2Fb"},
    {"remove @sam", true, "AdminRemoveEmployeeRoleUser", {"5", R"(" @sam")"}, nullptr, "DELETE",
     "/v1/emp/roles/5/users/sam"},
    {"catalog", true, "AdminListPermissionCatalog", {}, nullptr, "GET", "/v1/emp/permissions"},
    {"permissions", true, "AdminGetRolePermissions", {"5"}, nullptr, "GET", "/v1/emp/roles/5/permissions"},
    {"permissions set empty", true, "AdminSetRolePermissions", {"5", "[]"}, nullptr, "PUT",
     "/v1/emp/roles/5/permissions", R"({"permissions":[]})"},
    {"permissions set none", true, "AdminSetRolePermissions", {"5", "null"}, nullptr, "PUT",
     "/v1/emp/roles/5/permissions", R"({"permissions":null})"},
    {"permissions set", true, "AdminSetRolePermissions", {"5", R"(["a","b"])"}, nullptr, "PUT",
     "/v1/emp/roles/5/permissions", R"({"permissions":["a","b"]})"},
    {"scopes", true, "AdminGetBillingRoleScopes", {"5"}, nullptr, "GET", "/v1/emp/roles/5/billing-scopes"},
    {"scopes set", true, "AdminSetBillingRoleScopes", {"5", R"({"refunds":true})"}, nullptr, "PUT",
     "/v1/emp/roles/5/billing-scopes", R"({"refunds":true})"},
};

// One fixture runs every case, so the session is set afresh in each pass, and the account server's
// recorded history grows from case to case.
TEST(EmployeeRoles, EachOperationAndItsRefusals) {
  BillingFlows f;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.signedIn) {
      f.signIn(7);
    } else {
      f.signOut();
    }
    // The count taken before the call lets a refusal prove that nothing was added, and lets a sent
    // case find exactly one new request.
    const std::size_t before = f.server.request_count();
    // The answer is queued only when a request is expected; its X-Request-ID header comes back as
    // the envelope's request_id.
    if (c.error == nullptr) f.server.enqueue(jsonAnswer(200, R"({"ok":true})", {{"X-Request-ID", "r-9"}}));
    json::Value env = f.call(c.op, c.args);
    const auto sent = f.server.requests();
    if (c.error != nullptr) {
      // A refusal's envelope holds only error and status_code, with 401 for the signed-out text
      // and 400 for the shape checks, and it has no response member.
      EXPECT_EQ(written(env), R"({"error":")" + std::string(c.error) + R"(","status_code":)" +
                                  (std::string_view(c.error) == "authentication required" ? "401" : "400") + "}");
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    EXPECT_EQ(written(env), R"({"error":"","request_id":"r-9","response":{"ok":true},"status_code":200})");
    ASSERT_EQ(sent.size(), before + 1);
    // back() is this case's request, since exactly one request was added.
    const RecordedRequest& r = sent.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    // Each sent case carries the bearer from signIn(7) together with the billing-contract and
    // client-type headers that the customer rows also carry.
    EXPECT_EQ(r.header("Authorization"), "Bearer " + f.bearer);
    EXPECT_EQ(r.header("X-Tromvale-Billing-Contract"), "2");
    EXPECT_EQ(r.header("X-Tromvale-Client-Type"), "desktop");
  }
  // Nothing of this goes to the subscription service.
  EXPECT_EQ(f.subscription.request_count(), 0u);
}

// An answered refusal keeps the server's status, text and reply.
TEST(EmployeeRoles, ServiceRefusal) {
  // Role ID 9 with a 403 reply. The envelope copies the reply's code to the top level, takes error
  // from the reply's error member and keeps the whole reply as response. It has no request_id, as
  // the answer carries no X-Request-ID header.
  BillingFlows f;
  f.server.enqueue(jsonAnswer(403, R"({"error":"missing permission","code":"FORBIDDEN"})"));
  json::Value env = f.call("AdminDeleteEmployeeRole", {"9"});
  EXPECT_EQ(written(env),
            R"({"code":"FORBIDDEN","error":"missing permission","response":{"code":"FORBIDDEN","error":"missing permission"},"status_code":403})");
}

}  // namespace
}  // namespace tv::app::testsupport
