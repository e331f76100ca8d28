// The identification QR code: shown from the one-slot cache or fetched, and
// saved through the desktop's save dialog.
#include <string>

#include "app/account_security/account_security_area.h"
#include "app/account_security/identification_qr_cache.h"
#include "app/account_security/identification_qr_file.h"
#include "app/session/session.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/signin.h"
#include "controllers/Auth/signin_rows.h"
#include "app/shared/local_files.h"
#include "internal/encoding/base64.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "platform/desktop.h"

namespace tv::app {
namespace {

// Every answer the program makes itself uses this row, so it has the same envelope shape and empty
// pair as the service's own replies.
const rows::OperationRow& kQRRow = auth::signin::IdentificationQRCode;

// An answer of the program's own, in the QR call's envelope.
rows::Outcome answer(std::int64_t status, std::string error, json::Value pair = kQRRow.payload.empty()) {
  // With no pair given, the answer carries the row's empty payload, and the tests see that as
  // empty dark and light strings.
  rows::Outcome out = auth::accountOutcome(status, std::move(error), std::move(pair));
  out.row = &kQRRow;
  return out;
}

}  // namespace

rows::Outcome AccountSecurityArea::GetIdentificationQR() {
  // Read before the token: a 401 to this request may end only this session.
  const std::uint64_t generation = links_.session.currentAuthGeneration();
  const std::string token = links_.session.GetAccessToken();
  // A token that is empty or only blanks (the tests sign in with " ") answers 401 at once, with no
  // request and no sign-out.
  if (text::trim(token).empty()) return answer(401, "not signed in");

  const auth::User user = links_.session.GetLoggedInUserData();
  // User 7 with image version 3 and tag "ann" gives "7:3:ann". A change to any of the three misses
  // the cache.
  const std::string key = text::sprintf("%d:%d:%s", user.ID, user.UserImageVersion, user.Verevir);
  IdentificationQRCache& cache = links_.qrCache;
  // A user ID of 0 neither reads nor stores the cache.
  if (user.ID != 0) {
    IdentificationQRCache::Pair cached;
    if (cache.cachedIdentificationQR(key, cached)) {
      return answer(200, "", auth::payload_json(auth::IdentificationQR{std::move(cached.dark), std::move(cached.light)}));
    }
  }

  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return answer(500, "no HTTP client");
  rows::Outcome out = auth::GetIdentificationQR(
      services().context(), *client, services().serviceBaseURL(rows::BaseURL::kAccountService), token);
  if (out.err) {
    // A refusal's text may come from the reply body: the log keeps the
    // status and a fixed text, the front end gets the detail.
    if (!out.answered) {
      // There was no reply, so the transport's text becomes the 500 error and is also logged.
      text::log_printf("identification_qr status=error err=%v", out.err);
      return answer(500, out.err.message());
    }
    text::log_printf("identification_qr status=error err=identification qr failed: status %d", out.status);
    // Only the generation read before the token is cleared. A session that began while the request
    // was out has a newer generation and stays signed in.
    if (out.status == 401) {
      links_.session.clearLocalAuthStateForGeneration("identification_qr_unauthorized", "auth_session_expired", generation);
    }
    return out;
  }
  auth::IdentificationQR pair;
  // Only a successful pair for a user with a nonzero ID is stored, under the key computed before
  // the request.
  if (user.ID != 0 && !auth::payloadOf(out, pair)) cache.storeIdentificationQR(key, pair.QRDark, pair.QRLight);
  return out;
}

OrError<std::string> AccountSecurityArea::SaveIdentificationQRImage(bool dark) {
  platform::Desktop* desktop = links_.desktop();
  if (desktop == nullptr) return Error("application is not ready");

  // Going through the fetch means a cache hit sends nothing, and a refusal ends the save before
  // any dialog opens.
  const rows::Outcome qr = GetIdentificationQR();
  if (!qr.error.empty()) return Error(qr.error);
  auth::IdentificationQR pair;
  (void)auth::payloadOf(qr, pair);
  const std::string& text = dark ? pair.QRDark : pair.QRLight;
  // A blank image is reported as not available, not passed to the decoder.
  if (text::trim(text).empty()) return Error("qr code is not available yet");
  std::string image;
  if (Error err = encoding::base64_decode(text, &image)) {
    return Error::wrap("qr code is corrupted: " + err.message(), err);
  }

  platform::SaveDialogOptions options;
  options.title = "Save Verevir QR code";
  options.file_name = identificationQRFileName(dark, links_.session.authSnapshot().user);
  options.filters = {{"PNG image", {"*.png"}}};
  // Per the tests, the chosen path is trimmed and gets ".png" appended unless it already ends in
  // it (any case). An appended name that already exists is asked about again.
  const std::string path = chooseSavePath(desktop->dialogs(), std::move(options), ".png", true);
  // A cancel returns an empty path and no error.
  if (path.empty()) return std::string();
  // The tests show the mode is 0644 less the umask, and that anything but a regular file is
  // refused.
  if (Error err = writeLocalFile(path, image, 0644)) return err;
  text::log_printf("identification_qr saved dark=%t bytes=%d", dark, image.size());
  return path;
}

}  // namespace tv::app
