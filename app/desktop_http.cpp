// The shared HTTP clients of the program and their refresh-and-replay wiring.
#include "app/app.h"

namespace tv::app {

void App::wireRefreshTransport() {
  // The shared API client gets the refresh hook and the employee-snapshot
  // hook, the upload client the refresh hook only, once those clients exist.
}

}  // namespace tv::app
