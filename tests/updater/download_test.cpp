// Download, signature check and the whole install, against a real HTTPS server and real
// minisign signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/updater/test_peers.h"
#include "tests/updater/zip_maker.h"
#include "updater/updater.h"

namespace till::updater {
namespace {
using namespace testing;
namespace fs = std::filesystem;

// Each test gets a fresh folder, key and server. A test calls `offer_for`, which sets what
// /package serves and signs it, then hands the offer or an altered copy to the updater. The
// handlers run on the server's side while the test body runs on its own thread, so `package` and
// `accept` are touched only under `mutex`.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/package", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      accept = request.get_header_value("Accept");
      response.set_content(package, "application/octet-stream");
    });
    server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    // A status without a registered reason phrase, to reach the fallback text in the error
    // message.
    server.routes().Get("/odd", [](const httplib::Request&, httplib::Response& response) { response.status = 599; });
    server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      // The response starts out as a success with 1000 bytes announced, so the failure shows up
      // while the body is read, not in the status.
      response.set_content_provider(1000, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("MZ12345678", 10);
        return false;  // hangs up before the announced length
      });
    });
    // Started after the routes are in place, so that none is added while a request may be looking
    // one up.
    server.start();
  }

  // Serves `bytes` at /package, signed by the real minisign; gives the offer that names it.
  OfferedUpdate offer_for(const std::string& bytes, bool legacy = false) {
    {
      // Held just for the assignment; a request that comes in during the signing below does not
      // have to wait.
      std::lock_guard lock(mutex);
      package = bytes;
    }
    // `sign` takes a file, so the served bytes go to disk too. A later call replaces both the file
    // and the served bytes, but offers made earlier keep their old signature; the tests use this
    // to get a mismatch.
    write_bytes(dir / "package", bytes_of(bytes));
    OfferedUpdate offer;
    offer.version = "0.2.0";
    offer.current_version = "0.1.32";
    offer.package_name = "Vantrelo Till";
    offer.download_url = server.url("/package");
    offer.signature = key.sign(dir / "package", legacy);
    offer.pubkey = key.pubkey_setting();
    offer.http.user_agent = "test";
    offer.http.ca_file = TestPki::get().ca_file.string();
    return offer;
  }

  // Gives the error text, or "downloaded" on success, so that a download that should have failed
  // shows up as a readable mismatch. Both callbacks are empty here.
  std::string failure(const OfferedUpdate& offer) {
    auto downloaded = download_and_verify(offer, {}, {});
    return downloaded ? std::string("downloaded") : downloaded.error().message;
  }

  // Stands before `key`, whose initializer reads this path: members are initialized in the order
  // of their declaration.
  TempDir dir;
  MinisignKey key{dir.path()};
  // What the server's handlers use, declared before the server so that they outlive its thread.
  std::mutex mutex;
  std::string package;
  std::string accept;
  HttpsServer server;
};

TEST_F(DownloadTest, DownloadsAndVerifiesBothSignatureKinds) {
  const std::string bytes = "MZ" + std::string(300000, '\x01');
  for (bool legacy : {false, true}) {
    const OfferedUpdate offer = offer_for(bytes, legacy);
    std::size_t chunked = 0;
    std::optional<std::uint64_t> announced;
    bool completed = false;
    // The first callback gets the length of one piece and the announced total. The lengths are
    // added up and must come to 300,002, two bytes of "MZ" and 300,000 of filling, however the
    // body was split.
    auto downloaded = download_and_verify(
        offer,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
          chunked += length;
          announced = total;
        },
        [&] { completed = true; });
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(downloaded->size(), bytes.size());
    EXPECT_EQ(chunked, bytes.size());
    // An empty optional never equals a number, so this also fails when no total was reported.
    EXPECT_EQ(announced, bytes.size());
    EXPECT_TRUE(completed);
    std::lock_guard lock(mutex);
    EXPECT_EQ(accept, "application/octet-stream");
  }
}

TEST_F(DownloadTest, Failures) {
  const OfferedUpdate offer = offer_for("MZ package");
  // A copy in which one thing at a time is made wrong; `offer` itself stays valid for the later
  // steps.
  OfferedUpdate changed = offer;
  changed.download_url = server.url("/missing");
  EXPECT_EQ(failure(changed), "`Download request failed with status: 404 Not Found`");
  changed.download_url = server.url("/odd");
  EXPECT_EQ(failure(changed), "`Download request failed with status: 599 <unknown status code>`");
  changed.download_url = server.url("/cut");
  EXPECT_EQ(failure(changed), "request or response body error for url (" + server.url("/cut") + ")");
  // Nothing is expected to listen on port 1, so the request fails before there is any status to
  // report.
  changed.download_url = "https://127.0.0.1:1/package";
  EXPECT_EQ(failure(changed), "error sending request for url (https://127.0.0.1:1/package)");

  // Starts again from the valid offer, so the address is good once more and the key is the single
  // difference.
  changed = offer;
  TempDir other_dir;
  changed.pubkey = MinisignKey(other_dir.path()).pubkey_setting();
  EXPECT_EQ(failure(changed), "The signature was created with a different key than the one provided");

  // The server now sends other bytes than those the signature was made for.
  const OfferedUpdate stale = offer;
  // Called for its side effect on the served bytes. `stale` still has the right key, so the error
  // is a failed verification and not a different key.
  static_cast<void>(offer_for("MZ other package"));
  EXPECT_EQ(failure(stale), "The signature verification failed");
}

