// The user's own transactions and the invoices of theirs and of a guild's,
// saved as PDF documents where the user chooses.
#include <optional>
#include <string>
#include <string_view>

#include "app/billing/billing_area.h"
#include "app/billing/billing_request.h"
#include "app/binding/typed_binding.h"
#include "app/shared/local_files.h"
#include "controllers/billing/guild_route.h"
#include "controllers/billing/invoice.h"
#include "platform/desktop.h"

namespace tv::app {
namespace {

billing::Response getMyTransaction(Billing& area, std::string_view kind, std::string_view transactionID) {
  billing::TransactionPath p = billing::transactionDetailPath(kind, transactionID);
  if (p.err) return billingRefusal(400, p.err.message());
  return billingRequest(area.services(), "GET", p.path, std::nullopt, {}, true);
}

// The saved file's full path; empty when the user cancelled the dialog.
OrError<std::string> downloadInvoice(Billing& area, std::string_view guildID, std::string_view kind,
                                     std::string_view transactionID) {
  billing::TransactionPath detail = billing::transactionDetailPath(kind, transactionID);
  if (detail.err) return detail.err;
  // A guild's invoice is routed with the ID as given; the user's own follows
  // the entry's canonical path.
  std::string path = detail.path + "/invoice";
  if (!guildID.empty()) {
    billing::GuildBillingRoute route =
        billing::guildBillingRoute(guildID, kind == "tro" ? "tro_invoice" : "payment_invoice", transactionID);
    if (route.err) return route.err;
    path = std::move(route.path);
  }
  platform::Desktop* desktop = area.services().emitter.desktop();
  if (desktop == nullptr) return Error("application is not ready");

  // The service's own message may name its configuration: it stays out.
  billing::Response reply = billingRequest(area.services(), "GET", path, std::nullopt, {}, true);
  if (reply.StatusCode != 200 || !reply.Error.empty()) {
    return Error("invoice unavailable; check billing issuer configuration or try again");
  }
  OrError<billing::InvoiceDocument> doc = billing::readInvoiceDocument(reply.Response.value_or(json::Value()));
  if (doc.err) return doc.err;

  platform::SaveDialogOptions options;
  options.title = "Save Tromvale invoice";
  options.file_name = doc.value.filename;
  options.filters = {{"PDF document", {"*.pdf"}}};
  const std::string chosen = chooseSavePath(desktop->dialogs(), std::move(options), ".pdf", false);
  if (chosen.empty()) return std::string();
  if (Error err = writeLocalFile(chosen, doc.value.content, 0600)) return err;
  return chosen;
}

constexpr BoundOperation<Billing> kInvoiceOperations[] = {
    bind<&getMyTransaction>("BillingGetMyTransaction"),
    bind<&downloadInvoice>("BillingDownloadInvoice"),
};

}  // namespace

void Billing::addInvoiceOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kInvoiceOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
