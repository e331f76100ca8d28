#include "controllers/billing/guild_route.h"

#include <array>

#include "internal/encoding/uuid.h"
#include "internal/text/format.h"
#include "internal/url/url.h"

namespace tv::billing {
namespace {

// One routed operation. In the path, "%g" is the guild ID and "%r" the
// resource ID, each escaped as one segment, and "%b" the resource ID as the
// "before" cursor ("?before=<id>", nothing when it is empty). An operation
// whose path names the guild needs a UUID there; one that names the
// resource requires it.
struct GuildOperation {
  std::string_view name;
  std::string_view method;
  std::string_view path;
};

constexpr GuildOperation kGuildOperations[] = {
    {"payments", "GET", "/guilds/%g/billing/payments"},
    {"payment_detail", "GET", "/guilds/%g/billing/payments/%r"},
    {"payment_invoice", "GET", "/guilds/%g/billing/payments/%r/invoice"},
    {"tro_entries", "GET", "/guilds/%g/billing/tro-entries"},
    {"tro_detail", "GET", "/guilds/%g/billing/tro-entries/%r"},
    {"tro_invoice", "GET", "/guilds/%g/billing/tro-entries/%r/invoice"},
    {"assignment_preview", "POST", "/guilds/%g/billing/assignment-preview"},
    {"assignment_status", "GET", "/guilds/%g/billing/assignments/status"},
    {"assign_plan", "POST", "/guilds/%g/billing/assignments"},
    {"admin_individual_plans", "GET", "/admin/v1/guilds/%g/individual-plans"},
    {"individual_plans", "GET", "/guilds/%g/billing/individual-plans"},
    {"plan_access", "PUT", "/guilds/%g/billing/individual-plans/%r/access"},
    {"buy_seats", "POST", "/guilds/%g/billing/individual-plans/purchase"},
    {"contribute", "POST", "/guilds/%g/billing/contributions"},
    {"provision", "POST", "/guilds/%g/billing/provision"},
    {"operation_status", "GET", "/guilds/%g/billing/operations/by-request"},
    {"access", "GET", "/guilds/%g/billing/access"},
    {"overview", "GET", "/guilds/%g/billing/overview"},
    {"offers", "GET", "/guilds/%g/billing/offers"},
    {"requests", "GET", "/guilds/%g/billing/requests%b"},
    {"request", "GET", "/guilds/%g/billing/requests/%r"},
    {"create_request", "POST", "/guilds/%g/billing/requests"},
    {"reply_request", "POST", "/guilds/%g/billing/requests/%r/replies"},
    {"withdraw_request", "POST", "/guilds/%g/billing/requests/%r/withdraw"},
    {"seats", "GET", "/guilds/%g/billing/seats"},
    {"invite_seat", "POST", "/guilds/%g/billing/seats"},
    {"end_seat", "POST", "/guilds/%g/billing/seats/%r/end"},
    {"quote_switch", "POST", "/guilds/%g/billing/switch-quotes"},
    {"payment_methods", "GET", "/guilds/%g/billing/payment-methods"},
    {"setup", "POST", "/guilds/%g/billing/payment-methods/setup-intents"},
    {"sync_setup", "POST", "/guilds/%g/billing/payment-methods/sync"},
    {"refresh_methods", "POST", "/guilds/%g/billing/payment-methods/refresh"},
    {"default_method", "PATCH", "/guilds/%g/billing/payment-methods/%r/default"},
    {"detach_method", "DELETE", "/guilds/%g/billing/payment-methods/%r"},
    {"intent", "POST", "/guilds/%g/billing/subscriptions/intents/stripe"},
    {"change_quote", "POST", "/guilds/%g/billing/subscriptions/change-quotes/stripe"},
    {"cancel_change", "POST", "/guilds/%g/billing/subscriptions/pending-change/cancel"},
    {"addons", "GET", "/subjects/workspace/%g/addons"},
    {"purchase_addon", "POST", "/subjects/workspace/%g/addons/purchase"},
    {"addon_renewal", "PATCH", "/subjects/workspace/%g/addons/%r/auto-renew"},
    {"cancel", "POST", "/subjects/workspace/%g/cancel"},
    {"resume", "POST", "/subjects/workspace/%g/resume"},
    {"purchase_tro", "POST", "/subjects/workspace/%g/subscription/purchase-tro"},
    {"my_seats", "GET", "/guild-seats/me"},
    {"end_my_seat", "POST", "/guild-seats/%r/end"},
    {"my_switches", "GET", "/guild-plan-switches/me"},
    {"quote_global_switch", "POST", "/guild-plan-switches/quotes"},
    {"switch", "GET", "/guild-plan-switches/%r"},
    {"confirm_switch", "POST", "/guild-plan-switches/%r/confirm"},
    {"cancel_switch", "POST", "/guild-plan-switches/%r/cancel"},
    {"admin_requests", "GET", "/admin/v1/guild-subscription-requests%b"},
    {"admin_request", "GET", "/admin/v1/guild-subscription-requests/%r"},
};

struct ReadFilters {
  std::string_view operation;
  std::array<std::string_view, 7> keys;
};

constexpr ReadFilters kReadFilters[] = {
    {"payments", {"limit", "cursor", "since", "until", "purpose", "status", "action"}},
    {"tro_entries", {"limit", "cursor", "since", "until", "entry_type", "direction", "action"}},
    {"requests", {"status"}},
    {"admin_requests", {"status"}},
    {"operation_status", {"request_key"}},
};

const GuildOperation* findOperation(std::string_view name) {
  for (const GuildOperation& op : kGuildOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

bool names(const GuildOperation& op, std::string_view marker) { return op.path.find(marker) != std::string_view::npos; }

bool isUuid(std::string_view text) { return encoding::Uuid::parse(text).has_value(); }

}  // namespace

GuildBillingRoute guildBillingRoute(std::string_view guildID, std::string_view operation,
                                    std::string_view resourceID) {
  GuildBillingRoute out;
  const GuildOperation* op = findOperation(operation);
  if (op != nullptr && names(*op, "%r") && resourceID.empty()) {
    out.err = Error("resource ID is required");
    return out;
  }
  // A name outside the table is judged as a guild operation would be.
  if ((op == nullptr || names(*op, "%g")) && !isUuid(guildID)) {
    out.err = Error("invalid guild ID");
    return out;
  }
  if (!resourceID.empty() && !isUuid(resourceID)) {
    out.err = Error("invalid resource ID");
    return out;
  }
  if (op == nullptr) {
    out.err = Error("unsupported guild billing operation");
    return out;
  }
  // Both IDs are UUIDs by now, so neither can be "", "." or "..".
  for (std::size_t i = 0; i < op->path.size(); ++i) {
    const char c = op->path[i];
    if (c != '%' || i + 1 == op->path.size()) {
      out.path += c;
      continue;
    }
    const char marker = op->path[++i];
    if (marker == 'b') {
      if (!resourceID.empty()) out.path += "?before=" + url::escape_query(resourceID);
      continue;
    }
    url::SegmentResult seg = url::path_segment(marker == 'g' ? guildID : resourceID);
    if (seg.err) {
      out.err = seg.err;
      out.path.clear();
      return out;
    }
    out.path += seg.segment;
  }
  out.method = std::string(op->method);
  return out;
}

rows::QueryValues guildBillingReadQuery(std::string_view operation, const json::Value* request) {
  rows::QueryValues out;
  if (request == nullptr) return out;
  for (const ReadFilters& filters : kReadFilters) {
    if (filters.operation != operation) continue;
    for (std::string_view key : filters.keys) {
      if (key.empty()) break;
      const json::Value* v = request->get(key);
      if (v == nullptr) continue;
      if (auto s = v->as_string(); s && !s->empty()) {
        out[std::string(key)] = std::string(*s);
      } else if (key == "limit" && v->is_number()) {
        if (auto d = v->as_double()) out[std::string(key)] = text::format_float(*d);
      }
    }
  }
  return out;
}

TransactionPath transactionDetailPath(std::string_view kind, std::string_view transactionID) {
  std::optional<encoding::Uuid> id = encoding::Uuid::parse(transactionID);
  if (!id || (kind != "tro" && kind != "payment")) return {{}, Error("invalid transaction")};
  return {std::string("/payments/me/") + (kind == "tro" ? "tro/" : "") + id->str(), {}};
}

}  // namespace tv::billing
