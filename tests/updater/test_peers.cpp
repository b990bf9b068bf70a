/*
 * Drives the openssl and minisign command-line tools through the shell, so the updater meets
 * genuine certificates and signatures. The tools write into temporary folders, and the helpers
 * read the results back or hand on their paths. One certificate set serves the whole process,
 * while a key pair lives in the folder its caller passes. Signatures and public keys leave as
 * base64.
 */
#include "tests/updater/test_peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace till::updater::testing {
namespace fs = std::filesystem;

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string base64_encode(std::string_view data) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    // Going through uint8_t keeps bytes from 0x80 up from being sign-extended; n then fits in 24
    // bits, so n >> 18 is at most 63 and needs no mask.
    const auto n = (std::uint32_t(std::uint8_t(data[i])) << 16) | (std::uint32_t(std::uint8_t(data[i + 1])) << 8) |
                   std::uint8_t(data[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == data.size()) {
    const auto n = std::uint32_t(std::uint8_t(data[i])) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    // For "MZ", n is 0x4D5A00, whose first three 6-bit groups 19, 21 and 40 give "TVo=".
    const auto n = (std::uint32_t(std::uint8_t(data[i])) << 16) | (std::uint32_t(std::uint8_t(data[i + 1])) << 8);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

void run_or_fail(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // ASSERT_EQ leaves only this function, so a caller carries on after a failed command, with the
  // test already marked as failed.
  ASSERT_EQ(status, 0) << command;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "till-updater-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

const TestPki& TestPki::get() {
  // Static like the set itself, so the files last until the process ends; the initializer of pki
  // runs the commands just once.
  static TempDir folder;
  static const TestPki pki = [] {
    TestPki made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const std::string dir = folder.path().string();
    // url() reaches the server by IP address, so the certificate needs the IP entry from san.ext;
    // -nodes leaves the keys without a passphrase.
    run_or_fail("cd " + dir +
                " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
                " -out ca.pem -days 2 -subj /CN=till-test-ca"
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
                " -out server.csr -subj /CN=localhost"
                " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext"
                " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                " -extfile san.ext -out server.pem");
    return made;
  }();
  return pki;
}

HttpsServer::HttpsServer()
    : server_(TestPki::get().cert_file.c_str(), TestPki::get().key_file.c_str()) {}

HttpsServer::~HttpsServer() {
  // stop() comes first because the thread stays in listen_after_bind() until then; without a
  // successful bind in start() there is no thread to join.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::start() {
  // Bound here and not in the thread, so that port_ is known before url() builds on it.
  port_ = server_.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(server_.is_running()) << "the test's HTTPS server did not start within 10 s";
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

MinisignKey::MinisignKey(const fs::path& folder) : public_(folder / "update.pub"), secret_(folder / "update.key") {
  run_or_fail("minisign -G -W -p " + public_.string() + " -s " + secret_.string());
}

std::string MinisignKey::pubkey_setting() const { return base64_encode(read_text_file(public_)); }

std::string MinisignKey::sign_raw(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  const fs::path signature = file.string() + ".minisig";
  // The single quotes keep a trusted comment with blanks, such as the default one, together as one
  // argument.
  run_or_fail("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + secret_.string() + " -t '" +
              trusted_comment + "' -x " + signature.string() + " -m " + file.string());
  return read_text_file(signature);
}

}  // namespace till::updater::testing
