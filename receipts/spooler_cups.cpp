// The spooler on Linux: CUPS queues are the printers, reached through the server that
// libcups finds (CUPS_SERVER, client.conf, or the local default).
//
// Every question to the server is a round trip, so each asks only for the attributes the
// records need, and a size query and the fill call that follows it (the spooler interface's
// two-step protocol) cost one request: the size query's answer is kept for that next call on
// the same thread, and any later size query asks afresh.
#include <cups/cups.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "receipts/printers.h"
#include "receipts/spooler.h"

namespace till::receipts {
namespace {

constexpr int connect_timeout_ms = 30000;

// printer-state values.
constexpr int state_processing = 4;
constexpr int state_stopped = 5;

// State-reason keywords (without their "-report", "-warning" or "-error" suffix) and the
// status bits they stand for.
struct ReasonBits {
  std::string_view keyword;
  std::uint32_t bits;
};
constexpr std::array<ReasonBits, 16> reason_bits{{
    {"paused", 0x1},
    {"other", 0x2},
    {"media-jam", 0x8},
    {"media-empty", 0x10},
    {"media-needed", 0x20},
    {"input-tray-missing", 0x40},
    {"offline", 0x80},
    {"output-area-full", 0x800},
    {"connecting-to-device", 0x8000},
    {"toner-low", 0x20000},
    {"marker-supply-low", 0x20000},
    {"toner-empty", 0x40000},
    {"marker-supply-empty", 0x40000},
    {"door-open", 0x400000},
    {"cover-open", 0x400000},
    {"spool-area-full", 0x200000},
}};

std::string_view without_severity(std::string_view reason) {
  for (const std::string_view suffix : {"-report", "-warning", "-error"}) {
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
      return reason.substr(0, reason.size() - suffix.size());
    }
  }
  return reason;
}

std::uint32_t status_bits(int state, const std::vector<std::string>& reasons) {
  std::uint32_t bits = 0;
  if (state == state_processing) bits |= 0x400;
  if (state == state_stopped) bits |= 0x1;
  for (const std::string& reason : reasons) {
    const std::string_view keyword = without_severity(reason);
    for (const ReasonBits& row : reason_bits) {
      if (row.keyword == keyword) bits |= row.bits;
    }
  }
  return bits;
}

std::u16string to_u16(std::string_view text) {
  const std::vector<char16_t> wide = to_wide_string(text);
  return std::u16string(wide.begin(), wide.end() - 1);
}

// libcups would otherwise ask for a password on the terminal when the server wants one,
// which blocks the till; with no answer the request simply fails. The setting is per thread.
void never_prompt_for_passwords() {
  cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* {
    return nullptr;
  }, nullptr);
}

http_t* connect_to_server() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                      connect_timeout_ms, nullptr);
}

std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                       "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
    return {};
  }
  return uri;
}

// The entries of every queue, or nothing when the server cannot be asked.
std::optional<std::vector<PrinterEntry>> ask_for_queues() {
  static const char* const wanted[] = {
      "printer-name",     "printer-state",     "printer-state-reasons",
      "printer-is-shared", "printer-info",     "printer-location",
      "printer-make-and-model", "device-uri",
  };
  never_prompt_for_passwords();
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (response == nullptr) {
    // A server without queues answers "not found".
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<PrinterEntry>{};
    return std::nullopt;
  }
  std::vector<PrinterEntry> entries;
  PrinterEntry entry;
  int state = 0;
  std::vector<std::string> reasons;
  bool in_printer = false;
  const auto finish_printer = [&] {
    if (in_printer) {
      entry.status = status_bits(state, reasons);
      entries.push_back(std::move(entry));
    }
    entry = PrinterEntry{};
    state = 0;
    reasons.clear();
    in_printer = false;
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (name == nullptr) {
      finish_printer();
      continue;
    }
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) continue;
    in_printer = true;
    const std::string_view key = name;
    const auto text = [&] {
      const char* value = ippGetString(attr, 0, nullptr);
      return value == nullptr ? std::u16string() : to_u16(value);
    };
    if (key == "printer-name") {
      entry.printer_name = text();
    } else if (key == "device-uri") {
      entry.port_name = text();
    } else if (key == "printer-make-and-model") {
      entry.driver_name = text();
    } else if (key == "printer-info") {
      entry.comment = text();
    } else if (key == "printer-location") {
      entry.location = text();
    } else if (key == "printer-is-shared") {
      if (ippGetBoolean(attr, 0)) entry.attributes |= printer_attribute_shared;
    } else if (key == "printer-state") {
      state = ippGetInteger(attr, 0);
    } else if (key == "printer-state-reasons") {
      for (int i = 0; i < ippGetCount(attr); ++i) {
        if (const char* reason = ippGetString(attr, i, nullptr)) reasons.emplace_back(reason);
      }
    }
  }
  finish_printer();
  ippDelete(response);
  return entries;
}

