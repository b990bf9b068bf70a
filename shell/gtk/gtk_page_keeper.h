// Keeps the page of one web view going: every way a page can stop (its process hangs or ends,
// its load fails) leads back to the page, by the reload keys, by a Reload button on a page of
// the shell's own, or by itself once the network is back.
#pragma once
#include <string>

#include <webkit2/webkit2.h>

namespace till::shell {

class PageKeeper {
 public:
  explicit PageKeeper(WebKitWebView* view);
  ~PageKeeper();
  PageKeeper(const PageKeeper&) = delete;
  PageKeeper& operator=(const PageKeeper&) = delete;

  // The reload keys. A page whose process does not answer cannot reload itself: its process
  // is ended and the page loaded again in a new one.
  void reload(bool bypass_cache);

 private:
  void load_changed(WebKitLoadEvent event);
  bool load_failed(const char* address, const GError* error);
  void process_ended(WebKitWebProcessTerminationReason reason);
  void responsiveness_changed();
  void network_changed(bool available);

  // The address of the page shown: the one last committed, or the one being loaded.
  std::string address() const;
  void restart_process();
  void show_own_page(const std::string& html, const std::string& address);
  void retry_later();
  void retry_now();
  void stop_retrying();

  WebKitWebView* view_;
  GNetworkMonitor* network_;
  gulong network_handler_ = 0;
  std::string committed_;          // the address last committed, the shell's own pages included
  bool own_page_loading_ = false;  // the load under way is one of the shell's own pages
  bool reload_asked_ = false;      // a reload key was pressed and the page has not come since
  std::string failed_;             // the address whose load failed, while it is retried
  unsigned failures_ = 0;          // failed loads in a row, for the pause before the next try
  guint retry_source_ = 0;
};

}  // namespace till::shell
