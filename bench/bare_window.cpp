// The yardstick of the program's start-up and footprint: a bare GTK 3 +
// WebKitGTK 4.1 window of the main window's size that loads a one-line page
// whose script posts one message through a script message handler, as the
// program's page does through its bridge. It prints how long after the
// process started that message arrived, then idles until SIGTERM or SIGINT.
// scripts/bench-startup.py runs it side by side with the program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Milliseconds since this process started (field 22 of /proc/self/stat, on
// the boot-time clock).
long long ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 22) ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return now_ms - static_cast<long long>(ticks * 1000 / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool seen = false;
  if (seen) return;
  seen = true;
  std::printf("[bare] bridge message ms_since_process_start=%lld\n", ms_since_process_start());
  std::fflush(stdout);
}

gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<script>addEventListener('DOMContentLoaded',()=>"
                            "webkit.messageHandlers.bench.postMessage('ready'))</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  g_main_loop_run(loop);
  gtk_widget_destroy(window);
  g_main_loop_unref(loop);
  return 0;
}
