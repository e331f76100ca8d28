// Files dragged onto the main window under a real X display: a drag source
// of the test's own offers a file's URI, the pointer is moved and released
// through the X test extension, and the drop reaches the window's drop hook
// with the path and the page element it landed on. Needs a display
// (scripts/desktop-session.sh provides one); skipped without.
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/assets.h"
#include "platform/gtk/gtk_desktop.h"

namespace tv::platform {
namespace {

constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%}#zone{position:fixed;inset:0}</style></head>
<body><div id="zone" class="drop-zone wide"></div>
<script>window.tromvale.call("T.Ready");</script></body></html>)HTML";

struct DragSource {
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  std::string uri;
  GdkDragContext* context = nullptr;  // UI thread
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* src = static_cast<DragSource*>(user);
  gchar* uris[] = {const_cast<gchar*>(src->uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer user) {
  static_cast<DragSource*>(user)->context = context;
}

gboolean on_source_press(GtkWidget* widget, GdkEventButton* ev, gpointer) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, reinterpret_cast<GdkEvent*>(ev),
                                  static_cast<int>(ev->x), static_cast<int>(ev->y));
  gtk_target_list_unref(targets);
  return TRUE;
}

// The main window by its title (other tests of the process may have left
// windows of their own).
GtkWidget* toplevel_titled(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(w) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0) found = w;
  }
  g_list_free(all);
  return found;
}

TEST(GtkDrop, DraggedFileReachesTheDropHook) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::array<EmbeddedFile, 1> files{{{"index.html", kPage}}};
  Error err;
  auto desktop = create_gtk_desktop(ApplicationOptions{}, AssetTree(files), &err);
  ASSERT_NE(desktop, nullptr) << err.message();
  Desktop& d = *desktop;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  FileDrop got;
  DragSource src;
  // A real file in a folder whose name needs escaping in its URI.
  char folder[] = "/tmp/tv-drop-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = std::string(folder) + "/with space";
  ASSERT_EQ(g_mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/report.pdf";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "%PDF-1.4\n", -1, nullptr));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  src.uri = uri;
  g_free(uri);

  d.bindings().add("T", "Ready", [&](const CallArgs&) {
    // The page listens: drag from the source onto the middle of the page.
    d.post([&] {
      GtkWidget* main = toplevel_titled("drop test");
      ASSERT_NE(main, nullptr);
      GdkDisplay* display = gdk_display_get_default();
      gint sx = 0, sy = 0, mx = 0, my = 0;
      gdk_window_get_origin(gtk_widget_get_window(src.box), &sx, &sy);
      gdk_window_get_origin(gtk_widget_get_window(main), &mx, &my);
      Display* x = gdk_x11_display_get_xdisplay(display);
      XTestFakeMotionEvent(x, -1, sx + 10, sy + 10, CurrentTime);
      XTestFakeButtonEvent(x, 1, 1, CurrentTime);
      XFlush(x);
      // The pointer moves across to the middle of the page in steps; the
      // button is let go only once the page has accepted the drag.
      struct Walk {
        int x, y, tx, ty, step;
        DragSource* src;
      };
      auto* walk = new Walk{sx + 10, sy + 10, mx + 200, my + 150, 0, &src};
      g_timeout_add(
          20,
          [](gpointer p) -> gboolean {
            auto* w = static_cast<Walk*>(p);
            ++w->step;
            const int steps = 20;
            if (w->step <= steps) {
              int x = w->x + (w->tx - w->x) * w->step / steps;
              int y = w->y + (w->ty - w->y) * w->step / steps;
              Display* xd = gdk_x11_display_get_xdisplay(gdk_display_get_default());
              XTestFakeMotionEvent(xd, -1, x, y, CurrentTime);
              XFlush(xd);
              return G_SOURCE_CONTINUE;
            }
            // Wiggle over the page until it accepts the drag (its dragover
            // answer arrives asynchronously), then drop.
            GdkDragContext* c = w->src->context;
            if (c == nullptr || gdk_drag_context_get_selected_action(c) == 0) {
              Display* xd = gdk_x11_display_get_xdisplay(gdk_display_get_default());
              XTestFakeMotionEvent(xd, -1, w->tx + (w->step % 2), w->ty, CurrentTime);
              XFlush(xd);
              return G_SOURCE_CONTINUE;
            }
            Display* xd = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            XTestFakeButtonEvent(xd, 1, 0, CurrentTime);
            XFlush(xd);
            delete w;
            return G_SOURCE_REMOVE;
          },
          walk);
    });
    return CallResult::success("null");
  });

  WindowOptions window;
  window.title = "drop test";
  window.width = 400;
  window.height = 300;
  window.file_drop = true;
  Window* w = d.create_window(window, &err);
  ASSERT_NE(w, nullptr) << err.message();
  w->set_drop_hook([&](const FileDrop& drop) {
    {
      std::lock_guard lock(mu);
      got = drop;
      done = true;
    }
    cv.notify_all();
    d.quit();
  });

  // The source: a small window beside the main one.
  src.window = gtk_window_new(GTK_WINDOW_POPUP);
  // Both windows go to the bottom right corner of the screen, raised, away
  // from where other programs' windows and prompts usually appear.
  GdkRectangle screen{0, 0, 1024, 768};
  if (GdkMonitor* m = gdk_display_get_monitor(gdk_display_get_default(), 0)) gdk_monitor_get_geometry(m, &screen);
  const int left = screen.x + screen.width - 420 - 100;
  const int top = screen.y + screen.height - 320;
  GtkWidget* main = toplevel_titled("drop test");
  ASSERT_NE(main, nullptr);
  gtk_window_move(GTK_WINDOW(main), left + 100, top);
  gtk_window_move(GTK_WINDOW(src.window), left, top);
  gtk_window_set_default_size(GTK_WINDOW(src.window), 80, 80);
  src.box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(src.window), src.box);
  gtk_widget_add_events(src.box, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(src.box, "button-press-event", G_CALLBACK(on_source_press), nullptr);
  g_signal_connect(src.box, "drag-data-get", G_CALLBACK(on_drag_data_get), &src);
  gtk_widget_show_all(src.window);
  gdk_window_raise(gtk_widget_get_window(main));
  gdk_window_raise(gtk_widget_get_window(src.window));
  g_signal_connect(src.box, "drag-begin", G_CALLBACK(on_drag_begin), &src);

  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      lock.unlock();
      d.quit();
    }
  });
  d.run();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  gtk_widget_destroy(src.window);

  g_remove(path.c_str());
  g_rmdir(dir.c_str());
  g_rmdir(folder);
  std::lock_guard lock(mu);
  ASSERT_EQ(got.paths.size(), 1u) << "no drop reached the hook";
  EXPECT_EQ(got.paths[0], path);
  EXPECT_EQ(got.target_id, "zone");
  EXPECT_EQ(got.classes, (std::vector<std::string>{"drop-zone", "wide"}));
  EXPECT_TRUE(got.has_target);
}

}  // namespace
}  // namespace tv::platform
