// A guild's billing: one bound operation takes the name of a guild billing
// operation and sends it where the router (controllers/billing/guild_route.h)
// says, with the read filters of the request object in its query.
#include <optional>
#include <string>
#include <string_view>

#include "app/billing/billing_area.h"
#include "app/billing/billing_request.h"
#include "app/binding/typed_binding.h"
#include "controllers/billing/guild_route.h"

namespace tv::app {
namespace {

billing::Response guildBillingRequest(Billing& area, std::string_view guildID, std::string_view operation,
                                      std::string_view resourceID, json::Value* request,
                                      std::string_view idempotencyKey) {
  billing::GuildBillingRoute route = billing::guildBillingRoute(guildID, operation, resourceID);
  if (route.err) return billingRefusal(400, route.err.message());
  // The filters join the query, a "before" cursor of the route kept.
  const rows::QueryValues filters = billing::guildBillingReadQuery(operation, request);
  rows::UrlResult path = rows::addQueryParams(route.path, &filters);
  if (path.err) return billingRefusal(400, path.err.message());
  // Every method but GET sends the object as given, DELETE too; none is null.
  std::optional<json::Value> body;
  if (route.method != "GET") body = request != nullptr ? *request : json::Value();
  return billingRequest(area.services(), route.method, path.url, body, idempotencyKey, true);
}

constexpr BoundOperation<Billing> kGuildOperations[] = {
    bind<&guildBillingRequest>("BillingGuildRequest"),
};

}  // namespace

void Billing::addGuildOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kGuildOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
