// The GTK backend: GTK 3 windows, each holding one WebKitGTK web view. Here the windows are made,
// looked up and run; where they go is gtk_placement's, the engine's side of the command channel
// gtk_channel_wiring's, and the way back from a stopped page gtk_page_keeper's.
#include <cmath>
#include <cstdio>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.h"
#include "shell/gtk/gtk_channel_wiring.h"
#include "shell/gtk/gtk_label.h"
#include "shell/gtk/gtk_page_keeper.h"
#include "shell/gtk/gtk_placement.h"
#include "shell/gtk/gtk_window_manager.h"
#include "shell/placeholder.h"

namespace till::shell {
namespace {

// The reload keys of a browser: F5 and Ctrl+R reload, Ctrl+F5 and Ctrl+Shift+R also bypass
// the cache. Nothing when the key is none of them.
std::optional<bool> reload_bypassing_cache(const GdkEventKey& event) {
  const guint modifiers = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (key == GDK_KEY_F5 && (modifiers == 0 || modifiers == GDK_CONTROL_MASK)) return modifiers == GDK_CONTROL_MASK;
  if (key == GDK_KEY_r && (modifiers == GDK_CONTROL_MASK || modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
    return modifiers != GDK_CONTROL_MASK;
  }
  return std::nullopt;
}

// Sets an environment switch for the engine unless the user has set it, and takes it away
// again when it goes out of scope.
class EngineSwitch {
 public:
  EngineSwitch(const char* name, const char* value) : name_(name), owned_(g_getenv(name) == nullptr) {
    if (owned_) g_setenv(name, value, TRUE);
  }
  ~EngineSwitch() {
    if (owned_) g_unsetenv(name_);
  }
  EngineSwitch(const EngineSwitch&) = delete;
  EngineSwitch& operator=(const EngineSwitch&) = delete;

 private:
  const char* name_;
  bool owned_;
};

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
    for (auto& [label, window] : windows_) {
      g_signal_handlers_disconnect_by_data(window.window, this);
      g_signal_handlers_disconnect_by_data(window.view, this);
    }
  }

