// Every operation the front end can call, by name: App's, the updater's and
// the notification service's, as bound at run time, against the list kept
// below. A binding lost, renamed or added without its line here fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/tests/bound_names_app.h"
#include "app/tests/bound_names_services.h"
#include "internal/updater/tests/update_fixture.h"
#include "internal/updater/updater_service.h"
#include "platform/bindings.h"
#include "platform/system/memory_credential_store.h"
#include "platform/system/recording_notifier.h"

namespace tv::app {
namespace {

TEST(BoundNames, EveryOperationUnderItsKeptName) {
  App::Options options;
  options.credentials = std::make_shared<platform::MemoryCredentialStore>();
  auto app = App::NewApp(std::move(options));
  std::shared_ptr<updater::UpdaterService> updater;
  updater::UpdaterSettings settings;
  settings.build = updater::testing::testBuild();
  settings.currentVersion = "v1";
  settings.channel = "dev";
  ASSERT_FALSE(updater::NewUpdaterService(std::move(settings), &updater));
  platform::RecordingNotifier notifier;
  platform::Bindings bindings;
  registerAppOperations(*app, bindings);
  registerNotificationServiceOperations(notifier, bindings);
  registerUpdaterOperations(*updater, bindings);
  ASSERT_FALSE(bindings.seal());

  std::vector<std::string> bound = bindings.names();
  std::sort(bound.begin(), bound.end());
  std::vector<std::string> kept(std::begin(testing::kAppBoundNames), std::end(testing::kAppBoundNames));
  kept.insert(kept.end(), std::begin(testing::kServiceBoundNames), std::end(testing::kServiceBoundNames));
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> lost, unlisted;
  std::set_difference(kept.begin(), kept.end(), bound.begin(), bound.end(), std::back_inserter(lost));
  std::set_difference(bound.begin(), bound.end(), kept.begin(), kept.end(), std::back_inserter(unlisted));
  auto lines = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += "\n  " + n;
    return out;
  };
  EXPECT_TRUE(lost.empty()) << "not bound:" << lines(lost);
  EXPECT_TRUE(unlisted.empty()) << "bound but not kept:" << lines(unlisted);
}

}  // namespace
}  // namespace tv::app
