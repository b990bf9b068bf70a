// The bare engine the till shell is measured against: one GTK window with one WebKitGTK web
// view on the given page, the shell's command scheme answering every request with a fixed
// JSON reply (CORS for the calling page), and a reply-capable script message handler in the
// page's own world. Nothing else: no page scripts, no checks, no settings changed.
// Given a world name, the handler lives in that script world instead, reached from the page
// through a call event and answering through a reply event, as a guarded channel must be.
//   bare_webview URL [WORLD]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr char reply_json[] = "\"0.1.32\"";

void answer_command(WebKitURISchemeRequest* request, gpointer) {
  // Read the body as the shell does, so the peer pays for carrying it too.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[16384];
    while (g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr) > 0) {
    }
    g_object_unref(body);
  }
  std::string origin = "*";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(reply_json, sizeof reply_json - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof reply_json - 1);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  // As the shell answers a preflight: once a day is enough.
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(headers, "Access-Control-Max-Age", "86400");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean answer_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), reply_json);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Passes each call event's text to the handler of its world and the answer back as an event.
constexpr char bridge_script[] = R"js(
window.addEventListener('bench-call', (event) => {
  window.webkit.messageHandlers.tillshell.postMessage(event.detail)
    .then((text) => document.dispatchEvent(new CustomEvent('bench-reply', {detail: text})));
}, true);
)js";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    g_printerr("usage: bare_webview URL [WORLD]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "tillcmd", answer_command, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tillcmd");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tillcmd");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* world = argc == 3 ? argv[2] : nullptr;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tillshell", world);
  if (world) {
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
  }
  g_signal_connect(content, "script-message-with-reply-received::tillshell", G_CALLBACK(answer_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
