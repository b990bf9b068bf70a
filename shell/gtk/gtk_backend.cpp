// The GTK backend: GTK 3 windows, each holding one WebKitGTK web view.
#include <cmath>
#include <cstdio>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.h"
#include "shell/gtk/gtk_page_keeper.h"
#include "shell/gtk/gtk_window_manager.h"
#include "shell/placeholder.h"

// Last: Xlib's macros would spoil names above.
#include <gdk/gdkx.h>
#undef None
#undef Status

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

// Whether the window manager has taken the window in (put it in a frame of its own); until
// then the window's place is only the one asked for.
bool taken_in_by_window_manager(GdkWindow* surface) {
  if (!GDK_IS_X11_WINDOW(surface)) return true;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), &root, &parent, &children, &count)) return false;
  if (children) XFree(children);
  return parent != root;
}

const char* label_of(gpointer object) {
  auto* text = static_cast<std::string*>(g_object_get_data(G_OBJECT(object), "till-label"));
  return text ? text->c_str() : nullptr;
}

std::vector<std::pair<std::string, std::string>> read_headers(SoupMessageHeaders* headers) {
  std::vector<std::pair<std::string, std::string>> read;
  if (!headers) return read;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) read.emplace_back(name, value);
  return read;
}

// A request's body, read straight into the channel's buffer when it asks. The engine is asked
// for the body only then: never for a request without the key, whatever its body holds.
channel::RequestBody body_of(WebKitURISchemeRequest* request) {
  struct Source {
    WebKitURISchemeRequest* request;
    GInputStream* stream = nullptr;
    bool opened = false;
    ~Source() {
      if (stream) g_object_unref(stream);
      g_object_unref(request);
    }
  };
  // Made in place: a temporary Source would release the request once more when it dies.
  auto source = std::shared_ptr<Source>(new Source{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))});
  return channel::RequestBody([source](std::span<std::uint8_t> into) -> std::optional<std::size_t> {
    if (!source->opened) {
      source->stream = webkit_uri_scheme_request_get_http_body(source->request);
      source->opened = true;
    }
    if (!source->stream) return 0;  // no body at all
    gsize got = 0;
    if (!g_input_stream_read_all(source->stream, into.data(), into.size(), &got, nullptr, nullptr)) return std::nullopt;
    return got;
  });
}

