// One capability check as the command channel makes it for every page call.
#include <benchmark/benchmark.h>

#include "build_settings.h"
#include "capabilities/app_context.h"

namespace {

using till::capabilities::AppContext;
using till::capabilities::ExecutionContext;

const AppContext& context() {
  static const AppContext built = till::capabilities::build_app_context(till::capabilities::AssetTable::embedded());
  return built;
}

ExecutionContext page(const std::string& address) {
  return ExecutionContext::remote(*till::support::parse_url(address));
}

// One lookup of `command` from window `main` showing `address`.
void Lookup(benchmark::State& state, const char* command, const std::string& address) {
  const auto& caps = context().capabilities;
  const auto ctx = page(address);
  for (auto _ : state) {
    auto grants = caps.lookup(command, ctx, "main", "main");
    benchmark::DoNotOptimize(grants);
  }
}

const std::string vendor(till::build::vendor_origin);
const std::string bare = "https://" + std::string(till::build::vendor_bare_domain);

// The till page calling a granted command: the third grant (bare domain) is tried and fails.
BENCHMARK_CAPTURE(Lookup, TillPageAllowed, "print_raw", vendor + "/checkout?lane=2");
// The bare domain: two remote patterns are matched before the grant.
BENCHMARK_CAPTURE(Lookup, BareDomainAllowed, "plugin:window|is_visible", bare + "/a/b");
// A foreign page: every grant is tried and none matches.
BENCHMARK_CAPTURE(Lookup, ForeignPageRefused, "print_raw", "https://evil.example/till");
// A name without a key.
BENCHMARK_CAPTURE(Lookup, UnknownCommandRefused, "plugin:updater|check", vendor + "/");

}  // namespace

BENCHMARK_MAIN();
