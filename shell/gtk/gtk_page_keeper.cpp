#include "shell/gtk/gtk_page_keeper.h"

#include <algorithm>

namespace till::shell {
namespace {

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A page of the shell's own, in the placeholder's colours. It is shown under the address of
// the page it stands for, which is also its base: its Reload button loads that page again.
std::string own_page(std::string_view heading, std::string_view detail, std::string_view address,
                     std::string_view advice) {
  std::string page = R"page(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>)page";
  page += html_escaped(heading);
  page += R"page(</title>
<style>
  body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
         font: 20px sans-serif; background: #14213d; color: #f4f5f8; }
  main { text-align: center; max-width: 90vw; overflow-wrap: anywhere; }
  .address { font-size: 16px; opacity: 0.8; }
  button { font: inherit; font-weight: bold; padding: 16px 48px; margin-top: 16px; border: 0;
           border-radius: 8px; background: #fca311; color: #14213d; }
</style></head>
<body><main><h1>)page";
  page += html_escaped(heading);
  page += "</h1>\n";
  if (!detail.empty()) page += "<p>" + html_escaped(detail) + "</p>\n";
  page += "<p class=\"address\">" + html_escaped(address) + "</p>\n";
  page += "<p>" + html_escaped(advice) + "</p>\n";
  page += R"page(<button onclick="location.reload()">Reload</button></main></body></html>
)page";
  return page;
}

// Whether trying the same address again may succeed later: not for an address the engine
// cannot load at all (a scheme it does not know, a missing file, content it does not show).
bool may_load_later(const GError* error) {
  if (!error) return true;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR) return false;
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) &&
         !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST);
}

// The pause before the next try after `failures` failed loads in a row: two seconds, doubled
// each time, at most a minute.
guint retry_pause_seconds(unsigned failures) {
  const unsigned doublings = std::min(failures > 0 ? failures - 1 : 0U, 5U);
  return std::min(2U << doublings, 60U);
}

}  // namespace

PageKeeper::PageKeeper(WebKitWebView* view)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), network_(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()))) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<PageKeeper*>(self)->load_changed(event);
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error, gpointer self) -> gboolean {
                     return static_cast<PageKeeper*>(self)->load_failed(address, error);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<PageKeeper*>(self)->process_ended(reason);
                   }),
                   this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<PageKeeper*>(self)->responsiveness_changed();
                   }),
                   this);
  network_handler_ = g_signal_connect(network_, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                                        static_cast<PageKeeper*>(self)->network_changed(available);
                                      }),
                                      this);
}

PageKeeper::~PageKeeper() {
  if (retry_source_) g_source_remove(retry_source_);
  g_signal_handler_disconnect(network_, network_handler_);
  g_object_unref(network_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void PageKeeper::reload(bool bypass_cache) {
  own_page_loading_ = false;
  if (!webkit_web_view_get_is_web_process_responsive(view_)) return restart_process();
  // The process may only now turn out not to answer: the reload then waits behind it, and
  // the process is ended when the engine says so.
  reload_asked_ = true;
  // A page of the shell's own, or the engine's, stands under the failed address: a reload
  // loads that address.
  if (bypass_cache) webkit_web_view_reload_bypass_cache(view_);
  else webkit_web_view_reload(view_);
}

void PageKeeper::load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view_);
  committed_ = uri ? uri : "";
  if (own_page_loading_) {
    own_page_loading_ = false;
    return;
  }
  reload_asked_ = false;
  stop_retrying();
}

bool PageKeeper::load_failed(const char* address, const GError* error) {
  // Loads that were stopped or handed elsewhere have not failed.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) || !address) {
    return false;
  }
  reload_asked_ = false;
  const char* detail = error ? error->message : "";
  // In place of the engine's error page. A certificate the engine refused stays refused: the
  // page is only ever tried again as it is.
  if (!may_load_later(error)) {
    stop_retrying();
    show_own_page(own_page("The page could not be loaded", detail, address, "Reload it to try again (F5)."), address);
    return true;
  }
  failed_ = address;
  ++failures_;
  show_own_page(own_page("The page could not be loaded", detail, failed_,
                         "It loads again by itself once the network is back; or reload it now (F5)."),
                failed_);
  retry_later();
  return true;
}

void PageKeeper::process_ended(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // restart_process loads the page itself
  // Rather than keep the page's last frame, frozen: a page that says so.
  reload_asked_ = false;
  const std::string stopped = address();
  if (stopped.empty()) return;
  show_own_page(own_page("The page stopped unexpectedly", "", stopped, "Reload it to carry on (F5)."), stopped);
}

void PageKeeper::responsiveness_changed() {
  if (reload_asked_ && !webkit_web_view_get_is_web_process_responsive(view_)) restart_process();
}

void PageKeeper::network_changed(bool available) {
  if (!available || failed_.empty()) return;
  failures_ = 0;
  retry_now();
}

std::string PageKeeper::address() const {
  if (!committed_.empty()) return committed_;
  const char* loading = webkit_web_view_get_uri(view_);
  return loading ? loading : "";
}

void PageKeeper::restart_process() {
  reload_asked_ = false;
  const std::string page = address();
  if (page.empty()) return;
  webkit_web_view_terminate_web_process(view_);
  own_page_loading_ = false;
  webkit_web_view_load_uri(view_, page.c_str());
}

void PageKeeper::show_own_page(const std::string& html, const std::string& address) {
  own_page_loading_ = true;
  // Given as the base too: without one the page's own reload would load about:blank.
  webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), address.c_str());
}

void PageKeeper::retry_later() {
  if (retry_source_) g_source_remove(retry_source_);
  retry_source_ = g_timeout_add_seconds(retry_pause_seconds(failures_), +[](gpointer self) -> gboolean {
    auto* keeper = static_cast<PageKeeper*>(self);
    keeper->retry_source_ = 0;
    keeper->retry_now();
    return G_SOURCE_REMOVE;
  }, this);
}

void PageKeeper::retry_now() {
  if (retry_source_) {
    g_source_remove(retry_source_);
    retry_source_ = 0;
  }
  if (failed_.empty()) return;
  own_page_loading_ = false;
  const std::string page = failed_;
  webkit_web_view_load_uri(view_, page.c_str());
}

void PageKeeper::stop_retrying() {
  if (retry_source_) {
    g_source_remove(retry_source_);
    retry_source_ = 0;
  }
  failed_.clear();
  failures_ = 0;
}

}  // namespace till::shell
