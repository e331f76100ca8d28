// Billing administration with rules of its own, first part: the employee's
// access and the administration capabilities (tagged with the service that
// answered), the store catalog, reviews and approvals, and the financial
// control switch. The plain calls are rows (controllers/billing/admin_rows.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/billing/billing_request.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/billing/builders.h"
#include "internal/encoding/uuid.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

// Larger Base64 text is refused before it is sent: an image of 10 MiB needs
// at most 13,981,016 bytes of it.
constexpr std::size_t kMaxScreenshotText = 14680064;

billing::Response employeeAccess(Billing& area) {
  if (text::trim(area.services().accessToken()).empty()) {
    return billingRefusal(401, std::string(billing::kSubscriptionService.signedOutError));
  }
  billing::Response r = billingRequestAt(area.services(), rows::BaseURL::kAccountService, "GET", "/v1/emp/access/me");
  billing::setAdministrationResponseSource(r, "auth", area.services().serviceBaseURL(rows::BaseURL::kAccountService));
  return r;
}

// Tagged also when refused locally.
billing::Response administrationCapabilities(Billing& area) {
  billing::Response r = billingGet(area.services(), "/admin/v1/capabilities");
  billing::setAdministrationResponseSource(r, "subscription",
                                           area.services().serviceBaseURL(rows::BaseURL::kSubscriptionService));
  return r;
}

billing::Response appleCatalogRead(Billing& area, std::string_view resource, std::string_view itemID,
                                   const billing::Filters& params) {
  if (resource == "apple-products") {
    return billingGet(area.services(), billing::adminBillingListPath("/admin/v1/catalog/apple/products", params,
                                                                     {"group_id", "cursor", "limit", "product_id"}));
  }
  if (resource == "apple-product") {
    return billingGet(area.services(),
                      billing::adminBillingListPath("/admin/v1/catalog/apple/product", params, {"product_id", "interval"}));
  }
  std::optional<encoding::Uuid> plan = encoding::Uuid::parse(text::trim(itemID));
  if (!plan || plan->is_nil()) return billingRefusal(400, "Invalid plan ID");
  return billingGet(area.services(), "/admin/v1/catalog/plans/" + plan->str() + "/apple-access");
}

// The item ID is escaped as given; an empty one leaves an empty segment.
billing::Response catalogRead(Billing& area, std::string_view resource, std::string_view itemID,
                              const billing::Filters& params) {
  if (resource == "apple-products" || resource == "apple-product" || resource == "apple-access") {
    return appleCatalogRead(area, resource, itemID, params);
  }
  if (resource != "publications" && resource != "options" && resource != "readiness" && resource != "assets" &&
      resource != "refresh") {
    return billingRefusal(400, "Invalid catalog resource");
  }
  std::string item;
  if (!itemID.empty()) {
    url::SegmentResult seg = url::path_segment(itemID);
    if (seg.err) return billingRefusal(400, seg.err.message());
    item = std::move(seg.segment);
  }
  const std::string path = billing::rawListPath(
      "/admin/v1/catalog/" + std::string(resource) + "/" + item, params,
      {"provider", "product_id", "interval", "base_territory", "app_store_version_id", "asset_id"});
  return billingRequest(area.services(), resource == "refresh" ? "POST" : "GET", path, std::nullopt, {}, true);
}

// The content is the image's Base64 text, sent as given.
billing::Response stageScreenshot(Billing& area, std::string_view assetID, std::string_view content) {
  if (content.size() > kMaxScreenshotText) return billingRefusal(400, "Screenshot exceeds 10 MiB");
  url::SegmentResult asset = url::path_segment(assetID);
  if (asset.err) return billingRefusal(400, asset.err.message());
  json::Value body = json::Value::object();
  body.set("content", std::string(content));
  return billingRequest(area.services(), "POST", "/admin/v1/catalog/assets/" + asset.segment, body, {}, true);
}

billing::Response resolveCatalogGuilds(Billing& area, const std::optional<std::vector<std::string>>& guildIDs) {
  json::Value body = json::Value::object();
  body.set("guild_ids", textListValue(guildIDs));
  return billingRequest(area.services(), "POST", "/admin/v1/catalog/guilds/resolve", body, {}, true);
}

billing::Response replaceCatalogGuildScopes(Billing& area, std::string_view catalogKind, std::string_view itemID,
                                            const std::optional<std::vector<std::string>>& guildIDs,
                                            std::string_view reason, std::string_view idempotencyKey) {
  auto path = url::expand_path("%s/admin/v1/catalog/%s/%s/guild-scopes", "", {text::trim(catalogKind), text::trim(itemID)});
  if (path.err) return billingRefusal(400, path.err.message());
  json::Value body = json::Value::object();
  body.set("guild_ids", textListValue(guildIDs));
  body.set("reason", std::string(text::trim(reason)));
  return billingRequest(area.services(), "PUT", path.url, body, idempotencyKey, true);
}

