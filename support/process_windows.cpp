// Starting other programs on Windows: CreateProcessW with the words joined into one command
// line by the C runtime's quoting rules, and only the handles meant for the child inherited.
// Only the piped run is needed here: links and installers are started by their own backends.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/os_error.h"
#include "support/process.h"
#include "support/wide_text.h"
#include "support/windows_command_line.h"

namespace till::support {
namespace {

// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool open() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

ProcessError failure(ProcessStage stage, DWORD code) {
  return {stage, static_cast<int>(code), os_error_text(static_cast<int>(code))};
}

// "Not found" is the start's own verdict: no such file, or no such folder on its path.
ProcessError start_failure(DWORD code) {
  ProcessError error = failure(ProcessStage::Start, code);
  error.program_not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return error;
}

// One standard stream of the child: this process's end is overlapped, so that one thread can
// feed the input and drain both outputs at once; the child's end is inheritable.
struct ChildPipe {
  Handle ours;
  Handle theirs;
};

constexpr DWORD pipe_buffer_size = 64 * 1024;

Result<ChildPipe, DWORD> make_pipe(bool child_reads) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\till-process-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++);
  // The first instance, so that a pipe of that name made by someone else makes this fail.
  const HANDLE ours = CreateNamedPipeW(
      name.c_str(),
      (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      pipe_buffer_size, pipe_buffer_size, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return Err<DWORD>{GetLastError()};
  ChildPipe pipe{Handle(ours), Handle()};
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE theirs = CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0,
                                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) return Err<DWORD>{GetLastError()};
  pipe.theirs.reset(theirs);
  return pipe;
}

// A bare name is looked for in the folders of PATH only, as execvp does, with ".exe" added
// when it has no extension: neither this program's folder nor the current folder, where
// anyone may have left a program of that name. A name with a folder is taken as it is.
Result<std::wstring, DWORD> find_program(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const DWORD path_size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size == 0) return Err<DWORD>{ERROR_FILE_NOT_FOUND};
  std::wstring path(path_size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = SearchPathW(path.c_str(), program.c_str(), L".exe",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return Err<DWORD>{GetLastError()};
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);  // the size needed, the terminating null included
  }
}

// The list of handles a child may inherit: exactly the given ones, whatever else this
// process holds as inheritable.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
      error_ = GetLastError();
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  // The list, or the reason it could not be made.
  Result<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> list() const {
    if (list_ == nullptr) return Err<DWORD>{ERROR_NOT_ENOUGH_MEMORY};
    if (error_ != ERROR_SUCCESS) return Err<DWORD>{error_};
    return list_;
  }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<std::byte> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return widen(windows_command_line(words));
}

// One overlapped transfer on this process's end of a pipe. A transfer still under way is
// cancelled, and its end awaited, before its buffer and OVERLAPPED go away.
class Transfer {
 public:
  explicit Transfer(Handle pipe) : pipe_(std::move(pipe)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { close(); }

  bool open() const { return pipe_.open(); }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }

  void close() {
    if (pending_) {
      CancelIoEx(pipe_.get(), &overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
      pending_ = false;
    }
    pipe_.reset();
  }

  // Starts a read or write; gives the error code when it could not be started.
  DWORD start_read(char* buffer, DWORD size) {
    prepare();
    const bool started = ReadFile(pipe_.get(), buffer, size, nullptr, &overlapped_) != FALSE;
    return settle(started);
  }
  DWORD start_write(const char* bytes, DWORD size) {
    prepare();
    const bool started = WriteFile(pipe_.get(), bytes, size, nullptr, &overlapped_) != FALSE;
    return settle(started);
  }

  // The outcome of a transfer whose event is set: the bytes moved, or the error code.
  Result<DWORD, DWORD> finish() {
    pending_ = false;
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &moved, FALSE)) {
      return Err<DWORD>{GetLastError()};
    }
    return moved;
  }

 private:
  void prepare() {
    ResetEvent(event_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
  }
  DWORD settle(bool started) {
    const DWORD code = started ? ERROR_SUCCESS : GetLastError();
    if (started || code == ERROR_IO_PENDING) {
      pending_ = true;
      return ERROR_SUCCESS;
    }
    return code;
  }

  Handle pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
};

constexpr DWORD write_chunk = 1024 * 1024;
constexpr DWORD read_chunk = 64 * 1024;

}  // namespace

