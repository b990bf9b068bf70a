/*
 * Starts child programs with posix_spawnp, either detached with nothing reported beyond the start,
 * or wired to three pipes and run to their end. Both entry points build argv and a SpawnSetup in
 * the same way. The piped run is one poll loop on the calling thread that feeds stdin and collects
 * stdout and stderr, then waits for the exit status. Whenever it gives up after the start, the
 * child is handed to a background thread for reaping, so that it does not stay a zombie.
 * Descriptors close through Fd on every return path.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/os_error.h"

extern char** environ;

namespace till::support {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // The other object is emptied before this one closes its own descriptor, so a move onto itself
  // keeps the descriptor open.
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Result<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of any program started meanwhile. A stray copy of a write
  // end would hold back the end of file its reader waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err<int>{errno};
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The pointers borrow from program and args, so both must outlive the result and stay unmodified.
// Two arguments give four entries: the program, both arguments and the null pointer that ends the
// list.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Owns posix_spawn's attribute and file-action objects.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;

  explicit SpawnSetup(short extra_flags) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // The child starts with no blocked signals and SIGPIPE at its default, whatever the
    // calling thread had set.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_signal);
    // The mask and default-signal sets above take effect only through their flags here.
    posix_spawnattr_setflags(
        &attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pid is captured by value because the detached thread outlives the caller's frame. Nobody
// else may wait for the same pid afterwards.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Keeps SIGPIPE from ending the process while this thread writes to a pipe whose reader may
// be gone; the write then fails with EPIPE instead.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    // Only the calling thread's mask changes. A SIGPIPE caused by a write goes to the writing
    // thread, so it stays pending here.
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~PipeSignalBlock() {
    if (raised_) {
      // Consume the SIGPIPE this thread's failed write raised, so unblocking cannot deliver it.
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    // Restores the saved mask instead of unblocking, so a caller that already blocked SIGPIPE
    // keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
  void note_raised() { raised_ = true; }

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
  bool raised_ = false;
};

ProcessError failure(ProcessStage stage, int code) { return {stage, code, os_error_text(code)}; }

}  // namespace

// Success means only that the child was started; its exit status is read by the background thread
// and dropped.
Status<> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = make_argv(program, args);
  // A session of its own, so the child outlives this program and its terminal.
  SpawnSetup setup(POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int code =
      posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // posix_spawnp returns its error code directly, so errno is not consulted.
  if (code != 0) return err(os_error_text(code));
  reap_in_background(pid);
  return ok_unit;
}

// A child that exits with a nonzero code still counts as success here; errors cover only starting,
// transferring and waiting. On an error the output collected so far is discarded and the child is
// not killed.
Result<ProcessOutput, ProcessError> run_with_pipes(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   std::string_view input) {
  std::array<Pipe, 3> pipes;
  for (Pipe& pipe : pipes) {
    auto made = make_pipe();
    if (!made) return Err<ProcessError>{failure(ProcessStage::Start, made.error())};
    pipe = std::move(made.value());
  }
  Pipe& in = pipes[0];
  Pipe& out = pipes[1];
  Pipe& error = pipes[2];

  std::vector<char*> argv = make_argv(program, args);
  SpawnSetup setup(0);
  // The copies made by dup2 lack close-on-exec, so the child keeps its three standard streams
  // while the original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&setup.actions, in.read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, error.write_end.get(), STDERR_FILENO);
  pid_t pid = 0;
  const int code =
      posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (code != 0) {
    ProcessError start_failure = failure(ProcessStage::Start, code);
    start_failure.program_not_found = code == ENOENT;
    return Err<ProcessError>{std::move(start_failure)};
  }
  // The parent must drop its copies of the child's ends. With its own write ends open, the reads
  // below would never see the end of the output.
  in.read_end.reset();
  out.write_end.reset();
  error.write_end.reset();

  // Both outputs are drained while the input is fed, so neither side can block the other.
  Fd& to_child = in.write_end;
  if (input.empty()) to_child.reset();
  // A blocking write of a large input could stall until the child reads, while the child itself
  // waits for its full output pipe to be drained. Non-blocking writes take what fits and return to
  // poll.
  if (to_child.open()) ::fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  ProcessOutput output{0, {}, {}};
  std::size_t fed = 0;
  PipeSignalBlock pipe_signal_block;
  while (to_child.open() || out.read_end.open() || error.read_end.open()) {
    // A closed Fd yields -1, which poll skips with revents left at 0, so finished streams need no
    // special handling.
    std::array<pollfd, 3> watched{{{to_child.get(), POLLOUT, 0},
                                   {out.read_end.get(), POLLIN, 0},
                                   {error.read_end.get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      const int poll_code = errno;
      reap_in_background(pid);
      return Err<ProcessError>{failure(ProcessStage::Read, poll_code)};
    }
    // Also true for an error condition, as when the child has closed its stdin; the write then
    // reports the cause as EPIPE.
    if (watched[0].revents != 0) {
      const ssize_t written = ::write(to_child.get(), input.data() + fed, input.size() - fed);
      if (written < 0 && errno != EAGAIN && errno != EINTR) {
        const int write_code = errno;
        if (write_code == EPIPE) pipe_signal_block.note_raised();
        reap_in_background(pid);
        return Err<ProcessError>{failure(ProcessStage::Write, write_code)};
      }
      // At least one byte is left whenever the pipe is open, because it is closed as soon as fed
      // reaches the input size. Zero therefore means no progress, not completion.
      if (written == 0) {
        reap_in_background(pid);
        return Err<ProcessError>{{ProcessStage::Write, 0, "failed to write whole buffer"}};
      }
      // After EAGAIN or EINTR fed is unchanged, and the same bytes are offered again after the
      // next poll.
      if (written > 0) fed += static_cast<std::size_t>(written);
      if (fed == input.size()) to_child.reset();  // the child sees the end of its input
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      // Any event leads to a read, including a hang-up without data, where read returns 0 and the
      // stream is closed.
      if (watched[i].revents == 0) continue;
      Fd& from_child = i == 1 ? out.read_end : error.read_end;
      std::string& sink = i == 1 ? output.standard_output : output.standard_error;
      char buffer[65536];
      const ssize_t got = ::read(from_child.get(), buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno == EPIPE) {
        from_child.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int read_code = errno;
        reap_in_background(pid);
        return Err<ProcessError>{failure(ProcessStage::Read, read_code)};
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Err<ProcessError>{failure(ProcessStage::Wait, errno)};
  }
  // A child ended by a signal is reported the way shells do it: signal 9 gives 128 + 9 = 137.
  output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

}  // namespace till::support
