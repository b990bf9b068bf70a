// The Windows build has no window engine of its own (its WebView2 backend is not built): windows
// asked for are kept by the headless backend.
#include "shell/backend.h"

namespace till::shell {

std::shared_ptr<Backend> make_platform_backend(AppState state) { return make_headless_backend(std::move(state)); }

}  // namespace till::shell