Result<ProcessOutput, ProcessError> run_with_pipes(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   std::string_view input) {
  const auto found = find_program(widen(program));
  if (!found) return Err<ProcessError>{start_failure(found.error())};

  auto in = make_pipe(true);
  if (!in) return Err<ProcessError>{failure(ProcessStage::Start, in.error())};
  auto out = make_pipe(false);
  if (!out) return Err<ProcessError>{failure(ProcessStage::Start, out.error())};
  auto error = make_pipe(false);
  if (!error) return Err<ProcessError>{failure(ProcessStage::Start, error.error())};

  const InheritedHandles inherited(
      {in->theirs.get(), out->theirs.get(), error->theirs.get()});
  const auto list = inherited.list();
  if (!list) return Err<ProcessError>{failure(ProcessStage::Start, list.error())};
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->theirs.get();
  startup.StartupInfo.hStdOutput = out->theirs.get();
  startup.StartupInfo.hStdError = error->theirs.get();
  startup.lpAttributeList = *list;
  std::wstring line = command_line(program, args);
  PROCESS_INFORMATION started{};
  // A console program gets no console window of its own.
  if (!CreateProcessW(found->c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return Err<ProcessError>{start_failure(GetLastError())};
  }
  const Handle process(started.hProcess);
  CloseHandle(started.hThread);
  in->theirs.reset();
  out->theirs.reset();
  error->theirs.reset();

  // Both outputs are drained while the input is fed, so neither side can block the other.
  // After any failure the transfers are cancelled and the child is left to end by itself.
  ProcessOutput output{0, {}, {}};
  std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
  // Made before the transfers, so that they outlive any read still under way.
  std::vector<std::array<char, read_chunk>> buffers(2);
  std::array<Transfer, 3> transfers{Transfer(std::move(out->ours)),
                                    Transfer(std::move(error->ours)),
                                    Transfer(std::move(in->ours))};
  Transfer& to_child = transfers[2];
  std::size_t fed = 0;
  if (input.empty()) to_child.close();
  for (;;) {
    for (std::size_t i = 0; i < 2; ++i) {
      Transfer& from_child = transfers[i];
      if (!from_child.open() || from_child.pending()) continue;
      const DWORD code = from_child.start_read(buffers[i].data(), read_chunk);
      if (code == ERROR_BROKEN_PIPE) {
        from_child.close();  // the child closed its end: all of it has been read
      } else if (code != ERROR_SUCCESS) {
        return Err<ProcessError>{failure(ProcessStage::Read, code)};
      }
    }
    if (to_child.open() && !to_child.pending()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - fed, write_chunk));
      const DWORD code = to_child.start_write(input.data() + fed, chunk);
      if (code != ERROR_SUCCESS) return Err<ProcessError>{failure(ProcessStage::Write, code)};
    }

    std::array<HANDLE, 3> events{};
    std::array<std::size_t, 3> owners{};
    DWORD waiting = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (!transfers[i].pending()) continue;
      events[waiting] = transfers[i].event();
      owners[waiting] = i;
      ++waiting;
    }
    if (waiting == 0) break;
    const DWORD woken = WaitForMultipleObjects(waiting, events.data(), FALSE, INFINITE);
    if (woken >= WAIT_OBJECT_0 + waiting) {
      return Err<ProcessError>{failure(ProcessStage::Read, GetLastError())};
    }
    const std::size_t done = owners[woken - WAIT_OBJECT_0];
    const auto moved = transfers[done].finish();
    if (done == 2) {
      if (!moved) return Err<ProcessError>{failure(ProcessStage::Write, moved.error())};
      if (*moved == 0) {
        return Err<ProcessError>{{ProcessStage::Write, 0, "failed to write whole buffer"}};
      }
      fed += *moved;
      if (fed == input.size()) to_child.close();  // the child sees the end of its input
    } else if (moved) {
      sinks[done]->append(buffers[done].data(), *moved);
    } else if (moved.error() == ERROR_BROKEN_PIPE) {
      transfers[done].close();
    } else {
      return Err<ProcessError>{failure(ProcessStage::Read, moved.error())};
    }
  }

  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
    return Err<ProcessError>{failure(ProcessStage::Wait, GetLastError())};
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) {
    return Err<ProcessError>{failure(ProcessStage::Wait, GetLastError())};
  }
  // A code with the top bit set, such as an exception's, reads as negative.
  output.exit_code = static_cast<int>(exit_code);
  return output;
}

}  // namespace till::support
