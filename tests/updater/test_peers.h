// Real peers for the updater's tests: private folders, a loopback HTTPS server with a
// certificate authority made for the run, and minisign keys and signatures.
#pragma once
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace till::updater::testing {

std::string read_text_file(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string base64_encode(std::string_view data);

// Runs a command through /bin/sh and fails the test when it does not exit with 0.
void run_or_fail(const std::string& command);

// A private folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A certificate authority and a server certificate for 127.0.0.1, made once per test process.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  static const TestPki& get();
};

// An HTTPS server on a free loopback port; handlers are set before start().
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  httplib::SSLServer& routes() { return server_; }
  void start();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

// A minisign key pair made by the real minisign command.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder);
  // The setting value: base64 of the whole public-key file.
  std::string pubkey_setting() const;
  // The signature file of `file`, prehashed unless `legacy`, as the manifest carries it.
  std::string sign_raw(const std::filesystem::path& file, bool legacy,
                       const std::string& trusted_comment = "timestamp:1 file:package") const;
  std::string sign(const std::filesystem::path& file, bool legacy) const { return base64_encode(sign_raw(file, legacy)); }
  const std::filesystem::path& public_file() const { return public_; }

 private:
  std::filesystem::path public_;
  std::filesystem::path secret_;
};

}  // namespace till::updater::testing
