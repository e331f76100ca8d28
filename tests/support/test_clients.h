#pragma once
// Clients of the loopback HTTPS fixture and its scripted answers: a client
// that trusts the test CA and never takes the machine's proxy settings, and
// an answer made from a status, a body and headers.
#include <memory>
#include <string>
#include <utility>

#include "internal/net/http.h"
#include "tests/support/https_server.h"

namespace tv::testing {

inline net::TransportOptions trustingOptions(const HttpsServer& server) {
  net::TransportOptions o;
  o.extra_ca_file = server.ca_file();
  o.proxy_from_environment = false;
  return o;
}

inline net::Client trustingClient(const HttpsServer& server) {
  return net::Client(net::ClientOptions{.transport = std::make_shared<net::CurlTransport>(trustingOptions(server))});
}

inline ScriptedResponse reply(int status, std::string body = "", HeaderList headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace tv::testing
