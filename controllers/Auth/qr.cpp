/*
 * Binds the identification QR call to its sign-in row, and renders a decoded pair as a JSON record
 * of qr_dark and qr_light.
 */
#include "controllers/Auth/qr.h"

#include "controllers/Auth/signin_rows.h"
#include "controllers/rows/engine.h"

namespace tv::auth {

json::Value payload_json(const IdentificationQR& qr) { return json::to_value(qr); }

rows::Outcome GetIdentificationQR(const Context& ctx, net::Client& client, std::string_view base,
                                  std::string_view bearerToken) {
  // rows::run does the request, status checks and decoding that the row describes.
  return rows::run(signin::IdentificationQRCode, rows::RowCall{ctx, rows::borrowed(client), base, bearerToken, 0, {}});
}

}  // namespace tv::auth