TEST_F(DownloadTest, BadSignatureInstallsNothing) {
  OfferedUpdate garbled = offer_for(make_zip({{"setup.exe", "#!/bin/sh\n", 0755}}));
  garbled.signature = "!!";
  // A well-formed signature of other bytes than those the server now sends.
  const OfferedUpdate stale = offer_for("MZ signed bytes");
  static_cast<void>(offer_for("MZ served bytes"));
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  // Points the temporary folder at an empty one of the test's own, where anything the install
  // wrote would be seen.
  setenv("TMPDIR", temp.c_str(), 1);
  // The function returns only when the install failed; a successful one ends the process, and the
  // test with it.
  const UpdateError garbled_error = download_and_install(garbled, {}, {});
  const UpdateError stale_error = download_and_install(stale, {}, {});
  unsetenv("TMPDIR");
  // 33 is the character code of `!`, and offset 0 says that the very first character was refused.
  EXPECT_EQ(garbled_error.message, "Invalid symbol 33, offset 0.");
  EXPECT_EQ(stale_error.message, "The signature verification failed");
  EXPECT_TRUE(fs::is_empty(temp));
}

// Installs in a child process whose temporary folder is `temp`; the install ends it with 0.
void expect_install_exits_with_zero(const OfferedUpdate& offer, const fs::path& temp) {
  // The child process takes the changed environment and the exit with it, so the test goes on
  // unharmed. Had the install returned, the statement would end without an exit and the
  // expectation would fail. The empty pattern accepts any error output.
  EXPECT_EXIT(
      {
        setenv("TMPDIR", temp.c_str(), 1);
        static_cast<void>(download_and_install(offer, {}, {}));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DownloadTest, InstallStartsTheInstallerThenEndsTheProcess) {
  const fs::path record = dir / "installer-args.txt";
  const fs::path cleaned = dir / "cleaned-up";
  // A shell script stands in for the installer and writes its arguments one per line. It writes to
  // a `.part` file and renames it, so `record` never exists half written.
  const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" +
                                record.string() + ".part' '" + record.string() + "'\n";
  OfferedUpdate offer = offer_for(make_zip({{"readme.txt", "r", 0644}, {"setup.exe", installer, 0755}}));
  // The first element is the program itself and does not reach the installer, as the expected
  // record below shows.
  offer.process_args = {"/opt/till/till", "--kiosk", "two words"};
  // Runs in the child process, so it leaves a file as its trace; a variable set there would not
  // reach the test.
  offer.cleanup_before_exit = [cleaned] { write_bytes(cleaned, {}); };
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);

  expect_install_exits_with_zero(offer, temp);

  EXPECT_TRUE(fs::exists(cleaned));
  // The installer may still be running when the process that started it is gone, so wait for its
  // file, at most 1000 times 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text_file(record), "/P\n/R\n/UPDATE\n/ARGS\n--kiosk\n\"two words\"\n");
  // The unpacked installer stays for the installer to use.
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(temp)) folders.push_back(entry.path().filename().string());
  // Has to stop the test on failure, since `folders[0]` is read next.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].starts_with("Vantrelo Till-0.2.0-updater-"));
  EXPECT_TRUE(fs::exists(temp / folders[0] / "setup.exe"));
}

TEST_F(DownloadTest, InstallerThatCannotStartStillEndsTheProcessWithZero) {
  // Bytes that begin like an installer program but that this system cannot run.
  const OfferedUpdate offer = offer_for("MZ\x90\x00 not a program here");
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  // The offer passes the signature check, so what fails is the start of the program, and the exit
  // code is 0 all the same.
  expect_install_exits_with_zero(offer, temp);
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(temp)) written.push_back(entry.path().filename());
  // The walk lists the install folder and the one file in it.
  EXPECT_EQ(written.size(), 2u);
  EXPECT_TRUE(std::find(written.begin(), written.end(), "Vantrelo Till-0.2.0-installer.exe") != written.end());
}

}  // namespace
}  // namespace till::updater
