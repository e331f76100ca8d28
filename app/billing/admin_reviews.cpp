// Billing administration with rules of its own, first part: the employee's
// access and the administration capabilities (tagged with the service that
// answered), the store catalog,
// reviews and approvals, and the financial control switch. Each checks or
// assembles its arguments, before the token is looked at, and runs its row
// (controllers/billing/admin_rows.h, employee_rows.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/billing/admin_rows.h"
#include "controllers/billing/employee_rows.h"
#include "internal/encoding/uuid.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

namespace a = billing::admin;

// Larger Base64 text is refused before it is sent: an image of 10 MiB needs
// at most 13,981,016 bytes of it.
constexpr std::size_t kMaxScreenshotText = 14680064;

// A text the row sends as one path segment, refused as the row would refuse
// it but before the token is looked at.
std::optional<rows::Outcome> refusedSegment(const rows::OperationRow& row, std::string_view text) {
  // Callers return the refusal when one comes back and go on otherwise. The text is checked
  // exactly as passed, so a caller that wants blanks ignored trims it first.
  if (url::SegmentResult seg = url::path_segment(text); seg.err) return rows::refuse(row, 400, seg.err.message());
  return std::nullopt;
}

// Signed out, refused and not tagged.
rows::Outcome employeeAccess(Billing& area) {
  const rows::OperationRow& row = billing::employee::kAccess;
  // A token of only blanks counts as signed out. This check runs before runRow, so a signed-out
  // call sends nothing and its refusal never reaches the tagging below.
  if (text::trim(area.services().accessToken()).empty()) {
    return rows::refuse(row, 401, std::string(row.service->signedOutError));
  }
  rows::Outcome out = runRow(area.services(), row, {});
  // Whatever runRow returns is tagged with "auth" and the base URL of the row's own service,
  // resolved through the area services at call time.
  billing::setAdministrationResponseSource(out, "auth", area.services().serviceBaseURL(row.service->baseURL));
  return out;
}

// Apple's products with trimmed filters; a plan's Apple access by its UUID.
rows::Outcome appleCatalogRead(Billing& area, std::string_view resource, std::string_view itemID,
                               const billing::Filters& params) {
  // Both product resources take only the filters, and the exact resource text picks the row. Any
  // other resource reaching here is treated as a plan's access.
  if (resource == "apple-products" || resource == "apple-product") {
    const std::vector<rows::ArgValue> args{params};
    return runRow(area.services(), resource == "apple-products" ? a::kAppleProducts : a::kAppleProduct, args);
  }
  // A nil UUID is refused like one that does not parse. The row gets the canonical form from
  // str(), not the trimmed text as given.
  std::optional<encoding::Uuid> plan = encoding::Uuid::parse(text::trim(itemID));
  if (!plan || plan->is_nil()) return rows::refuse(a::kAppleAccess, 400, "Invalid plan ID");
  const std::vector<rows::ArgValue> args{plan->str()};
  return runRow(area.services(), a::kAppleAccess, args);
}

// The item ID is escaped as given; an empty one leaves an empty segment.
rows::Outcome catalogRead(Billing& area, std::string_view resource, std::string_view itemID,
                          const billing::Filters& params) {
  // The Apple resources are routed away before the list below, which would refuse them.
  if (resource == "apple-products" || resource == "apple-product" || resource == "apple-access") {
    return appleCatalogRead(area, resource, itemID, params);
  }
  if (resource != "publications" && resource != "options" && resource != "readiness" && resource != "assets" &&
      resource != "refresh") {
    return rows::refuse(a::kCatalogItem, 400, "Invalid catalog resource");
  }
  // An empty item ID skips the check and, below, is neither sent nor counted as an item, so it
  // selects the "all" rows.
  if (!itemID.empty()) {
    if (auto refused = refusedSegment(a::kCatalogItem, itemID)) return std::move(*refused);
  }
  // Only these six keys are passed as allowed for the filters, whatever else the caller supplied.
  const rows::QueryValues filters = billing::allowedFilters(
      params, {"provider", "product_id", "interval", "base_territory", "app_store_version_id", "asset_id"});
  std::vector<rows::ArgValue> args;
  // Argument order follows the resource. For example, "assets" with ID "x" sends {"assets", "x",
  // filters} to kCatalogItem, while "refresh" with no ID sends {filters} alone to
  // kCatalogRefreshAll.
  if (resource != "refresh") args.emplace_back(std::string(resource));
  if (!itemID.empty()) args.emplace_back(std::string(itemID));
  args.emplace_back(filters);
  const rows::OperationRow& row = resource == "refresh" ? (itemID.empty() ? a::kCatalogRefreshAll : a::kCatalogRefreshItem)
                                                        : (itemID.empty() ? a::kCatalogAll : a::kCatalogItem);
  return runRow(area.services(), row, args);
}

