/*
 * Runs one blocking GET through libcurl and gathers the answer in two callbacks that share an
 * Exchange on http_get's stack. on_header rebuilds the header list for each response of a redirect
 * chain and marks the end of the final one's headers; on_body appends the bytes and reports
 * progress. That mark decides how a transport failure is told: before it the call returns an
 * error, after it the response comes back with body_error set. Callers must therefore look at
 * body_error before they rely on the body.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/ascii_case.h"
#include "support/decimal.h"
#include "support/message_text.h"

namespace till::support {
namespace {

// Line ends are cut only at the back, where libcurl leaves them on header lines, so a blank line
// becomes empty. The result is a view into the given text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the callbacks collect while one request runs.
struct Exchange {
  HttpResponse response;
  // Must be set before the transfer starts, as on_body follows it without a test. The function it
  // points to may itself be empty.
  const ChunkAction* on_chunk = nullptr;
  // Stays empty when Content-Length is missing or is no plain decimal number, such as "12, 12".
  std::optional<std::uint64_t> announced;
  // Status of the header block being read; 0 when its first line gives no number.
  long block_status = 0;
  // The final response's header block has ended: failures from here on are body failures.
  bool headers_complete = false;
};

// libcurl hands over one whole header line at a time, not zero-terminated. The full byte count
// must be returned, or libcurl aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Each response of a redirect chain begins a new header block.
    ex.response.headers.clear();
    ex.headers_complete = false;
    ex.block_status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 404 Not Found" gives "404" after the first space. An unreadable status becomes
      // 0, which is neither interim nor a redirect, so that block counts as final.
      ex.block_status = static_cast<long>(parse_decimal<std::uint64_t>(line.substr(space + 1, 3)).value_or(0));
    }
  } else if (trim(line).empty()) {
    // A 1xx block is followed by another response, and a 3xx with a Location is followed to the
    // next address, so neither ends the headers. A 304 without Location is a final answer.
    const bool interim = ex.block_status >= 100 && ex.block_status < 200;
    const bool redirected = ex.block_status >= 300 && ex.block_status < 400 &&
                            ex.response.header("location").has_value();
    if (!interim && !redirected) {
      ex.headers_complete = true;
      if (auto length = ex.response.header("content-length")) ex.announced = parse_decimal<std::uint64_t>(*length);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    ex.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  auto& body = ex.response.body;
  // True until the first bytes are stored, so the reservation is not repeated for later chunks.
  if (body.empty() && ex.announced) {
    // Reserve what is announced, within reason: the announcement is the peer's word.
    constexpr std::uint64_t reserve_limit = 512ull << 20;
    // The limit of 512 MiB bounds only this reservation. A longer body still arrives whole, as
    // insert grows the vector.
    body.reserve(static_cast<std::size_t>(std::min(*ex.announced, reserve_limit)));
  }
  body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
              reinterpret_cast<const std::uint8_t*>(data) + length);
  // Called after the bytes are stored, with the size of this chunk, not the running total.
  if (*ex.on_chunk) (*ex.on_chunk)(length, ex.announced);
  return length;
}

// Builder gathers the failures in which the request itself could not be formed. Codes not listed
// count as Request, which http_get may still turn into a body failure.
HttpError::Kind kind_of_failure(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      return HttpError::Kind::Builder;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::Kind::Redirect;
    default:
      return HttpError::Kind::Request;
  }
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string HttpError::text() const {
  const char* what = "error sending request";
  switch (kind) {
    case Kind::Builder: what = "builder error"; break;
    case Kind::Request: what = "error sending request"; break;
    case Kind::Redirect: what = "error following redirect"; break;
    case Kind::Body: what = "request or response body error"; break;
    case Kind::Decode: what = "error decoding response body"; break;
  }
  return std::string(what) + " for url (" + quoted_value(url) + ")";
}

// Searches from the back, so the last of several equal names wins. The returned view points into
// headers and is valid only while that list is unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (equal_ignoring_ascii_case(it->first, name)) return std::string_view(it->second);
  }
  return std::nullopt;
}

std::string address_without_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : authority_end - authority_start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

Result<HttpResponse, HttpError> http_get(const std::string& url, const HttpHeaders& headers,
                                         const HttpOptions& options, const ChunkAction& on_chunk) {
  // libcurl's global set-up must be done before the first handle; threads that arrive together
  // wait here until it is.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Made up front, since several early returns need it. Its address is the one asked for, and
  // later errors reuse it even after a redirect.
  const HttpError builder_error{HttpError::Kind::Builder, address_without_credentials(url)};
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Err{builder_error};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    // Append returns the head of the list, or null with the old list intact, which header_list
    // then still frees.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) return Err{builder_error};
    // For a list that is not empty, grown is the pointer already held. Ownership must be given up
    // first, or reset would free the list it is about to keep.
    static_cast<void>(header_list.release());
    header_list.reset(grown);
  }

  // libcurl keeps only pointers to this and to the header list, so both must outlive
  // curl_easy_perform.
  Exchange ex;
  ex.on_chunk = &on_chunk;
  CURL* c = curl.get();
  // The chain stops at the first option that is refused, and nothing is sent then. Both protocol
  // lists matter: the second keeps a redirect from leading to another scheme, such as file. More
  // than ten redirects fail as Redirect. NOSIGNAL keeps libcurl from using signals, which threads
  // would share. For VERIFYHOST, 2 demands a matching host name; accept_invalid_certs turns off
  // both checks, accept_invalid_hostnames only this one.
  bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST,
                              options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L) ==
                 CURLE_OK;
  if (set && options.ca_file) {
    // No folder of further authorities either, where the TLS backend has one (Schannel has none).
    const CURLcode no_folder = curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    set = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK &&
          (no_folder == CURLE_OK || no_folder == CURLE_NOT_BUILT_IN);
  }
  if (!set) return Err{builder_error};

  const CURLcode outcome = curl_easy_perform(c);
  if (outcome != CURLE_OK) {
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    // After a redirect, a refused address is the redirect's fault, not the request's.
    const auto kind = redirects > 0 && kind_of_failure(outcome) == HttpError::Kind::Builder
                          ? HttpError::Kind::Redirect
                          : kind_of_failure(outcome);
    // A connection lost after the final headers still returns a response, with its status, headers
    // and the bytes received so far. Builder and Redirect failures never take this way.
    if (kind == HttpError::Kind::Request && ex.headers_complete) {
      ex.response.body_error = HttpError{HttpError::Kind::Body, builder_error.url};
    } else {
      return Err{HttpError{kind, builder_error.url}};
    }
  }
  // After redirects this is the status of the last response, matching the headers kept.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.response.status);
  return std::move(ex.response);
}

// The views point to string literals and stay valid for the whole run. A code outside the list,
// such as 299, gives none.
std::optional<std::string_view> canonical_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace till::support
