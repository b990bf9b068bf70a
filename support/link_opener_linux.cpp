#include "support/link_opener.h"

#include <string>

#include "support/process.h"

namespace till::support {

Status<> open_link(std::string_view link) {
  // The desktop's own opener picks the user's browser or mail program.
  return spawn_detached("xdg-open", {std::string(link)});
}

}  // namespace till::support
