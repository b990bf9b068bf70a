#include "src/lib/setup_app.h"

#include <cstdio>
#include <cstdlib>

#include "build_settings.h"
#include "src/lib/update_task.h"
#include "support/url.h"

namespace till::app {

std::string till_url() { return std::string(build::vendor_origin) + "/checkout"; }

Status<> setup_app(shell::AppHandle app) { return open_till_window(std::move(app), till_url(), run_update_check); }

Status<> open_till_window(shell::AppHandle app, std::string_view url, UpdateTask update_task) {
  auto parsed = support::parse_url(url);
  if (!parsed) {
    std::fprintf(stderr, "TILL_URL must be a valid absolute URL: %s\n", parsed.error().c_str());
    std::exit(101);
  }
  auto built = app.window("main", parsed->href)
                   .title(format_status_title(status_title::CheckingForUpdates{}))
                   .inner_size(1280.0, 800.0)
                   .maximized(true)
                   .build();
  if (!built) return err(std::move(built.error()));
  if (update_task) {
    // The check waits on the network with no time-out: on a worker it could hold back the
    // window commands for as long as the vendor takes, on a one-processor till for ever.
    app.spawn_blocking([task = std::move(update_task), clone = app] { task(clone); });
  }
  return ok_unit;
}

}  // namespace till::app
