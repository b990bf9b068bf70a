#include "shell/gtk/gtk_channel_wiring.h"

#include <memory>
#include <utility>
#include <vector>

#include "shell/channel/local_content.h"
#include "shell/gtk/gtk_label.h"

namespace till::shell {
namespace {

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
    if (!g_input_stream_read_all(source->stream, into.data(), into.size(), &got, nullptr, nullptr)) {
      return std::nullopt;
    }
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

// Drops a reference on the main thread, where the engine's objects belong: from another
// thread, by a main-loop source that only lets go of its data.
void unref_on_main_thread(Backend& backend, gpointer object, GDestroyNotify unref) {
  if (backend.on_main_thread()) {
    unref(object);
    return;
  }
  const GSourceFunc nothing = [](gpointer) -> gboolean { return G_SOURCE_REMOVE; };
  g_idle_add_full(G_PRIORITY_DEFAULT, nothing, object, unref);
}

}  // namespace

void ChannelWiring::register_schemes() {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string command_scheme(channel::command_scheme);
  const std::string content_scheme(channel::content_scheme);
  webkit_web_context_register_uri_scheme(
      context, command_scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<ChannelWiring*>(self)->command_request(request);
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context, content_scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        const auto& assets = static_cast<ChannelWiring*>(self)->backend_.state().context.assets;
        finish(request, channel::serve_local_content(assets, webkit_uri_scheme_request_get_path(request)));
      },
      this, nullptr);
  for (const auto& scheme : {command_scheme, content_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

void ChannelWiring::command_request(WebKitURISchemeRequest* request) {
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
    Backend& backend;
    WebKitURISchemeRequest* request;
    ~Pending() { unref_on_main_thread(backend, request, g_object_unref); }
  };
  // Made in place: a temporary Pending would release the request once more when it dies.
  auto pending = std::shared_ptr<Pending>(new Pending{backend_, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))});
  backend_.channel().handle_request(std::move(call), [this, pending](channel::Response response) {
    if (backend_.on_main_thread())
      finish(pending->request, response);
    else
      backend_.post([pending, response = std::move(response)] { finish(pending->request, response); });
  });
}

WebKitUserContentManager* ChannelWiring::page_content(const std::string& label) {
  committed_pages_.try_emplace(label);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& source : backend_.page_scripts().page_world) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  const std::string world(channel::channel_world);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      backend_.page_scripts().channel_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);

  const std::string handler(channel::message_handler);
  // A handler that can reply carries each reply back itself, quicker than running a script.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), world.c_str());
  const std::string signal = "script-message-with-reply-received::" + handler;
  struct Sender {
    ChannelWiring* wiring;
    std::string label;
  };
  g_signal_connect_data(
      manager, signal.c_str(),
      G_CALLBACK(
          +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
            auto* sender = static_cast<Sender*>(data);
            sender->wiring->message_received(sender->label, value, reply);
            return TRUE;
          }),
      new Sender{this, label}, [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags{});
  return manager;
}

void ChannelWiring::page_committed(const std::string& label, WebKitWebView* view) {
  if (auto found = committed_pages_.find(label); found != committed_pages_.end()) {
    const char* uri = webkit_web_view_get_uri(view);
    found->second = channel::CommittedPage(uri ? uri : "");
  }
  backend_.channel().page_replaced(label);
}

// The message carries no frame: it can only have come through the bridge of this view's top
// frame, since the handler lives in the channel world alone.
void ChannelWiring::message_received(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto found = committed_pages_.find(label);
  if (found == committed_pages_.end() || !jsc_value_is_string(value)) return;
  channel::Message message;
  char* text = jsc_value_to_string(value);
  message.text = text;
  g_free(text);
  message.page = found->second;
  message.window_label = message.webview_label = label;
  // The reply may come later and from any thread; a reply never given (a wrong key) is
  // released unanswered, which the bridge ignores.
  struct PendingReply {
    Backend& backend;
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the reply value is made in the message's own context
    ~PendingReply() {
      unref_on_main_thread(backend, reply, [](gpointer held) {
        webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(held));
      });
      unref_on_main_thread(backend, context, g_object_unref);
    }
  };
  auto pending = std::shared_ptr<PendingReply>(new PendingReply{
      backend_, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  backend_.channel().handle_message(std::move(message), [this, pending](std::string reply_text) {
    auto answer = [pending, reply_text = std::move(reply_text)] {
      JSCValue* reply_value = jsc_value_new_string(pending->context, reply_text.c_str());
      webkit_script_message_reply_return_value(pending->reply, reply_value);
      g_object_unref(reply_value);
    };
    if (backend_.on_main_thread())
      answer();
    else
      backend_.post(std::move(answer));
  });
}

}  // namespace till::shell
