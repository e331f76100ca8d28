// A guild's billing: one bound operation takes the name of a guild billing
// operation and runs its row (controllers/billing/guild_route.h), with the
// read filters of the request object in its query.
#include <string_view>

#include "app/billing/billing_area.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/billing/subscription_codec.h"
#include "controllers/billing/guild_route.h"

namespace tv::app {
namespace {

rows::Outcome guildBillingRequest(Billing& area, std::string_view guildID, std::string_view operation,
                                  std::string_view resourceID, json::Value* request, std::string_view idempotencyKey) {
  billing::GuildBillingCall call = billing::guildBillingCall(guildID, operation, resourceID, request, idempotencyKey);
  if (call.err) return billing::refusedCall(400, call.err.message());
  return runRow(area.services(), *call.row, call.args);
}

constexpr BoundOperation<Billing> kGuildOperations[] = {
    bind<&guildBillingRequest>("BillingGuildRequest"),
};

}  // namespace

void Billing::addGuildOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kGuildOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
