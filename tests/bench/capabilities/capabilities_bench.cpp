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

// The till page calling a granted command: the third grant (bare domain) is tried and fails.
void TillPageAllowed(benchmark::State& state) {
  const auto& caps = context().capabilities;
  const auto ctx = page(std::string(till::build::vendor_origin) + "/checkout?lane=2");
  for (auto _ : state) {
    auto grants = caps.lookup("print_raw", ctx, "main", "main");
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(TillPageAllowed);

// The bare domain: two remote patterns are matched before the grant.
void BareDomainAllowed(benchmark::State& state) {
  const auto& caps = context().capabilities;
  const auto ctx = page("https://" + std::string(till::build::vendor_bare_domain) + "/a/b");
  for (auto _ : state) {
    auto grants = caps.lookup("plugin:window|is_visible", ctx, "main", "main");
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(BareDomainAllowed);

// A foreign page: every grant is tried and none matches.
void ForeignPageRefused(benchmark::State& state) {
  const auto& caps = context().capabilities;
  const auto ctx = page("https://evil.example/till");
  for (auto _ : state) {
    auto grants = caps.lookup("print_raw", ctx, "main", "main");
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(ForeignPageRefused);

// A name without a key.
void UnknownCommandRefused(benchmark::State& state) {
  const auto& caps = context().capabilities;
  const auto ctx = page(std::string(till::build::vendor_origin) + "/");
  for (auto _ : state) {
    auto grants = caps.lookup("plugin:updater|check", ctx, "main", "main");
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(UnknownCommandRefused);

}  // namespace

BENCHMARK_MAIN();
