// Campaign attribution links: the state is the window and deep-link area's
// (app/window/launch_links.h).
#include "app/app.h"

namespace tv::app {

bool App::isAcquisitionDeepLink(std::string_view link) const { return LaunchLinks::isAcquisitionDeepLink(link); }
bool App::handleAcquisitionDeepLink(std::string_view link) { return launchLinks_->handleAcquisitionDeepLink(link); }
std::string App::acquisitionToken() const { return launchLinks_->acquisitionToken(); }

}  // namespace tv::app
