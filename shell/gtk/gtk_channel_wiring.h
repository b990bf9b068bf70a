// The engine's side of the command channel: the shell's two schemes, the page scripts and the
// message handler of every web view, and the page each view last committed, by which the
// channel judges its messages.
#pragma once
#include <map>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/backend.h"
#include "shell/channel/channel.h"

namespace till::shell {

class ChannelWiring {
 public:
  // `backend` outlives the wiring; its channel exists once the backend has started.
  explicit ChannelWiring(Backend& backend) : backend_(backend) {}
  ChannelWiring(const ChannelWiring&) = delete;
  ChannelWiring& operator=(const ChannelWiring&) = delete;

  // Command requests go to the channel, local content is served from the asset table. Both
  // schemes are secure and CORS-enabled so that an https page may fetch them. Once, at start.
  void register_schemes();

  // The user content of the web view of window `label` (a new reference): the page scripts in
  // the top frame at document start, the bridge in the channel world, and the message handler
  // reachable only from there.
  WebKitUserContentManager* page_content(const std::string& label);

  // A page was committed in the web view of window `label`: its calls are judged by it, and the
  // page it replaced is forgotten.
  void page_committed(const std::string& label, WebKitWebView* view);

  // Window `label` is gone.
  void forget(const std::string& label) { committed_pages_.erase(label); }

 private:
  void command_request(WebKitURISchemeRequest* request);
  void message_received(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);

  Backend& backend_;
  // The page last committed in each window's web view; main thread only. The web view's
  // address is the address of a load in progress as soon as one starts, and a page may start
  // one itself.
  std::map<std::string, channel::CommittedPage> committed_pages_;
};

}  // namespace till::shell