// The content is the image's Base64 text, sent as given.
rows::Outcome stageScreenshot(Billing& area, std::string_view assetID, std::string_view content) {
  // The length check comes before the asset ID check, so oversized content is refused whatever the
  // ID. The limit is on the raw text length and is inclusive: exactly 14680064 bytes passes. The
  // content is not checked as Base64.
  if (content.size() > kMaxScreenshotText) return rows::refuse(a::kStageScreenshot, 400, "Screenshot exceeds 10 MiB");
  if (auto refused = refusedSegment(a::kStageScreenshot, assetID)) return std::move(*refused);
  // The asset ID is neither trimmed nor altered before it is sent.
  const std::vector<rows::ArgValue> args{std::string(assetID), std::string(content)};
  return runRow(area.services(), a::kStageScreenshot, args);
}

// Nothing is checked here. The body carries only the guild_ids member built from the optional
// list, so any rule on the IDs is left to the row.
rows::Outcome resolveCatalogGuilds(Billing& area, const std::optional<std::vector<std::string>>& guildIDs) {
  json::Value body = json::Value::object();
  body.set("guild_ids", billing::textListValue(guildIDs));
  const std::vector<rows::ArgValue> args{rows::Body{std::move(body)}};
  return runRow(area.services(), a::kResolveCatalogGuilds, args);
}

rows::Outcome replaceCatalogGuildScopes(Billing& area, std::string_view catalogKind, std::string_view itemID,
                                        const std::optional<std::vector<std::string>>& guildIDs,
                                        std::string_view reason, std::string_view idempotencyKey) {
  // Kind is checked before item, and the first refusal wins. The check runs on the trimmed texts,
  // while the arguments below carry both texts as given.
  for (std::string_view segment : {text::trim(catalogKind), text::trim(itemID)}) {
    if (auto refused = refusedSegment(a::kReplaceCatalogGuildScopes, segment)) return std::move(*refused);
  }
  json::Value body = json::Value::object();
  body.set("guild_ids", billing::textListValue(guildIDs));
  // Only the reason is trimmed into the body. The idempotency key is passed on untouched.
  body.set("reason", std::string(text::trim(reason)));
  const std::vector<rows::ArgValue> args{std::string(catalogKind), std::string(itemID), rows::Body{std::move(body)},
                                         std::string(idempotencyKey)};
  return runRow(area.services(), a::kReplaceCatalogGuildScopes, args);
}

rows::Outcome getAdminReview(Billing& area, std::string_view resource, std::string_view id) {
  // The accepted set differs from the list call's: "previews" is readable here but not listable,
  // and "notifications" is the reverse.
  if (resource != "approvals" && resource != "operations" && resource != "previews") {
    return rows::refuse(a::kReview, 400, "Invalid administration resource");
  }
  if (auto refused = refusedSegment(a::kReview, id)) return std::move(*refused);
  // Previews go to their own row with only the ID. Approvals and operations share kReview with the
  // resource as its first argument.
  if (resource == "previews") {
    const std::vector<rows::ArgValue> args{std::string(id)};
    return runRow(area.services(), a::kPreview, args);
  }
  const std::vector<rows::ArgValue> args{std::string(resource), std::string(id)};
  return runRow(area.services(), a::kReview, args);
}

