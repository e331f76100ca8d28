#include "app/drive/drive_area.h"

#include <memory>

#include "app/drive/local_file_info.h"
#include "app/drive/public_links.h"
#include "controllers/rows/service.h"
#include "internal/net/http.h"

namespace tv::app {

void pageNumbersAsDoubles(json::Value& v) {
  if (v.is_literal()) {
    // A literal beyond the double's range stays as it is.
    if (auto d = v.as_double()) v = json::Value(*d);
    return;
  }
  for (json::Value& item : v.items()) pageNumbersAsDoubles(item);
  for (json::Member& m : v.members()) pageNumbersAsDoubles(m.value);
}

bool driveCallSucceeded(const Error& err, bool hasEnvelope, std::int64_t status, std::string_view error) {
  return !err && hasEnvelope && error.empty() && status >= 200 && status <= 299;
}

tessik::ObjectResponse DriveArea::DrivePublicLinkFromItemSummary(json::Value* summary) const {
  if (summary) pageNumbersAsDoubles(*summary);
  tessik::ObjectResponse out;
  out.status_code = 200;
  out.response = publicLinkFromDriveItemSummary(chatBaseURL(), summary);
  return out;
}

tessik::ObjectResponse DriveArea::DriveLocalFileInfo(std::string_view path) const { return driveLocalFileInfo(path); }

std::string DriveArea::chatBaseURL() const { return services().serviceBaseURL(rows::BaseURL::kChatService); }

void DriveArea::refreshDriveImages() const {
  if (links_.refreshDriveImages) links_.refreshDriveImages();
}

namespace {

Error noClientError() { return Error("drive: no chat-service client"); }

}  // namespace

template <tessik::Payload P>
tessik::Result<P> DriveArea::callRow(const rows::OperationRow& row, std::span<const rows::ArgValue> args) const {
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return {std::nullopt, noClientError()};
  const Context ctx = services().context();
  const std::string base = chatBaseURL();
  std::string token;
  if (!row.noBearer) {
    // An argument the row refuses is answered without a token: nothing is
    // sent, so nobody needs to be signed in (or refreshed) for it.
    rows::Prepared check = rows::prepare(row, rows::RowCall{ctx, nullptr, base, "", 0, args});
    if (!check.refused && !check.failed) token = services().accessToken();
  }
  return tessik::runOperation<P>(row, ctx, *client, base, token, args);
}

template tessik::Result<tessik::Payload::kObject> DriveArea::callRow<tessik::Payload::kObject>(
    const rows::OperationRow&, std::span<const rows::ArgValue>) const;
template tessik::Result<tessik::Payload::kObjectList> DriveArea::callRow<tessik::Payload::kObjectList>(
    const rows::OperationRow&, std::span<const rows::ArgValue>) const;
template tessik::Result<tessik::Payload::kBool> DriveArea::callRow<tessik::Payload::kBool>(
    const rows::OperationRow&, std::span<const rows::ArgValue>) const;

tessik::AnyResult DriveArea::callAnyRow(const rows::OperationRow& row, std::span<const rows::ArgValue> args) const {
  tessik::AnyResult out;
  auto take = [&out](auto r) {
    out.err = std::move(r.err);
    if (r.envelope) out.envelope = std::move(*r.envelope);
  };
  switch (tessik::payloadOf(row)) {
    case tessik::Payload::kObjectList:
      take(callRow<tessik::Payload::kObjectList>(row, args));
      break;
    case tessik::Payload::kObject:
      take(callRow<tessik::Payload::kObject>(row, args));
      break;
    case tessik::Payload::kBool:
      take(callRow<tessik::Payload::kBool>(row, args));
      break;
  }
  return out;
}

}  // namespace tv::app
