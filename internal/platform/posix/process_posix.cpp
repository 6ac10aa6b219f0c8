// Child processes on the development host: posix_spawn into a process
// group of its own, one poll loop serving input, output and error.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "internal/platform/platform.h"
#include "internal/platform/process.h"
#include "internal/platform/posix/hostpath.h"

extern char** environ;

namespace qm::platform {

namespace {

using Clock = Deadline::Clock;
// How long the streams may stay open after everything was killed.
constexpr auto kDrainGrace = std::chrono::milliseconds(1000);

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> LookPath(const std::string& program) {
  // A drive path (C:\Tools\x.exe, as the agent names a program it
  // found on disk) is a file of the simulated machine.
  if (program.size() >= 3 && program[1] == ':' && (program[2] == '\\' || program[2] == '/')) {
    std::optional<std::string> host = posix::HostPath(program);
    if (host && IsExecutableFile(*host)) return *host;
    return Errorf("exec: %q: no such executable file", {program});
  }
  if (program.find('/') != std::string::npos) return program;
  std::vector<std::string> names{program};
  // The agent names Windows programs ("powershell.exe"); here they are
  // installed without the suffix.
  constexpr std::string_view kExe = ".exe";
  if (program.size() > kExe.size() && program.compare(program.size() - kExe.size(), kExe.size(), kExe) == 0) {
    names.push_back(program.substr(0, program.size() - kExe.size()));
  }
  std::string path = GetEnv("PATH").value_or("");
  for (const std::string& dir : SearchDirectories(path, ':')) {
    if (dir[0] != '/') continue;  // relative entries would reach the current directory
    for (const std::string& name : names) {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return Errorf("exec: %q: executable file not found in $PATH", {program});
}

// A pipe whose both ends are closed on exec.
struct Pipe {
  int r = -1, w = -1;
  Error Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: %s", {std::strerror(errno)});
    r = fds[0];
    w = fds[1];
    return Error();
  }
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Fds {
  Pipe in, out, err;
  int null = -1;
  ~Fds() {
    for (int* fd : {&in.r, &in.w, &out.r, &out.w, &err.r, &err.w, &null}) CloseFd(*fd);
  }
};

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// write() that reports a closed pipe as EPIPE without the process-wide
// SIGPIPE, whatever the program did with that signal.
ssize_t WriteNoSigPipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, data, size);
  int saved = errno;
  if (w < 0 && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
    timespec zero{0, 0};
    ::sigtimedwait(&pipeSet, nullptr, &zero);  // the signal raised by this write
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

}  // namespace

Result<std::string> runProcess(const std::string& program, const std::vector<std::string>& args,
                               const Deadline& deadline, const std::optional<std::string>& input) {
  if (deadline.Done()) return DeadlineError("exec: not started", deadline);
  Result<std::string> resolved = LookPath(program);
  if (resolved.err) return resolved.err;

  Fds fds;
  if (Error e = fds.out.Open()) return e;
  if (Error e = fds.err.Open()) return e;
  if (input) {
    if (Error e = fds.in.Open()) return e;
  } else {
    fds.null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fds.null < 0) return Errorf("open /dev/null: %s", {std::strerror(errno)});
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input ? fds.in.r : fds.null, 0);
  posix_spawn_file_actions_adddup2(&actions, fds.out.w, 1);
  posix_spawn_file_actions_adddup2(&actions, fds.err.w, 2);
  // Nothing but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, resolved.value.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Errorf("fork/exec %s: %s", {resolved.value, std::strerror(rc)});

  // The parent keeps only its own ends.
  CloseFd(fds.in.r);
  CloseFd(fds.out.w);
  CloseFd(fds.err.w);
  CloseFd(fds.null);
  SetNonBlocking(fds.out.r);
  SetNonBlocking(fds.err.r);
  if (fds.in.w >= 0) SetNonBlocking(fds.in.w);
  if (input && input->empty()) CloseFd(fds.in.w);
  int pidfd = PidFd(pid);

  std::string out;
  BoundedCapture errCapture;
  size_t written = 0;
  bool exited = false;
  int status = 0;
  bool killed = false;
  Clock::time_point giveUp = Clock::time_point::max();
  char buf[65536];

  auto killGroup = [&] {
    if (!killed) {
      ::kill(-pid, SIGKILL);
      killed = true;
      giveUp = Clock::now() + kDrainGrace;
    }
  };

  while (!exited || fds.out.r >= 0 || fds.err.r >= 0) {
    if (deadline.Done()) killGroup();
    if (Clock::now() >= giveUp) break;  // something outside the group holds the pipes

    pollfd pfd[4];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1, iPid = -1;
    if (fds.out.r >= 0) pfd[iOut = n++] = {fds.out.r, POLLIN, 0};
    if (fds.err.r >= 0) pfd[iErr = n++] = {fds.err.r, POLLIN, 0};
    if (fds.in.w >= 0) pfd[iIn = n++] = {fds.in.w, POLLOUT, 0};
    if (!exited && pidfd >= 0) pfd[iPid = n++] = {pidfd, POLLIN, 0};

    // Wake at the deadline or the end of the grace, and now and then to
    // reap the child when there is no process descriptor.
    auto wait = killed ? giveUp - Clock::now() : deadline.Remaining();
    if (!exited && pidfd < 0) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(20));
    // Cancellation from another thread is seen within this bound.
    wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(200));
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    int ready = ::poll(pfd, static_cast<nfds_t>(n), ms < 0 ? 0 : ms);
    if (ready < 0 && errno != EINTR) {
      killGroup();
      ::waitpid(pid, &status, 0);
      if (pidfd >= 0) ::close(pidfd);
      return Errorf("poll: %s", {std::strerror(errno)});
    }

    auto drain = [&](int& fd, auto&& sink) {
      while (true) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
          sink(std::string_view(buf, static_cast<size_t>(got)));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        CloseFd(fd);  // end of stream or a read error
        return;
      }
    };
    if (ready > 0) {
      if (iOut >= 0 && pfd[iOut].revents) drain(fds.out.r, [&](std::string_view b) { out.append(b); });
      if (iErr >= 0 && pfd[iErr].revents) drain(fds.err.r, [&](std::string_view b) { errCapture.Append(b); });
      if (iIn >= 0 && pfd[iIn].revents) {
        if (pfd[iIn].revents & (POLLERR | POLLHUP)) {
          CloseFd(fds.in.w);  // the child stopped reading
        } else {
          ssize_t w = WriteNoSigPipe(fds.in.w, input->data() + written, input->size() - written);
          if (w > 0) written += static_cast<size_t>(w);
          if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) CloseFd(fds.in.w);
        }
      }
    }
    if (!exited && (pidfd < 0 || (iPid >= 0 && pfd[iPid].revents))) {
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) exited = true;
    }
    if (exited) CloseFd(fds.in.w);
  }
  if (!exited) {
    killGroup();
    ::waitpid(pid, &status, 0);
  }
  if (pidfd >= 0) ::close(pidfd);

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    // The child ended well, but something it started held the output open
    // until the deadline: what was read may be cut short.
    if (killed) return DeadlineError("reading the child's output", deadline);
    return out;
  }
  // A signal counts as an exit failure, with the shell's code for it.
  std::uint32_t code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                         : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return Error::ExitFailure(code, errCapture.Take());
}

}  // namespace qm::platform
