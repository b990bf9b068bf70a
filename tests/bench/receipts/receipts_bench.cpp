// Costs of the printing path on the in-memory spooler: making an error (set
// TILL_PRINT_BACKTRACE=1 to measure with capture on), listing printers, sending a receipt.
#include <benchmark/benchmark.h>

#include "receipts/print_job.h"
#include "receipts/printers.h"
#include "receipts/spooler_fake.h"

namespace till::receipts {
namespace {

// Times building the error and formatting it together; DoNotOptimize keeps the unused text from
// being optimised away.
void MakeAndFormatError(benchmark::State& state) {
  for (auto _ : state) {
    const PrintersError error = printers_error_from_text("OpenPrinterW failed");
    benchmark::DoNotOptimize(format_printers_error(error));
  }
}
BENCHMARK(MakeAndFormatError);

// The spooler is filled once, before timing starts. Each iteration then covers the enumeration,
// the conversion of every entry and a name list grown from empty.
void ListPrinterNames(benchmark::State& state) {
  FakeSpooler spooler;
  for (int i = 0; i < state.range(0); ++i) {
    PrinterEntry entry;
    // Gives each printer its own name in one UTF-16 unit: with 100 printers the last suffix is 65
    // + 99 = 164, U+00A4.
    entry.printer_name = u"Receipt printer " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    entry.driver_name = u"Generic / Text Only";
    entry.status = 0x400;
    spooler.printers.push_back(entry);
  }
  spooler.default_name = u"Receipt printer A";
  for (auto _ : state) {
    std::vector<std::string> names;
    const PrinterEnumeration printers = enumerate_printers(spooler);
    for (const PrinterInfo& info : printers.entries()) {
      names.push_back(printer_from_info(spooler, info).name);
    }
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(ListPrinterNames)->Arg(1)->Arg(10)->Arg(100);

void PrintReceipt(benchmark::State& state) {
  const std::vector<std::uint8_t> receipt(static_cast<std::size_t>(state.range(0)), 0x41);
  for (auto _ : state) {
    // Each iteration gets a fresh spooler, so nothing left by one job can affect the next. Its
    // setup is kept out of the timing, but its destruction at the end of the body is counted.
    state.PauseTiming();
    FakeSpooler spooler;
    PrinterEntry entry;
    entry.printer_name = u"Receipt";
    spooler.printers = {entry};
    state.ResumeTiming();
    benchmark::DoNotOptimize(print_job(spooler, "Receipt", receipt, {}));
  }
  // Total bytes over all iterations, from which the library reports throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Receipt sizes in bytes: 512 and 65536.
BENCHMARK(PrintReceipt)->Arg(512)->Arg(64 << 10);

}  // namespace
}  // namespace till::receipts

BENCHMARK_MAIN();
