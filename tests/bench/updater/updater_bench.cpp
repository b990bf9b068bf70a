// Verifies a 100 MiB package with a prehashed signature, in memory with our own code and with
// `minisign -V` on the same file, several rounds each, and prints the medians and their ratio.
// Run: updater_bench [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "updater/signature.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The command goes through the shell, so redirections work. A nonzero status ends the program, so
// each setup step can rely on the files of the one before.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Sorts its own copy, so the caller's values keep their round order. Needs at least one value;
// with an even count it takes the upper of the two middle ones, index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so 0, -3 and abc all become one round. That keeps
  // median from getting an empty list.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string pattern = (fs::temp_directory_path() / "till-updater-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the writable buffer of pattern.
  const fs::path dir = mkdtemp(pattern.data());
  const fs::path package = dir / "package.exe";
  const fs::path pub = dir / "bench.pub";

  std::vector<std::uint8_t> bytes(100u << 20);
  std::mt19937_64 random(42);
  // 100 MiB is a multiple of 8, so the steps fill the whole buffer: 104857600 / 8 = 13107200
  // values. The fixed seed gives the same package on every run.
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const auto value = random();
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&value), 8, bytes.begin() + static_cast<std::ptrdiff_t>(i));
  }
  {
    // The inner scope closes the stream, so the file is fully written before minisign signs it.
    std::ofstream out(package, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // -W makes a key without a password, so neither this command nor the signing waits for input.
  run("minisign -G -W -p " + pub.string() + " -s " + (dir / "bench.key").string() + " >/dev/null");
  run("minisign -S -s " + (dir / "bench.key").string() + " -m " + package.string() + " >/dev/null");
  run("base64 -w0 " + pub.string() + " > " + (dir / "pub.b64").string());
  run("base64 -w0 " + package.string() + ".minisig > " + (dir / "sig.b64").string());
  const std::string pubkey = trimmed(read_file(dir / "pub.b64"));
  const std::string signature = trimmed(read_file(dir / "sig.b64"));

  std::vector<double> ours;
  std::vector<double> command;
  const std::string verify_command =
      "minisign -V -q -p " + pub.string() + " -m " + package.string() + " >/dev/null 2>&1";
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const auto verified = till::updater::verify_update_signature(bytes, signature, pubkey);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!verified) {
      std::fprintf(stderr, "our verification failed: %s\n", verified.error().message.c_str());
      return 1;
    }
    // This time also holds starting a shell and the process and reading the file, which the
    // in-memory call does not pay.
    const auto command_start = Clock::now();
    if (std::system(verify_command.c_str()) != 0) {
      std::fprintf(stderr, "minisign -V failed\n");
      return 1;
    }
    command.push_back(std::chrono::duration<double, std::milli>(Clock::now() - command_start).count());
  }
  fs::remove_all(dir);

  const double ours_ms = median(ours);
  const double command_ms = median(command);
  std::printf("100 MiB prehashed package, %d rounds, medians:\n", rounds);
  std::printf("  verify_update_signature (in memory): %8.1f ms\n", ours_ms);
  std::printf("  minisign -V (same file, cached):     %8.1f ms\n", command_ms);
  std::printf("  ratio ours / minisign:               %8.3f\n", ours_ms / command_ms);
  return 0;
}
