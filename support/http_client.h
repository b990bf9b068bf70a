// A small HTTP client over libcurl: one GET, the whole body in memory.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace till::support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
  std::string user_agent;
  bool accept_invalid_certs = false;      // no certificate checks at all
  bool accept_invalid_hostnames = false;  // a certificate for another host name is accepted
  // Trust only this certificate authority file instead of the system's; for tests.
  std::optional<std::string> ca_file;
};

struct HttpError {
  enum class Kind {
    Builder,   // the request could not be set up
    Request,   // no connection, name resolution, TLS or transport failure before a response
    Redirect,  // a redirect could not be followed
    Body,      // reading the response body failed
    Decode,    // the body could not be decoded (set by callers that decode it)
  };
  Kind kind = Kind::Request;
  std::string url;  // the request's address, without user name and password

  // "error sending request for url (https://…)" and the like.
  std::string text() const;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, in received order
  std::vector<std::uint8_t> body;
  // Set when the response had begun but its body could not be read whole.
  std::optional<HttpError> body_error;

  // The last value of the header, names compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Told each chunk of the body as it arrives, with the length announced by Content-Length
// when that is a decimal number.
using ChunkAction = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> announced)>;

// Sends one GET request. User name and password in the address go as Basic authentication.
// Redirects are followed; no time-out is set.
Result<HttpResponse, HttpError> http_get(const std::string& url, const HttpHeaders& headers,
                                         const HttpOptions& options, const ChunkAction& on_chunk = {});

// The standard reason phrase of a status code ("Not Found"), or none for an unknown code.
std::optional<std::string_view> canonical_reason(long status);

// The address without the user name and password, for texts that may be shown.
std::string address_without_credentials(std::string_view url);

}  // namespace till::support
