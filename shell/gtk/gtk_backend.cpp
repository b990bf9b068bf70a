// The GTK backend: GTK 3 windows, each holding one WebKitGTK web view.
#include <cmath>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.h"

namespace till::shell {
namespace {

// Monitor geometry in GDK is in logical pixels; MonitorInfo is in physical ones.
MonitorInfo describe(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.position = {area.x * scale, area.y * scale};
  info.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
  info.work_area.position = {work.x * scale, work.y * scale};
  info.work_area.size = {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)};
  info.scale_factor = scale;
  return info;
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

class GtkBackend final : public Backend {
 public:
  using Backend::Backend;

  ~GtkBackend() override {
    for (auto& [label, window] : windows_) g_signal_handlers_disconnect_by_data(window, this);
  }

  Status<> start() override {
    if (!gtk_init_check(nullptr, nullptr)) return err("the display could not be opened");
    set_default_icon();
    return ok_unit;
  }

 protected:
  Status<> native_build(const WindowBuilder::Options& options) override {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (options.title) gtk_window_set_title(GTK_WINDOW(window), options.title->c_str());
    if (options.inner_size) {
      gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(options.inner_size->first)),
                                  static_cast<int>(std::lround(options.inner_size->second)));
    }

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Compositing off halves the web process's memory and a till page needs no 3D.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    windows_[options.label] = GTK_WINDOW(window);
    auto* label = new std::string(options.label);
    g_object_set_data_full(G_OBJECT(window), "till-label", label,
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       auto* text = static_cast<std::string*>(g_object_get_data(G_OBJECT(widget), "till-label"));
                       static_cast<GtkBackend*>(self)->forget(*text);
                     }),
                     this);

    if (options.maximized) gtk_window_maximize(GTK_WINDOW(window));
    webkit_web_view_load_uri(view, options.url.c_str());
    if (options.visible) gtk_widget_show_all(window);
    else gtk_widget_show(GTK_WIDGET(view));
    return ok_unit;
  }

  Status<> native_set_title(const std::string& label, const std::string& title) override {
    gtk_window_set_title(windows_.at(label), title.c_str());
    return ok_unit;
  }

  Status<> native_set_position(const std::string& label, PhysicalPosition position) override {
    GtkWindow* window = windows_.at(label);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_move(window, position.x / scale, position.y / scale);
    return ok_unit;
  }

  Status<> native_set_fullscreen(const std::string& label, bool on) override {
    if (on) gtk_window_fullscreen(windows_.at(label));
    else gtk_window_unfullscreen(windows_.at(label));
    return ok_unit;
  }

  Status<> native_show(const std::string& label) override {
    gtk_widget_show_all(GTK_WIDGET(windows_.at(label)));
    return ok_unit;
  }

  Status<> native_set_focus(const std::string& label) override {
    gtk_window_present(windows_.at(label));
    return ok_unit;
  }

  Status<> native_close(const std::string& label) override {
    gtk_widget_destroy(GTK_WIDGET(windows_.at(label)));  // "destroy" frees the label
    return ok_unit;
  }

  std::optional<MonitorInfo> native_current_monitor(const std::string& label) override {
    GtkWindow* window = windows_.at(label);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)); surface && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      monitor = gdk_display_get_monitor_at_window(display, surface);
    } else {  // not shown yet: where it is asked to appear
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) return std::nullopt;
    return describe(monitor);
  }

  std::optional<MonitorInfo> native_primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return describe(primary);
    // No monitor is flagged primary: the one that holds the desktop's origin serves.
    for (auto& monitor : native_available_monitors()) {
      if (monitor.position == PhysicalPosition{0, 0}) return monitor;
    }
    return std::nullopt;
  }

  std::vector<MonitorInfo> native_available_monitors() override {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<MonitorInfo> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) monitors.push_back(describe(gdk_display_get_monitor(display, i)));
    return monitors;
  }

  // GDK belongs to the main thread.
  bool monitors_on_any_thread() const override { return false; }

  void native_post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), drop_task);
  }

  void native_run_loop() override {
    if (quit_asked_) return;
    in_loop_ = true;
    gtk_main();
    in_loop_ = false;
  }

  void native_quit_loop() override {
    quit_asked_ = true;
    if (in_loop_) gtk_main_quit();
  }

 private:
  void forget(const std::string& label) {
    windows_.erase(label);
    window_closed(label);
  }

  void set_default_icon() {
    const auto& icon = state().context.default_window_icon;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  std::map<std::string, GtkWindow*> windows_;  // main thread only
  bool in_loop_ = false;
  bool quit_asked_ = false;
};

std::shared_ptr<Backend> make_gtk_backend(AppState state) { return std::make_shared<GtkBackend>(std::move(state)); }

}  // namespace till::shell
