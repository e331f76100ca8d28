/*
 * Gives each test a mock notification server on one private D-Bus session bus per process.
 * private_bus starts dbus-daemon once, reads its address from a pipe and exports it as
 * DBUS_SESSION_BUS_ADDRESS. The constructor connects to that bus, spawns dbusmock's notification
 * template and polls until the notification name has an owner. methods() reads the mock's call log
 * through its Mock interface and decodes Notify arguments, while press, close_by_server and
 * activation_token make the mock emit the signals a desktop sends back. When the bus is missing or
 * the connection fails, conn_ stays null, methods returns empty and emit returns false.
 */
#include "tests/support/notification_server.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tv::testing {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kName = "org.freedesktop.Notifications";

// The child gets SIGTERM when its parent exits. Its stdout goes to stdout_fd or /dev/null and its
// stderr to /dev/null, and exit status 127 means exec failed.
pid_t spawn(std::vector<std::string> argv, int stdout_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The waitpid blocks until the child exits and reaps it, so no zombie is left.
void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The process's private bus: its address, or "" with the reason.
struct PrivateBus {
  std::string address;
  std::string skip;
};

const PrivateBus& private_bus() {
  // A function-local static: the lambda runs once per process on first use, and every later call
  // returns the same result, including a skip reason.
  static const PrivateBus bus = [] {
    PrivateBus b;
    if (!std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock")) {
      b.skip = "needs python3-dbusmock";
      return b;
    }
    int pipefd[2];
    if (pipe(pipefd) != 0) {
      b.skip = "no pipe";
      return b;
    }
    // Ends with the process (PR_SET_PDEATHSIG), never before.
    spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, pipefd[1]);
    // The parent's copy of the write end is closed, so read sees end of file if the daemon exits
    // or fails to exec without printing, instead of blocking.
    close(pipefd[1]);
    char c;
    while (read(pipefd[0], &c, 1) == 1 && c != '\n') b.address.push_back(c);
    close(pipefd[0]);
    if (b.address.empty()) {
      b.skip = "needs dbus-daemon";
      return b;
    }
    // Overwrites any existing value, so anything in this process that later opens the session bus
    // reaches the private one.
    setenv("DBUS_SESSION_BUS_ADDRESS", b.address.c_str(), 1);
    return b;
  }();
  return bus;
}

}  // namespace

NotificationServer::NotificationServer(const std::string& capabilities) {
  const PrivateBus& bus = private_bus();
  if (!bus.skip.empty()) {
    skip_ = bus.skip;
    return;
  }
  // These flags make the connection authenticate and register with the bus daemon as a client,
  // which method calls to other names need.
  conn_ = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (conn_ == nullptr) {
    error_ = "cannot connect to the private bus";
    return;
  }
  // The capabilities text is placed unescaped inside a JSON object for the template's -p option,
  // so it must not contain a double quote.
  server_pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
                       "{\"capabilities\": \"" + capabilities + "\"}"});
  // Bounded: a python start on a busy machine is slow.
  for (int i = 0; i < 1200; ++i) {
    // NameHasOwner asks the bus daemon whether the mock has claimed the notification name; a
    // failed call counts as not yet owned. With 1200 rounds of at least 25 ms each, the wait lasts
    // at least 30 s.
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r != nullptr) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    if (owned) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Only error_ is set; the spawned process keeps running until stop() or the destructor.
  error_ = "notification server did not start";
}

NotificationServer::~NotificationServer() {
  stop();
  if (conn_ != nullptr) g_object_unref(conn_);
}

void NotificationServer::stop() {
  // stop_process ignores pids at or below zero, so stop() may be called more than once.
  stop_process(server_pid_);
  server_pid_ = -1;
}

std::vector<std::string> NotificationServer::methods(std::vector<NotifyCall>* notifies) const {
  std::vector<std::string> out;
  if (conn_ == nullptr) return out;
  // GetCalls returns each call the mock logged as a timestamp, a method name and an array of
  // arguments, each argument boxed in a variant.
  GVariant* r = g_dbus_connection_call_sync(conn_, kName, kPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                                            G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            nullptr);
  if (r == nullptr) return out;
  GVariant* calls = g_variant_get_child_value(r, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    const char* name = nullptr;
    GVariant* args = nullptr;
    guint64 ts = 0;
    // &s borrows the name from call, so it is copied into out before call is released; @av takes a
    // reference to args that is released below.
    g_variant_get(call, "(t&s@av)", &ts, &name, &args);
    out.emplace_back(name);
    if (notifies != nullptr && std::string(name) == "Notify") {
      // Each argument is a variant inside the av array. arg(k) unboxes it and returns a reference
      // the caller must release.
      auto arg = [&](gsize k) {
        GVariant* boxed = g_variant_get_child_value(args, k);
        GVariant* v = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        return v;
      };
      NotifyCall n;
      // Indices 1 to 6 are read; index 0 and any later arguments are ignored.
      GVariant* v = arg(2);
      n.app_icon = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(1);
      n.replaces_id = g_variant_get_uint32(v);
      g_variant_unref(v);
      v = arg(3);
      n.summary = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(4);
      n.body = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(5);
      for (gsize k = 0; k < g_variant_n_children(v); ++k) {
        GVariant* s = g_variant_get_child_value(v, k);
        n.actions.emplace_back(g_variant_get_string(s, nullptr));
        g_variant_unref(s);
      }
      g_variant_unref(v);
      v = arg(6);
      const char* entry = nullptr;
      // A hint missing from the dictionary leaves its field at the default. Strings borrowed with
      // &s are copied before v is released.
      if (g_variant_lookup(v, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
      const char* image = nullptr;
      if (g_variant_lookup(v, "image-path", "&s", &image)) n.image_path = image;
      gboolean quiet = FALSE;
      if (g_variant_lookup(v, "suppress-sound", "b", &quiet)) n.suppress_sound = quiet;
      g_variant_unref(v);
      notifies->push_back(n);
    }
    g_variant_unref(args);
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(r);
  return out;
}

// Each round fetches the whole call log again, and n counts every Notify since this server
// started, not only new ones.
bool NotificationServer::wait_for_notifies(std::size_t n, std::chrono::milliseconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<NotifyCall> notifies;
    methods(&notifies);
    if (notifies.size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool NotificationServer::emit(const char* signal, const char* signature, GVariant* args) {
  if (conn_ == nullptr) return false;
  // EmitSignal gets the notification name as the interface, then the signal name, its signature
  // and the argument list. The floating args value is consumed by @av.
  GVariant* r = g_dbus_connection_call_sync(conn_, kName, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
                                            g_variant_new("(sss@av)", kName, signal, signature, args), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r == nullptr) return false;
  g_variant_unref(r);
  return true;
}

bool NotificationServer::press(std::uint32_t server_id, const char* action) {
  // The variant list must match the signature given: a uint32 and a string for "us".
  return emit("ActionInvoked", "us", g_variant_new_parsed("[<%u>, <%s>]", server_id, action));
}

bool NotificationServer::close_by_server(std::uint32_t server_id) {
  return emit("NotificationClosed", "uu", g_variant_new_parsed("[<%u>, <uint32 2>]", server_id));
}

bool NotificationServer::activation_token(std::uint32_t server_id, const char* token) {
  return emit("ActivationToken", "us", g_variant_new_parsed("[<%u>, <%s>]", server_id, token));
}

}  // namespace tv::testing