  Status<> native_start() override {
    // Pages are drawn without compositing, yet GDK's GL probe and the engine's DMA-BUF
    // renderer each load the software GL stack on the main thread before the engine can start
    // (about 100 ms each). Both read their switch once, here: it is set only for these calls,
    // so programs the till starts later (a link handler, an installer) inherit nothing.
    const EngineSwitch no_gdk_gl("GDK_GL", "disable");
    const EngineSwitch no_dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    if (!gtk_init_check(nullptr, nullptr)) return err("the display could not be opened");
    set_default_icon();
    wear_placeholder_colours();
    window_manager_watch_ = std::make_unique<WindowManagerWatch>([this] {
      for (auto& [label, native] : windows_) native.placement.hand_over_to_window_manager();
    });
    wiring_.register_schemes();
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
    NativeWindow& native = windows_.try_emplace(options.label, GTK_WINDOW(window)).first->second;
    attach_label(window, options.label);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       static_cast<GtkBackend*>(self)->forget(label_of(widget));
                     }),
                     this);
    // Before the page sees the key: a page that hangs or has gone can still be reloaded.
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer self) -> gboolean {
                       return static_cast<GtkBackend*>(self)->reload_key(label_of(widget), *event);
                     }),
                     this);
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkBackend*>(self)->placed(label_of(widget));
                       return FALSE;
                     }),
                     this);
    if (options.maximized) native.placement.set_maximized(true);
    wear_placeholder_background(native.window);
    // The window appears at once, in the placeholder's colours: making the engine's view and
    // starting its page process take far longer than the window itself.
    if (options.visible) {
      gtk_widget_show(window);
      gdk_display_flush(gtk_widget_get_display(window));
    }

    WebKitUserContentManager* content = wiring_.page_content(options.label);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    attach_label(view, options.label);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* changed, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       if (const char* label = label_of(changed)) {
                         static_cast<GtkBackend*>(self)->wiring_.page_committed(label, changed);
                       }
                     }),
                     this);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Compositing off halves the web process's memory and a till page needs no 3D.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    native.view = view;
    native.keeper = std::make_unique<PageKeeper>(view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, options.url.c_str());
    return ok_unit;
  }

  Status<> native_set_title(const std::string& label, const std::string& title) override {
    gtk_window_set_title(windows_.at(label).window, title.c_str());
    return ok_unit;
  }

  Status<> native_set_position(const std::string& label, PhysicalPosition position) override {
    windows_.at(label).placement.move(position);
    return ok_unit;
  }

  Status<> native_set_fullscreen(const std::string& label, bool on) override {
    windows_.at(label).placement.set_fullscreen(on);
    return ok_unit;
  }

  Status<> native_show(const std::string& label) override {
    gtk_widget_show_all(GTK_WIDGET(windows_.at(label).window));
    return ok_unit;
  }

  Status<> native_set_focus(const std::string& label) override {
    gtk_window_present(windows_.at(label).window);
    return ok_unit;
  }

  Status<> native_close(const std::string& label) override {
    gtk_widget_destroy(GTK_WIDGET(windows_.at(label).window));  // "destroy" frees the label
    return ok_unit;
  }

  std::optional<MonitorInfo> native_current_monitor(const std::string& label) override {
    return windows_.at(label).placement.current_monitor();
  }

  std::optional<MonitorInfo> native_primary_monitor() override { return primary_monitor_of_display(); }

  std::vector<MonitorInfo> native_available_monitors() override { return monitors_of_display(); }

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

  std::optional<channel::WindowState> native_window_state(const std::string& label) override {
    return windows_.at(label).placement.state();
  }

  std::optional<PhysicalPosition> native_cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition{x, y};
  }

  Status<> native_toggle_maximize(const std::string& label) override {
    windows_.at(label).placement.toggle_maximized();
    return ok_unit;
  }

  void native_run_channel_script(const std::string& webview_label, const std::string& script) override {
    webkit_web_view_evaluate_javascript(windows_.at(webview_label).view, script.c_str(),
                                        static_cast<gssize>(script.size()), channel::channel_world.data(), nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  // The window has been placed: what the window manager reports may be the truth again.
  void placed(const char* label) {
    if (!label) return;
    if (auto found = windows_.find(label); found != windows_.end()) found->second.placement.placed();
  }

  gboolean reload_key(const char* label, const GdkEventKey& event) {
    const std::optional<bool> bypass_cache = reload_bypassing_cache(event);
    if (!bypass_cache || !label) return FALSE;
    auto found = windows_.find(label);
    if (found == windows_.end()) return FALSE;
    found->second.keeper->reload(*bypass_cache);
    return TRUE;
  }

  void forget(const std::string& label) {
    windows_.erase(label);
    wiring_.forget(label);
    window_closed(label);
  }

  // Every window wears the placeholder page's background until its page paints.
  void wear_placeholder_colours() {
    const std::optional<Rgb> background = placeholder_background(state().context.assets);
    if (!background) return;
    placeholder_ = GdkRGBA{background->red / 255.0, background->green / 255.0, background->blue / 255.0, 1.0};
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", background->red, background->green,
                  background->blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  // The window system's own background of the window: it fills the window from the moment
  // the window is mapped, before the toolkit has drawn anything.
  void wear_placeholder_background(GtkWindow* window) {
    if (!placeholder_) return;
    gtk_widget_realize(GTK_WIDGET(window));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window)), &*placeholder_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void set_default_icon() {
    const auto& icon = state().context.default_window_icon;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  struct NativeWindow {
    explicit NativeWindow(GtkWindow* made) : window(made), placement(made) {}
    GtkWindow* window;
    WebKitWebView* view = nullptr;
    std::unique_ptr<PageKeeper> keeper;  // the way back from every stop of the page
    WindowPlacement placement;
  };
  std::map<std::string, NativeWindow> windows_;  // main thread only
  ChannelWiring wiring_{*this};
  std::optional<GdkRGBA> placeholder_;  // the placeholder page's background
  std::unique_ptr<WindowManagerWatch> window_manager_watch_;
  bool in_loop_ = false;
  bool quit_asked_ = false;
};

std::shared_ptr<Backend> make_platform_backend(AppState state) {
  return std::make_shared<GtkBackend>(std::move(state));
}

}  // namespace till::shell