billing::Response getAdminReview(Billing& area, std::string_view resource, std::string_view id) {
  std::string_view base;
  if (resource == "approvals") base = "%s/admin/v1/approvals/%s";
  if (resource == "operations") base = "%s/admin/v1/operations/%s";
  if (resource == "previews") base = "%s/admin/v1/actions/previews/%s";
  if (base.empty()) return billingRefusal(400, "Invalid administration resource");
  auto path = url::expand_path(base, "", {id});
  if (path.err) return billingRefusal(400, path.err.message());
  return billingGet(area.services(), path.url);
}

billing::Response listAdminReviews(Billing& area, std::string_view resource, const billing::Filters& filters) {
  if (resource != "approvals" && resource != "operations" && resource != "notifications") {
    return billingRefusal(400, "Invalid administration resource");
  }
  return billingGet(area.services(), billing::rawListPath("/admin/v1/" + std::string(resource), filters,
                                                          {"status", "action", "queue", "cursor", "limit"}));
}

// The decision is taken exactly as given.
billing::Response reviewAdminApproval(Billing& area, std::string_view approvalID, std::string_view decision,
                                      std::string_view reason, std::string_view requestHash) {
  if (decision != "approve" && decision != "reject" && decision != "withdraw") {
    return billingRefusal(400, "Invalid review decision");
  }
  auto path = url::expand_path("%s/admin/v1/approvals/%s/" + std::string(decision), "", {approvalID});
  if (path.err) return billingRefusal(400, path.err.message());
  json::Value body = json::Value::object();
  body.set("reason", std::string(reason));
  body.set("request_hash", std::string(requestHash));
  return billingRequest(area.services(), "POST", path.url, body, {}, true);
}

billing::Response listAdminApprovals(Billing& area, std::string_view status, std::int64_t limit) {
  return billingGet(area.services(), billing::statusLimitPath("/admin/v1/approvals", status, limit, 50));
}

// The decision in any case and between blanks.
billing::Response decideAdminApproval(Billing& area, std::string_view approvalID, std::string_view decision,
                                      std::string_view reason) {
  const std::string verdict = text::to_lower(text::trim(decision));
  if (verdict != "approve" && verdict != "reject") return billingRefusal(400, "decision must be approve or reject");
  auto path = url::expand_path("%s/admin/v1/approvals/%s/" + verdict, "", {text::trim(approvalID)});
  if (path.err) return billingRefusal(400, path.err.message());
  json::Value body = json::Value::object();
  body.set("reason", std::string(text::trim(reason)));
  return billingRequest(area.services(), "POST", path.url, body, {}, true);
}

billing::Response changeFinancialControl(Billing& area, std::string_view action, json::Value* request,
                                         std::string_view idempotencyKey) {
  if (action != "pause" && action != "resume") return billingRefusal(400, "Action must be pause or resume");
  return billingRequest(area.services(), "POST", "/admin/v1/financial-control/" + std::string(action),
                        request != nullptr ? *request : json::Value(), idempotencyKey, true);
}

billing::Response listFinancialControlHistory(Billing& area, const billing::Filters& filters) {
  return billingGet(area.services(),
                    billing::rawListPath("/admin/v1/financial-control/history", filters, {"limit", "cursor"}));
}

constexpr BoundOperation<Billing> kReviewOperations[] = {
    bind<&employeeAccess>("BillingGetEmployeeAccess", auth::kAccountService.name),
    bind<&administrationCapabilities>("BillingAdministrationCapabilities"),
    bind<&catalogRead>("BillingCatalogRead"),
    bind<&stageScreenshot>("BillingCatalogStageScreenshot"),
    bind<&resolveCatalogGuilds>("BillingResolveAdminCatalogGuilds"),
    bind<&replaceCatalogGuildScopes>("BillingReplaceAdminCatalogGuildScopes"),
    bind<&getAdminReview>("BillingGetAdminReview"),
    bind<&listAdminReviews>("BillingListAdminReviews"),
    bind<&reviewAdminApproval>("BillingReviewAdminApproval"),
    bind<&listAdminApprovals>("BillingListAdminApprovals"),
    bind<&decideAdminApproval>("BillingDecideAdminApproval"),
    bind<&changeFinancialControl>("BillingChangeFinancialControl"),
    bind<&listFinancialControlHistory>("BillingListFinancialControlHistory"),
};

}  // namespace

void Billing::addAdminReviewOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kReviewOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
