/*
 * Maps the name of a guild billing operation to its row and builds that row's argument values,
 * after checking the IDs. Each entry in the kGuildOperations table is built by read or change,
 * which add a query or body slot and the idempotency key after the path IDs. guildBillingCall
 * finds the row by name, checks the guild and resource IDs as UUIDs, and then walks the row's
 * argument specs in order to fill each one. guildBillingReadQuery builds the query for a read,
 * copying only the keys that kReadFilters lists for that operation. transactionCall picks one of
 * four customer rows for the user's own payments or tro entries.
 */
#include "controllers/billing/guild_route.h"

#include <array>
#include <optional>

#include "controllers/billing/customer_rows.h"
#include "internal/encoding/uuid.h"
#include "internal/text/format.h"

namespace tv::billing {
namespace {

using rows::Kind;

namespace guild {

using rows::Arg;
using rows::Place;

// The guild's ID and the resource's, each escaped as one path segment; the
// resource's also as the "before" cursor. They are named so that a call can
// tell them apart.
inline constexpr rows::ArgSpec kGuild{Kind::kText, Place::kPath, "guild"};
// kGuild and kResource have the same kind and place, so only their names tell them apart. Both
// names() and the filling loop in guildBillingCall compare those names, so the two names must stay
// distinct.
inline constexpr rows::ArgSpec kResource{Kind::kText, Place::kPath, "resource"};
// guildBillingCall fills every spec not named "guild" with resourceID, so this one is filled too.
// As a result, "requests" and "admin_requests" send the resource ID as their before cursor, or an
// empty text when none is given.
inline constexpr rows::ArgSpec kBefore = Arg::query("before");

// ids is taken by value, so this returns a copy with a and b placed after the path IDs. The path
// IDs keep their places in front, and the list needs room for two more items than it holds. For
// example, {kGuild, kBefore} becomes {kGuild, kBefore, a, b}.
constexpr rows::ArgSpecs followedBy(rows::ArgSpecs ids, rows::ArgSpec a, rows::ArgSpec b) {
  ids.items[ids.count++] = a;
  ids.items[ids.count++] = b;
  return ids;
}

// A read takes its filters in the query; every other method sends the
// request object. Both send the key.
constexpr rows::OperationRow read(std::string_view name, std::string_view path, rows::ArgSpecs ids = {}) {
  // The order of the specs is the order in which guildBillingCall emits the values. That order is
  // the path IDs, then Arg::kQuery, then the key.
  return customer::row(name, "GET", path, followedBy(ids, Arg::kQuery, Arg::kIdempotencyKey));
}
constexpr rows::OperationRow change(std::string_view name, std::string_view method, std::string_view path,
                                    rows::ArgSpecs ids = {}) {
  // The method is passed through as given. The body slot always comes after the path IDs and
  // before the key.
  return customer::row(name, method, path, followedBy(ids, Arg::kBody, Arg::kIdempotencyKey));
}

}  // namespace guild

using guild::kBefore;
using guild::kGuild;
using guild::kResource;

// Every guild billing operation by its name. One whose path names the guild
// needs a UUID there; one that names the resource requires it.
constexpr rows::OperationRow kGuildOperations[] = {
    guild::read("payments", "%s/guilds/%s/billing/payments", {kGuild}),
    guild::read("payment_detail", "%s/guilds/%s/billing/payments/%s", {kGuild, kResource}),
    guild::read("payment_invoice", "%s/guilds/%s/billing/payments/%s/invoice", {kGuild, kResource}),
    guild::read("tro_entries", "%s/guilds/%s/billing/tro-entries", {kGuild}),
    guild::read("tro_detail", "%s/guilds/%s/billing/tro-entries/%s", {kGuild, kResource}),
    guild::read("tro_invoice", "%s/guilds/%s/billing/tro-entries/%s/invoice", {kGuild, kResource}),
    guild::change("assignment_preview", "POST", "%s/guilds/%s/billing/assignment-preview", {kGuild}),
    guild::read("assignment_status", "%s/guilds/%s/billing/assignments/status", {kGuild}),
    guild::change("assign_plan", "POST", "%s/guilds/%s/billing/assignments", {kGuild}),
    guild::read("admin_individual_plans", "%s/admin/v1/guilds/%s/individual-plans", {kGuild}),
    guild::read("individual_plans", "%s/guilds/%s/billing/individual-plans", {kGuild}),
    guild::change("plan_access", "PUT", "%s/guilds/%s/billing/individual-plans/%s/access", {kGuild, kResource}),
    guild::change("buy_seats", "POST", "%s/guilds/%s/billing/individual-plans/purchase", {kGuild}),
    guild::change("contribute", "POST", "%s/guilds/%s/billing/contributions", {kGuild}),
    guild::change("provision", "POST", "%s/guilds/%s/billing/provision", {kGuild}),
    guild::read("operation_status", "%s/guilds/%s/billing/operations/by-request", {kGuild}),
    guild::read("access", "%s/guilds/%s/billing/access", {kGuild}),
    guild::read("overview", "%s/guilds/%s/billing/overview", {kGuild}),
    guild::read("offers", "%s/guilds/%s/billing/offers", {kGuild}),
    guild::read("requests", "%s/guilds/%s/billing/requests", {kGuild, kBefore}),
    guild::read("request", "%s/guilds/%s/billing/requests/%s", {kGuild, kResource}),
    guild::change("create_request", "POST", "%s/guilds/%s/billing/requests", {kGuild}),
    guild::change("reply_request", "POST", "%s/guilds/%s/billing/requests/%s/replies", {kGuild, kResource}),
    guild::change("withdraw_request", "POST", "%s/guilds/%s/billing/requests/%s/withdraw", {kGuild, kResource}),
    guild::read("seats", "%s/guilds/%s/billing/seats", {kGuild}),
    guild::change("invite_seat", "POST", "%s/guilds/%s/billing/seats", {kGuild}),
    guild::change("end_seat", "POST", "%s/guilds/%s/billing/seats/%s/end", {kGuild, kResource}),
    guild::change("quote_switch", "POST", "%s/guilds/%s/billing/switch-quotes", {kGuild}),
    guild::read("payment_methods", "%s/guilds/%s/billing/payment-methods", {kGuild}),
    guild::change("setup", "POST", "%s/guilds/%s/billing/payment-methods/setup-intents", {kGuild}),
    guild::change("sync_setup", "POST", "%s/guilds/%s/billing/payment-methods/sync", {kGuild}),
    guild::change("refresh_methods", "POST", "%s/guilds/%s/billing/payment-methods/refresh", {kGuild}),
    guild::change("default_method", "PATCH", "%s/guilds/%s/billing/payment-methods/%s/default", {kGuild, kResource}),
    guild::change("detach_method", "DELETE", "%s/guilds/%s/billing/payment-methods/%s", {kGuild, kResource}),
    guild::change("intent", "POST", "%s/guilds/%s/billing/subscriptions/intents/stripe", {kGuild}),
    guild::change("change_quote", "POST", "%s/guilds/%s/billing/subscriptions/change-quotes/stripe", {kGuild}),
    guild::change("cancel_change", "POST", "%s/guilds/%s/billing/subscriptions/pending-change/cancel", {kGuild}),
    guild::read("addons", "%s/subjects/workspace/%s/addons", {kGuild}),
    guild::change("purchase_addon", "POST", "%s/subjects/workspace/%s/addons/purchase", {kGuild}),
    guild::change("addon_renewal", "PATCH", "%s/subjects/workspace/%s/addons/%s/auto-renew", {kGuild, kResource}),
    guild::change("cancel", "POST", "%s/subjects/workspace/%s/cancel", {kGuild}),
    guild::change("resume", "POST", "%s/subjects/workspace/%s/resume", {kGuild}),
    guild::change("purchase_tro", "POST", "%s/subjects/workspace/%s/subscription/purchase-tro", {kGuild}),
    guild::read("my_seats", "%s/guild-seats/me"),
    guild::change("end_my_seat", "POST", "%s/guild-seats/%s/end", {kResource}),
    guild::read("my_switches", "%s/guild-plan-switches/me"),
    guild::change("quote_global_switch", "POST", "%s/guild-plan-switches/quotes"),
    guild::read("switch", "%s/guild-plan-switches/%s", {kResource}),
    guild::change("confirm_switch", "POST", "%s/guild-plan-switches/%s/confirm", {kResource}),
    guild::change("cancel_switch", "POST", "%s/guild-plan-switches/%s/cancel", {kResource}),
    guild::read("admin_requests", "%s/admin/v1/guild-subscription-requests", {kBefore}),
    guild::read("admin_request", "%s/admin/v1/guild-subscription-requests/%s", {kResource}),
};

// Holds the query keys one operation may take, at most seven. Aggregate initialization leaves the
// unused trailing entries as empty views, and guildBillingReadQuery stops at the first empty one.
struct ReadFilters {
  std::string_view operation;
  std::array<std::string_view, 7> keys;
};

// An operation missing from this list gets an empty query even though its row has a query slot;
// for example, "seats" sends no filters. The names must match the kGuildOperations names exactly.
constexpr ReadFilters kReadFilters[] = {
    {"payments", {"limit", "cursor", "since", "until", "purpose", "status", "action"}},
    {"tro_entries", {"limit", "cursor", "since", "until", "entry_type", "direction", "action"}},
    {"requests", {"status"}},
    {"admin_requests", {"status"}},
    {"operation_status", {"request_key"}},
};

// A linear, exact, case-sensitive search that returns the first match, or nullptr when no row has
// the name.
const rows::OperationRow* findOperation(std::string_view name) {
  for (const rows::OperationRow& op : kGuildOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// Asks whether the row has an argument with the same place and name as id; the kind is not
// compared. It is used to learn whether a path takes the guild or the resource.
bool names(const rows::OperationRow& op, const rows::ArgSpec& id) {
  for (const rows::ArgSpec& a : op.args) {
    if (a.place == id.place && a.name == id.name) return true;
  }
  return false;
}

// Accepts whatever forms encoding::Uuid::parse accepts; the tests show that braces, uppercase and
// missing hyphens pass, while a leading space does not.
bool isUuid(std::string_view text) { return encoding::Uuid::parse(text).has_value(); }

}  // namespace

// The checks run in a fixed order: a missing resource, then the guild ID, then the form of the
// resource ID, then an unknown name. An operation such as "my_seats", whose path lacks the guild,
// ignores guildID entirely, so it may be empty.
GuildBillingCall guildBillingCall(std::string_view guildID, std::string_view operation, std::string_view resourceID,
                                  const json::Value* request, std::string_view idempotencyKey) {
  GuildBillingCall out;
  const rows::OperationRow* op = findOperation(operation);
  // This runs first, so a missing resource ID is reported even when the guild ID is also bad.
  if (op != nullptr && names(*op, guild::kResource) && resourceID.empty()) {
    out.err = Error("resource ID is required");
    return out;
  }
  // A name outside the table is judged as a guild operation would be.
  if ((op == nullptr || names(*op, guild::kGuild)) && !isUuid(guildID)) {
    out.err = Error("invalid guild ID");
    return out;
  }
  // A non-empty resource ID is checked even for an operation that never uses it. For example,
  // "payments" with resourceID "x" fails with "invalid resource ID".
  if (!resourceID.empty() && !isUuid(resourceID)) {
    out.err = Error("invalid resource ID");
    return out;
  }
  // This comes after the ID checks, so an unknown name with a bad ID reports the ID error instead.
  if (op == nullptr) {
    out.err = Error("unsupported guild billing operation");
    return out;
  }
  // Both IDs are UUIDs by now, so neither can be "", "." or "..".
  out.row = op;
  // Produces exactly one value per spec, in the row's own order.
  for (const rows::ArgSpec& a : op->args) {
    if (a.kind == Kind::kQueryObject) {
      out.args.emplace_back(guildBillingReadQuery(operation, request));
    } else if (a.kind == Kind::kBodyObject) {
      // A missing request sends a default json::Value.
      out.args.emplace_back(rows::Body{request != nullptr ? *request : json::Value()});
    } else if (a.kind == Kind::kIdempotencyKey) {
      out.args.emplace_back(std::string(idempotencyKey));
    } else {
      // Every remaining spec is a path ID or the before cursor: the one named "guild" gets
      // guildID, and the rest get resourceID.
      out.args.emplace_back(std::string(a.name == guild::kGuild.name ? guildID : resourceID));
    }
  }
  return out;
}

// Scans every kReadFilters entry whose name matches the operation and keeps only the listed keys,
// so unlisted keys such as "page" are dropped. The tests expect an empty result when the request
// is an array.
rows::QueryValues guildBillingReadQuery(std::string_view operation, const json::Value* request) {
  rows::QueryValues out;
  if (request == nullptr) return out;
  for (const ReadFilters& filters : kReadFilters) {
    if (filters.operation != operation) continue;
    for (std::string_view key : filters.keys) {
      // The first empty entry marks the end of the key list; for example, {"status"} leaves six
      // empty entries after it.
      if (key.empty()) break;
      const json::Value* v = request->get(key);
      if (v == nullptr) continue;
      // A text is copied untrimmed and an empty one is skipped, so " paid " stays " paid " and a
      // "cursor" of "" is left out.
      if (auto s = v->as_string(); s && !s->empty()) {
        out[std::string(key)] = std::string(*s);
      } else if (key == "limit" && v->is_number()) {
        if (auto d = v->as_double()) out[std::string(key)] = text::format_float(*d);
      }
    }
  }
  return out;
}

// The kind compares exactly, so "Payment" is refused. The ID is returned as id->str(), so the
// brace form and the form without hyphens both reach the same lowercase hyphenated path.
TransactionCall transactionCall(std::string_view kind, std::string_view transactionID, bool invoice) {
  std::optional<encoding::Uuid> id = encoding::Uuid::parse(transactionID);
  // A failed parse or an unknown kind returns a null row with the error.
  if (!id || (kind != "tro" && kind != "payment")) return {nullptr, {}, Error("invalid transaction")};
  const bool tro = kind == "tro";
  // Whether the kind is "tro" and whether an invoice is wanted together pick one of four rows; for
  // example, "tro" with invoice set gives kMyTroInvoice.
  const rows::OperationRow& row = invoice ? (tro ? customer::kMyTroInvoice : customer::kMyPaymentInvoice)
                                          : (tro ? customer::kMyTroEntry : customer::kMyPayment);
  return {&row, id->str(), {}};
}

}  // namespace tv::billing
