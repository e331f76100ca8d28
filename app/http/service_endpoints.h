#pragma once
// The program's own services as every operation reaches them: each service's
// base URL and the two shared clients, the API client (20 s) and the upload
// client (900 s), which every operation sends through (or a copy of one with
// a timeout of its own).
//
// App fills one set while it is made and only reads it afterwards, so it
// takes no lock. The areas reach it through their services
// (app/shared/area.h), never through App.
#include <memory>
#include <string>

#include "controllers/rows/service.h"
#include "internal/net/http.h"

namespace tv::app {

struct ServiceEndpoints {
  std::string chatService;
  std::string accountService;
  std::string subscriptionService;
  // Meeting rooms and the meeting chat socket.
  std::string roomService;
  // Meetings, their scheduling and collaboration records.
  std::string meetingService;
  // The base API, with its own path prefix ("https://host/api").
  std::string baseAPI;
  std::shared_ptr<net::Client> api;
  std::shared_ptr<net::Client> upload;

  std::string baseURL(rows::BaseURL which) const;
  // May be null in tests that give no client and where the process's shared
  // clients could not be made.
  std::shared_ptr<net::Client> client(rows::ClientKind which) const;
};

// `given` with every empty URL replaced by the compiled-in one and every
// missing client by the process's shared one (app/http/desktop_http.h).
ServiceEndpoints withDefaultEndpoints(ServiceEndpoints given);

}  // namespace tv::app