// Answers a request of one of the shell's own schemes with the channel's response.
void finish(WebKitURISchemeRequest* request, const channel::Response& response) {
  if (response.status == 0) {
    GError* failed = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "refused");
    webkit_uri_scheme_request_finish_error(request, failed);
    g_error_free(failed);
    return;
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        response.reason.empty() ? nullptr : response.reason.c_str());
  // The type goes with the other headers: a separate content type is lost once headers are set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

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
  struct NativeWindow;  // the GTK side of one window: below
  enum class Cover { None, WorkArea, Monitor };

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
    window_manager_watch_ = std::make_unique<WindowManagerWatch>([this] { hand_over_to_window_manager(); });
    register_schemes();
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
    NativeWindow& native = windows_[options.label];
    native.window = GTK_WINDOW(window);
    g_object_set_data_full(G_OBJECT(window), "till-label", new std::string(options.label),
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       static_cast<GtkBackend*>(self)->forget(label_of(widget));
                     }),
                     this);
    // Before the page sees the key: a page that hangs or has gone can still be reloaded.
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer self) -> gboolean {
                       return static_cast<GtkBackend*>(self)->reload_key(label_of(widget), *event);
                     }),
                     this);
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkBackend*>(self)->placed(label_of(widget));
                       return FALSE;
                     }),
                     this);
    if (options.maximized) set_maximized(native, true);
    wear_placeholder_background(native.window);
    // The window appears at once, in the placeholder's colours: making the engine's view and
    // starting its page process take far longer than the window itself.
    if (options.visible) {
      gtk_widget_show(window);
      gdk_display_flush(gtk_widget_get_display(window));
    }

    WebKitUserContentManager* content = page_content(options.label);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    g_object_set_data_full(G_OBJECT(view), "till-label", new std::string(options.label),
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* changed, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       if (const char* label = label_of(changed)) static_cast<GtkBackend*>(self)->page_committed(label, changed);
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
    GtkWindow* window = windows_.at(label).window;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_move(window, position.x / scale, position.y / scale);
    windows_.at(label).asked_position = GdkPoint{position.x / scale, position.y / scale};
    return ok_unit;
  }

  Status<> native_set_fullscreen(const std::string& label, bool on) override {
    set_covering(windows_.at(label), "_NET_WM_STATE_FULLSCREEN", Cover::Monitor, on, gtk_window_fullscreen,
                 gtk_window_unfullscreen);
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
    const NativeWindow& native = windows_.at(label);
    GdkMonitor* monitor = native.asked_position ? monitor_at(native, *native.asked_position) : monitor_shown_on(native);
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

  std::optional<channel::WindowState> native_window_state(const std::string& label) override {
    const NativeWindow& native = windows_.at(label);
    GtkWindow* window = native.window;
    GtkWidget* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    auto physical = [scale](int value) { return value * scale; };
    channel::WindowState state;
    if (const char* title = gtk_window_get_title(window)) state.title = title;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.outer_position = {physical(x), physical(y)};
    if (GdkWindow* surface = gtk_widget_get_window(widget)) {
      int inner_x = 0, inner_y = 0;
      gdk_window_get_origin(surface, &inner_x, &inner_y);
      state.inner_position = {physical(inner_x), physical(inner_y)};
      GdkRectangle frame;
      gdk_window_get_frame_extents(surface, &frame);
      state.outer_position = {physical(frame.x), physical(frame.y)};
      state.outer_size = {static_cast<std::uint32_t>(physical(frame.width)), static_cast<std::uint32_t>(physical(frame.height))};
      const GdkWindowState flags = gdk_window_get_state(surface);
      state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) || native.covered == Cover::Monitor;
      state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
      state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) || native.covered == Cover::WorkArea;
      state.always_on_top = flags & GDK_WINDOW_STATE_ABOVE;
    } else {
      state.inner_position = state.outer_position;
      state.outer_size = {static_cast<std::uint32_t>(physical(width)), static_cast<std::uint32_t>(physical(height))};
    }
    state.inner_size = {static_cast<std::uint32_t>(physical(width)), static_cast<std::uint32_t>(physical(height))};
    state.scale_factor = scale;
    state.focused = gtk_window_is_active(window);
    state.decorated = gtk_window_get_decorated(window);
    state.resizable = gtk_window_get_resizable(window);
    state.closable = gtk_window_get_deletable(window);
    state.visible = gtk_widget_get_visible(widget);
    state.enabled = gtk_widget_get_sensitive(widget);
    return state;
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
    NativeWindow& native = windows_.at(label);
    set_maximized(native, !(gtk_window_is_maximized(native.window) || native.covered == Cover::WorkArea));
    return ok_unit;
  }

  void native_run_channel_script(const std::string& webview_label, const std::string& script) override {
    webkit_web_view_evaluate_javascript(windows_.at(webview_label).view, script.c_str(),
                                        static_cast<gssize>(script.size()), channel::channel_world.data(),
                                        nullptr, nullptr, nullptr, nullptr);
  }

 private:
  // The web view's address is the address of a load in progress as soon as one starts, and a
  // page may start one itself: messages are judged by the page that was last committed.
  void page_committed(const std::string& label, WebKitWebView* view) {
    if (auto found = windows_.find(label); found != windows_.end()) {
      const char* uri = webkit_web_view_get_uri(view);
      found->second.committed_page = channel::CommittedPage(uri ? uri : "");
    }
    channel().page_replaced(label);
  }

  // Where the window system shows the window now; for a window not shown yet, where it is
  // asked to appear.
  static GdkMonitor* monitor_shown_on(const NativeWindow& native) {
    if (GdkMonitor* shown = monitor_if_mapped(native)) return shown;
    GdkPoint asked{};
    gtk_window_get_position(native.window, &asked.x, &asked.y);
    return monitor_at(native, asked);
  }

  static GdkMonitor* monitor_if_mapped(const NativeWindow& native) {
    GtkWidget* widget = GTK_WIDGET(native.window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface || !gtk_widget_get_mapped(widget)) return nullptr;
    return gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
  }

  static GdkMonitor* monitor_at(const NativeWindow& native, GdkPoint point) {
    return gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(native.window)), point.x, point.y);
  }

  // The window has been placed: once the window manager shows it on the monitor the shell
  // asked for, what it reports is the truth again (also when the user moves it later).
  void placed(const char* label) {
    if (!label) return;
    auto found = windows_.find(label);
    if (found == windows_.end() || !found->second.asked_position) return;
    NativeWindow& native = found->second;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native.window));
    const bool settled = !window_manager_supports("_NET_WM_STATE") || taken_in_by_window_manager(surface);
    if (settled && monitor_if_mapped(native) == monitor_at(native, *native.asked_position)) native.asked_position.reset();
  }

  // Maximizing or full screen goes through the window manager where it supports that state;
  // otherwise the shell covers the monitor (or its work area) with the window itself.
  void set_covering(NativeWindow& native, const char* wm_state, Cover how, bool on, void (*wm_on)(GtkWindow*),
                    void (*wm_off)(GtkWindow*)) {
    if (!window_manager_supports(wm_state)) {
      if (on) cover(native, how);
      else uncover(native);
    } else {
      (on ? wm_on : wm_off)(native.window);
    }
  }

  void set_maximized(NativeWindow& native, bool on) {
    set_covering(native, "_NET_WM_STATE_MAXIMIZED_VERT", Cover::WorkArea, on, gtk_window_maximize,
                 gtk_window_unmaximize);
  }

  // Places and sizes the window over its monitor (or the monitor's work area), keeping the
  // place and size it had, to go back to.
  void cover(NativeWindow& native, Cover how) {
    GdkMonitor* monitor = native.asked_position ? monitor_at(native, *native.asked_position) : monitor_shown_on(native);
    if (!monitor) return;
    if (native.covered == Cover::None) {
      gtk_window_get_position(native.window, &native.uncovered.x, &native.uncovered.y);
      gtk_window_get_size(native.window, &native.uncovered.width, &native.uncovered.height);
    }
    GdkRectangle area;
    if (how == Cover::WorkArea) gdk_monitor_get_workarea(monitor, &area);
    else gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(native.window, area.x, area.y);
    gtk_window_resize(native.window, area.width, area.height);
    native.covered = how;
  }

  void uncover(NativeWindow& native) {
    if (native.covered == Cover::None) return;
    gtk_window_move(native.window, native.uncovered.x, native.uncovered.y);
    gtk_window_resize(native.window, native.uncovered.width, native.uncovered.height);
    native.covered = Cover::None;
  }

  // A window manager has taken windows in (it may have arrived only now): a window that the
  // shell covers a monitor with itself goes to it in the state the page was told, at its own
  // size to go back to, and from then on the window manager keeps that state.
  void hand_over_to_window_manager() {
    for (auto& [label, native] : windows_) {
      if (native.covered == Cover::None) continue;
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native.window));
      if (!surface || !managed_by_window_manager(surface)) continue;
      const bool full_screen = native.covered == Cover::Monitor;
      if (!window_manager_supports(full_screen ? "_NET_WM_STATE_FULLSCREEN" : "_NET_WM_STATE_MAXIMIZED_VERT")) continue;
      uncover(native);
      // The toolkit would send the new place and size only with its next frame, after the
      // request below: the window manager would keep the covering size to go back to.
      gtk_container_check_resize(GTK_CONTAINER(native.window));
      if (full_screen) gtk_window_fullscreen(native.window);
      else gtk_window_maximize(native.window);
    }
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
    window_closed(label);
  }

  // The shell's two schemes: command requests go to the channel, local content is served
  // from the asset table. Both are secure and CORS-enabled so an https page may fetch them.
  void register_schemes() {
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string command_scheme(channel::command_scheme);
    const std::string content_scheme(channel::content_scheme);
    webkit_web_context_register_uri_scheme(context, command_scheme.c_str(),
                                           [](WebKitURISchemeRequest* request, gpointer self) {
                                             static_cast<GtkBackend*>(self)->command_request(request);
                                           },
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(context, content_scheme.c_str(),
                                           [](WebKitURISchemeRequest* request, gpointer self) {
                                             auto* backend = static_cast<GtkBackend*>(self);
                                             finish(request, channel::serve_local_content(
                                                                 backend->state().context.assets,
                                                                 webkit_uri_scheme_request_get_path(request)));
                                           },
                                           this, nullptr);
    for (const auto& scheme : {command_scheme, content_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
  }

  void command_request(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* label = view ? label_of(view) : nullptr;
    if (!label) return;  // not one of our views: left unanswered
    channel::Request call;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) call.method = method;
    if (const char* path = webkit_uri_scheme_request_get_path(request)) call.path = path;
    call.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    call.body = body_of(request);
    call.window_label = call.webview_label = label;

    // The answer may come later and from any thread; the engine is touched only on the main
    // thread. An answer that never comes releases the request there too (at once when the
    // last holder lets go on the main thread, as it does for every immediate command).
    struct Pending {
      GtkBackend* backend;
      WebKitURISchemeRequest* request;
      ~Pending() {
        if (backend->on_main_thread()) {
          g_object_unref(request);
          return;
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer held) {
          g_object_unref(held);
          return G_SOURCE_REMOVE;
        }, request, nullptr);
      }
    };
    // Made in place: a temporary Pending would release the request once more when it dies.
    auto pending = std::shared_ptr<Pending>(new Pending{this, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))});
    channel().handle_request(std::move(call), [this, pending](channel::Response response) {
      if (on_main_thread()) finish(pending->request, response);
      else post([pending, response = std::move(response)] { finish(pending->request, response); });
    });
  }

  // One user-content manager per web view: the page scripts in the top frame at document
  // start, the bridge in the channel world, and the message handler reachable only from there.
  WebKitUserContentManager* page_content(const std::string& label) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const auto& source : page_scripts().page_world) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    const std::string world(channel::channel_world);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        page_scripts().channel_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, bridge);
    webkit_user_script_unref(bridge);

    const std::string handler(channel::message_handler);
    // A handler that can reply carries each reply back itself, quicker than running a script.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), world.c_str());
    const std::string signal = "script-message-with-reply-received::" + handler;
    struct Sender {
      GtkBackend* backend;
      std::string label;
    };
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                                                          gpointer data) -> gboolean {
                            auto* sender = static_cast<Sender*>(data);
                            sender->backend->message_received(sender->label, value, reply);
                            return TRUE;
                          }),
                          new Sender{this, label},
                          [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags{});
    return manager;
  }

  // The message carries no frame: it can only have come through the bridge of this view's
  // top frame, since the handler lives in the channel world alone.
  void message_received(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto found = windows_.find(label);
    if (found == windows_.end() || !jsc_value_is_string(value)) return;
    channel::Message message;
    char* text = jsc_value_to_string(value);
    message.text = text;
    g_free(text);
    message.page = found->second.committed_page;
    message.window_label = message.webview_label = label;
    // The reply may come later and from any thread; a reply never given (a wrong key) is
    // released unanswered, which the bridge ignores.
    struct PendingReply {
      GtkBackend* backend;
      WebKitScriptMessageReply* reply;
      JSCContext* context;  // the reply value is made in the message's own context
      ~PendingReply() {
        if (backend->on_main_thread()) {
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
          return;
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer held) {
          webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(held));
          return G_SOURCE_REMOVE;
        }, reply, nullptr);
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer held) {
          g_object_unref(held);
          return G_SOURCE_REMOVE;
        }, context, nullptr);
      }
    };
    auto pending = std::shared_ptr<PendingReply>(new PendingReply{
        this, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    channel().handle_message(std::move(message), [this, pending](std::string reply_text) {
      auto answer = [pending, reply_text = std::move(reply_text)] {
        JSCValue* reply_value = jsc_value_new_string(pending->context, reply_text.c_str());
        webkit_script_message_reply_return_value(pending->reply, reply_value);
        g_object_unref(reply_value);
      };
      if (on_main_thread()) answer();
      else post(std::move(answer));
    });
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
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  struct NativeWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<PageKeeper> keeper;     // the way back from every stop of the page
    channel::CommittedPage committed_page;  // the page last committed, as the channel judges its calls
    // The place last asked for (logical pixels), until the window manager shows the window
    // there: the window manager applies a move (or full screen) some time after it is asked,
    // and a task that asks for the monitor at once must see the move it has already made.
    std::optional<GdkPoint> asked_position;
    // How the shell itself covers a monitor, where no window manager maximizes or goes full
    // screen; and the place and size (logical pixels) to go back to.
    Cover covered = Cover::None;
    GdkRectangle uncovered{};
  };
  std::map<std::string, NativeWindow> windows_;  // main thread only
  std::optional<GdkRGBA> placeholder_;           // the placeholder page's background
  std::unique_ptr<WindowManagerWatch> window_manager_watch_;
  bool in_loop_ = false;
  bool quit_asked_ = false;
};

std::shared_ptr<Backend> make_gtk_backend(AppState state) { return std::make_shared<GtkBackend>(std::move(state)); }

}  // namespace till::shell