// The server's default queue, asking for its name alone (the server would otherwise send every
// attribute of the queue). As every CUPS client does, the user's choice in LPDEST or PRINTER
// ("lp" there means no choice) comes first and needs no request.
std::optional<std::u16string> ask_for_default_name() {
  const char* chosen = std::getenv("LPDEST");
  if (chosen == nullptr) {
    chosen = std::getenv("PRINTER");
    if (chosen != nullptr && std::string_view(chosen) == "lp") chosen = nullptr;
  }
  if (chosen != nullptr) return to_u16(chosen);

  never_prompt_for_passwords();
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::optional<std::u16string> name;
  if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME)) {
    if (const char* value = ippGetString(attr, 0, nullptr)) name = to_u16(value);
  }
  ippDelete(response);
  return name;
}

// Answers kept from a size query for the fill call that follows it.
thread_local std::optional<std::vector<PrinterEntry>> listing_for_fill;
thread_local std::optional<std::u16string> default_name_for_fill;

// The answer for this call: the kept one when this call fills a buffer, else a fresh one.
template <typename Answer, typename Ask>
std::optional<Answer> answer_for(bool filling, std::optional<Answer>& kept, Ask ask) {
  std::optional<Answer> answer = filling && kept ? std::move(kept) : ask();
  kept.reset();
  return answer;
}

// A job without documents yet, with one request (the library's own job creation first looks
// the queue up twice more, once for all its attributes); the job id, or 0.
int create_job(http_t* http, const std::string& uri, const std::string& title) {
  char scheme[HTTP_MAX_URI], user[HTTP_MAX_URI], host[HTTP_MAX_URI], resource[HTTP_MAX_URI];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_NONE, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return 0;
  }
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ipp_t* response = cupsDoRequest(http, request, resource);
  int job_id = 0;
  if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
      job_id = ippGetInteger(attr, 0);
    }
  }
  ippDelete(response);
  return job_id;
}

// An open printer: its own connection, over which a job's document is streamed.
struct OpenQueue {
  http_t* http;
  std::string name;
  std::string uri;
  int job_id = 0;
  bool document_open = false;
  std::uint64_t bytes_written = 0;
};

class CupsSpooler final : public Spooler {
 public:
  bool enumerate(std::uint32_t /*flags*/, std::byte* buffer, std::uint32_t buffer_size,
                 std::uint32_t& needed, std::uint32_t& returned) override {
    returned = 0;
    auto queues = answer_for(buffer != nullptr, listing_for_fill, ask_for_queues);
    if (!queues) {
      needed = 0;
      return false;
    }
    if (pack_printer_entries(*queues, buffer, buffer_size, needed, returned)) return true;
    if (needed > 0) listing_for_fill = std::move(queues);
    return false;
  }

  PrinterInfo entry(const std::byte* buffer, std::uint32_t index) const override {
    return packed_printer_entry(buffer, index);
  }

  bool default_printer(char16_t* buffer, std::uint32_t& size) override {
    auto name = answer_for(buffer != nullptr, default_name_for_fill, ask_for_default_name);
    if (!name) return false;
    if (copy_default_printer_name(*name, buffer, size)) return true;
    default_name_for_fill = std::move(name);
    return false;
  }