rows::Outcome listAdminReviews(Billing& area, std::string_view resource, const billing::Filters& filters) {
  if (resource != "approvals" && resource != "operations" && resource != "notifications") {
    return rows::refuse(a::kReviews, 400, "Invalid administration resource");
  }
  const std::vector<rows::ArgValue> args{
      std::string(resource), billing::allowedFilters(filters, {"status", "action", "queue", "cursor", "limit"})};
  return runRow(area.services(), a::kReviews, args);
}

// The decision is taken exactly as given.
rows::Outcome reviewAdminApproval(Billing& area, std::string_view approvalID, std::string_view decision,
                                  std::string_view reason, std::string_view requestHash) {
  // The check is case-sensitive, so "Approve" is refused. The decision is checked before the ID,
  // so a bad decision is reported even when the ID is also bad.
  if (decision != "approve" && decision != "reject" && decision != "withdraw") {
    return rows::refuse(a::kReviewApproval, 400, "Invalid review decision");
  }
  if (auto refused = refusedSegment(a::kReviewApproval, approvalID)) return std::move(*refused);
  // The reason and request hash are sent untouched, even when empty.
  const std::vector<rows::ArgValue> args{std::string(approvalID), std::string(decision), std::string(reason),
                                         std::string(requestHash)};
  return runRow(area.services(), a::kReviewApproval, args);
}

rows::Outcome listAdminApprovals(Billing& area, std::string_view status, std::int64_t limit) {
  // A zero or negative limit becomes 50. The status is sent as given, even when empty.
  const std::vector<rows::ArgValue> args{std::string(status), limit > 0 ? limit : 50};
  return runRow(area.services(), a::kApprovals, args);
}

// The decision in any case and between blanks.
rows::Outcome decideAdminApproval(Billing& area, std::string_view approvalID, std::string_view decision,
                                  std::string_view reason) {
  // Case and surrounding blanks are dropped, so " APPROVE " is sent as "approve". Unlike
  // reviewAdminApproval, "withdraw" is refused here.
  const std::string verdict = text::to_lower(text::trim(decision));
  if (verdict != "approve" && verdict != "reject") {
    return rows::refuse(a::kDecideApproval, 400, "decision must be approve or reject");
  }
  // The ID is checked trimmed but sent below as given. The reason is not trimmed.
  if (auto refused = refusedSegment(a::kDecideApproval, text::trim(approvalID))) return std::move(*refused);
  const std::vector<rows::ArgValue> args{std::string(approvalID), verdict, std::string(reason)};
  return runRow(area.services(), a::kDecideApproval, args);
}

// The request object as given, null as null.
rows::Outcome changeFinancialControl(Billing& area, std::string_view action, json::Value* request,
                                     std::string_view idempotencyKey) {
  if (action != "pause" && action != "resume") {
    return rows::refuse(a::kChangeFinancialControl, 400, "Action must be pause or resume");
  }
  // Dereferencing in the conditional yields a copy, so the body does not refer back to the
  // caller's object.
  const std::vector<rows::ArgValue> args{std::string(action),
                                         rows::Body{request != nullptr ? *request : json::Value()},
                                         std::string(idempotencyKey)};
  return runRow(area.services(), a::kChangeFinancialControl, args);
}

rows::Outcome listFinancialControlHistory(Billing& area, const billing::Filters& filters) {
  // Only limit and cursor are passed as allowed.
  const std::vector<rows::ArgValue> args{billing::allowedFilters(filters, {"limit", "cursor"})};
  return runRow(area.services(), a::kFinancialControlHistory, args);
}

// Only employeeAccess names its own lane, the employee administration's. The rest take the
// subscription service's name given to registerAll below.
constexpr BoundOperation<Billing> kReviewOperations[] = {
    bind<&employeeAccess>("BillingGetEmployeeAccess", billing::kEmployeeAdministration.name),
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
  // Capabilities is a plain row with no typed rules, bound as it stands before the typed
  // operations.
  static constexpr const rows::OperationRow* kRows[] = {&a::kCapabilities};
  bindRows(services(), bindings, kRows);
  registerAll("App", *this, kReviewOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
