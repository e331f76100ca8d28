#pragma once
// The drive area of the program: the drive operations of the front end.
// Today it answers the public link of a drive item summary the page already
// holds, from the summary alone; it keeps the chat service's base URL, which
// every drive URL it hands out is made absolute on.
#include <string>

#include "controllers/tessik/request.h"
#include "internal/json/value.h"
#include "platform/bindings.h"

namespace tv::app {

class App;

class DriveArea {
 public:
  explicit DriveArea(std::string chatBaseURL) : chatBaseURL_(std::move(chatBaseURL)) {}

  // Status 200, no error, and the summary's public-link record (the
  // not-public record for a null summary). Asks for no token and sends
  // nothing. `summary` holds the page's numbers as built doubles.
  tessik::ObjectResponse DrivePublicLinkFromItemSummary(json::Value* summary) const;

 private:
  const std::string chatBaseURL_;
};

// The page's numbers as the page meant them: every number decoded from its
// arguments becomes a built double, so one million reads "1e+06" and 0 is
// false, as for any number the page sends.
void pageNumbersAsDoubles(json::Value& v);

void registerDriveOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
