#pragma once
// The account's identification QR code as the account service renders it:
// a dark and a light variant, each the standard Base64 text of an image,
// passed on as received.
#include <string>
#include <string_view>

#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/json/record.h"
#include "internal/net/http.h"

namespace tv::auth {

struct IdentificationQR {
  std::string QRDark;   // "qr_dark"
  std::string QRLight;  // "qr_light"
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::IdentificationQR> {
  using R = tv::auth::IdentificationQR;
  static constexpr auto fields = std::tuple{field("qr_dark", &R::QRDark), field("qr_light", &R::QRLight)};
};

namespace tv::auth {

json::Value payload_json(const IdentificationQR& qr);

// GET "<base>/v1/qr/identification" (its row in signin_rows.h) with the
// token as bearer. No envelope when no reply came. 200: the pair, strictly
// decoded; both texts empty is the error "identification qr response was
// empty". Any other status: the refused body's detail text (at most 4 KiB
// read), or "identification qr failed: status %d". The envelope's error is
// also the call's.
rows::Outcome GetIdentificationQR(const Context& ctx, net::Client& client, std::string_view base,
                                  std::string_view bearerToken);

}  // namespace tv::auth
