#pragma once
// A desktop notification server for tests: python3-dbusmock's notification
// template on a private session bus of the test process. The bus is started
// once per process, before anything in it opens the session bus, and
// DBUS_SESSION_BUS_ADDRESS points at it from then on; each server object
// runs its own mock server on it, so notification IDs and the call log
// belong to one test.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace tv::testing {

class NotificationServer {
 public:
  // One Notify call as the server received it.
  struct NotifyCall {
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktop_entry;
    std::string app_icon;
    std::string image_path;        // the "image-path" hint
    bool suppress_sound = false;   // the "suppress-sound" hint
  };

  // Starts the private bus (once) and a server with these capabilities
  // ("body body-markup actions", ...). Without dbus-daemon or dbusmock,
  // skip_reason() says why and nothing runs.
  explicit NotificationServer(const std::string& capabilities = "body actions");
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Why the server cannot run here ("" when it runs).
  const std::string& skip_reason() const { return skip_; }
  // Set when the server did not come up.
  const std::string& error() const { return error_; }

  // The server's log of method calls by name; Notify calls decoded.
  std::vector<std::string> methods(std::vector<NotifyCall>* notifies = nullptr) const;
  // Waits (bounded) until the server received `n` Notify calls.
  bool wait_for_notifies(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(20)) const;

  // The server reports what the user did, as a desktop does.
  bool press(std::uint32_t server_id, const char* action);
  bool close_by_server(std::uint32_t server_id);
  // The token for raising a window, sent ahead of the action it belongs to.
  bool activation_token(std::uint32_t server_id, const char* token);

  // Stops this server (the bus stays for the process).
  void stop();

 private:
  bool emit(const char* signal, const char* signature, GVariant* args);

  std::string skip_;
  std::string error_;
  pid_t server_pid_ = -1;
  GDBusConnection* conn_ = nullptr;
};

}  // namespace tv::testing
