// The user's own transactions and the invoices of theirs and of a guild's,
// saved as PDF documents where the user chooses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "app/shared/local_files.h"
#include "controllers/billing/customer_rows.h"
#include "controllers/billing/guild_route.h"
#include "controllers/billing/invoice.h"
#include "platform/desktop.h"

namespace tv::app {
namespace {

rows::Outcome getMyTransaction(Billing& area, std::string_view kind, std::string_view transactionID) {
  billing::TransactionCall call = billing::transactionCall(kind, transactionID, false);
  if (call.err) return rows::refuse(billing::customer::kMyPayment, 400, call.err.message());
  const std::vector<rows::ArgValue> args{std::move(call.id)};
  return runRow(area.services(), *call.row, args);
}

// The saved file's full path; empty when the user cancelled the dialog.
OrError<std::string> downloadInvoice(Billing& area, std::string_view guildID, std::string_view kind,
                                     std::string_view transactionID) {
  billing::TransactionCall own = billing::transactionCall(kind, transactionID, true);
  if (own.err) return own.err;
  // A guild's invoice is routed with the ID as given; the user's own follows
  // the entry's canonical form.
  const rows::OperationRow* row = own.row;
  std::vector<rows::ArgValue> args{std::move(own.id)};
  if (!guildID.empty()) {
    billing::GuildBillingCall guild = billing::guildBillingCall(
        guildID, kind == "tro" ? "tro_invoice" : "payment_invoice", transactionID, nullptr, {});
    if (guild.err) return guild.err;
    row = guild.row;
    args = std::move(guild.args);
  }
  platform::Desktop* desktop = area.services().emitter.desktop();
  if (desktop == nullptr) return Error("application is not ready");

  // The service's own message may name its configuration: it stays out.
  rows::Outcome reply = runRow(area.services(), *row, args);
  if (!reply.answered || reply.status != 200 || !reply.error.empty()) {
    return Error("invoice unavailable; check billing issuer configuration or try again");
  }
  OrError<billing::InvoiceDocument> doc =
      billing::readInvoiceDocument(reply.responseLeftOut ? json::Value() : reply.response);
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