  bool open_printer(const char16_t* name, PrinterHandle& handle) override {
    std::string queue = wide_to_string(name);
    const std::string uri = printer_uri(queue);
    if (uri.empty()) return false;
    never_prompt_for_passwords();
    http_t* http = connect_to_server();
    if (http == nullptr) return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_t* response = cupsDoRequest(http, request, "/");
    const bool known = response != nullptr && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(response);
    if (!known) {
      httpClose(http);
      return false;
    }
    handle = new OpenQueue{http, std::move(queue), uri};
    return true;
  }

  std::uint32_t start_document(PrinterHandle handle, const DocumentInfo& info) override {
    auto* queue = static_cast<OpenQueue*>(handle);
    if (queue->job_id != 0 || info.output_file != nullptr) return 0;
    const char* format = document_format(wide_to_string(info.datatype));
    if (format == nullptr) return 0;
    const std::string title = wide_to_string(info.document_name);
    const int job_id = create_job(queue->http, queue->uri, title);
    if (job_id <= 0) return 0;
    // One document holds every page; RAW pages reach the queue back to back, unchanged.
    if (cupsStartDocument(queue->http, queue->name.c_str(), job_id, title.c_str(), format, 1) !=
        HTTP_STATUS_CONTINUE) {
      cupsCancelJob2(CUPS_HTTP_DEFAULT, queue->name.c_str(), job_id, 0);
      return 0;
    }
    queue->job_id = job_id;
    queue->document_open = true;
    return static_cast<std::uint32_t>(job_id);
  }

  bool start_page(PrinterHandle handle) override {
    return static_cast<OpenQueue*>(handle)->document_open;
  }

  bool write(PrinterHandle handle, const void* bytes, std::uint32_t count,
             std::uint32_t& written) override {
    written = 0;
    auto* queue = static_cast<OpenQueue*>(handle);
    if (!queue->document_open) return false;
    if (count > 0 && cupsWriteRequestData(queue->http, static_cast<const char*>(bytes),
                                          count) != HTTP_STATUS_CONTINUE) {
      return false;
    }
    written = count;
    queue->bytes_written += count;
    return true;
  }

  bool end_page(PrinterHandle handle) override {
    return static_cast<OpenQueue*>(handle)->document_open;
  }

  bool end_document(PrinterHandle handle) override {
    auto* queue = static_cast<OpenQueue*>(handle);
    if (!queue->document_open) return false;
    queue->document_open = false;
    const bool finished =
        cupsFinishDocument(queue->http, queue->name.c_str()) <= IPP_STATUS_OK_CONFLICTING;
    if (queue->bytes_written == 0) {
      // CUPS takes no empty document; with nothing to print, the empty job is withdrawn.
      cupsCancelJob2(CUPS_HTTP_DEFAULT, queue->name.c_str(), queue->job_id, 0);
      return true;
    }
    return finished;
  }

  bool close_printer(PrinterHandle handle) override {
    auto* queue = static_cast<OpenQueue*>(handle);
    httpClose(queue->http);
    // A document never ended is withdrawn rather than printed half.
    if (queue->document_open) {
      cupsCancelJob2(CUPS_HTTP_DEFAULT, queue->name.c_str(), queue->job_id, 0);
    }
    delete queue;
    return true;
  }

 private:
  static const char* document_format(const std::string& datatype) {
    if (datatype == "RAW") return CUPS_FORMAT_RAW;
    if (datatype == "TEXT") return CUPS_FORMAT_TEXT;
    return nullptr;
  }
};

}  // namespace

Spooler& default_spooler() {
  static CupsSpooler spooler;
  return spooler;
}

std::uint64_t precise_system_time() {
  using Intervals = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  constexpr std::int64_t intervals_from_1601_to_1970 = 116444736000000000;
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t since_1601 =
      std::chrono::duration_cast<Intervals>(since_1970).count() + intervals_from_1601_to_1970;
  return since_1601 < 0 ? 0 : static_cast<std::uint64_t>(since_1601);
}

}  // namespace till::receipts
