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

#include "internal/platform/posix/fd.h"
#include "internal/platform/posix/hostpath.h"
#include "internal/platform/process_internal.h"

extern char** environ;

namespace qm::platform {

namespace {

using posix::Fd;
// Without a process descriptor the child's end is looked for this often.
constexpr auto kReapPoll = std::chrono::milliseconds(20);

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A pipe whose both ends are closed on exec.
Error OpenPipe(Fd& read, Fd& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: %s", {std::strerror(errno)});
  read = Fd(fds[0]);
  write = Fd(fds[1]);
  // As small as an anonymous pipe of Windows (4 KiB by default), so that a
  // stream the run fails to serve blocks the child here as it would there.
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  return Error();
}

void SetNonBlocking(const Fd& fd) {
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

Fd PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

// A started child, in a process group of its own, and the parent's ends
// of its streams.
struct Child {
  pid_t pid = 0;
  Fd pidfd;  // readable once the child has ended; none on older kernels
  Fd in;     // none without input
  Fd out, err;
};

// The attributes and file actions of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

Result<Child> Spawn(const std::string& path, const std::string& program, const std::vector<std::string>& args,
                    bool withInput) {
  Child c;
  // The child's ends; the parent closes its copies once the child runs.
  Fd childIn, childOut, childErr;
  if (Error e = OpenPipe(c.out, childOut)) return e;
  if (Error e = OpenPipe(c.err, childErr)) return e;
  if (withInput) {
    if (Error e = OpenPipe(childIn, c.in)) return e;
  } else {
    childIn = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!childIn) return Errorf("open /dev/null: %s", {std::strerror(errno)});
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, childIn.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, childOut.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, childErr.get(), 2);
  // Nothing but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int rc = ::posix_spawn(&c.pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return Errorf("fork/exec %s: %s", {path, std::strerror(rc)});
  SetNonBlocking(c.out);
  SetNonBlocking(c.err);
  SetNonBlocking(c.in);
  c.pidfd = PidFd(c.pid);
  return c;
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

// Reads what a non-blocking stream holds into sink; closes it at its end,
// on a read error, or when sink refuses what was read.
template <class Sink>
void Drain(Fd& fd, Sink&& sink) {
  char buf[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got > 0) {
      if (!sink(std::string_view(buf, static_cast<size_t>(got)))) {
        fd.Close();
        return;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.Close();
    return;
  }
}

// Writes what the child's input pipe takes of the rest; closes the pipe
// once all is written or the child stopped reading.
void Feed(Fd& in, short revents, std::string_view input, size_t& written) {
  if (revents & (POLLERR | POLLHUP)) {
    in.Close();
    return;
  }
  ssize_t w = WriteNoSigPipe(in.get(), input.data() + written, input.size() - written);
  if (w > 0) written += static_cast<size_t>(w);
  if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.Close();
}

void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// A signal counts as an exit failure, with the shell's code for it.
std::uint32_t ExitCode(int status) {
  return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                           : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
}

// Serves the child's streams until it has ended and both output streams
// are at their end, killing its group at the deadline.
RunEnd Pump(Child& c, std::string_view input, const Deadline& deadline) {
  RunEnd end;
  RunTimer timer(deadline);
  if (input.empty()) c.in.Close();
  size_t written = 0;
  bool exited = false;
  int status = 0;

  while (!exited || c.out || c.err) {
    if (timer.KillDue()) KillGroup(c.pid);
    if (timer.GraceOver()) break;  // something outside the group holds the pipes

    pollfd pfd[4];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1, iPid = -1;
    if (c.out) pfd[iOut = n++] = {c.out.get(), POLLIN, 0};
    if (c.err) pfd[iErr = n++] = {c.err.get(), POLLIN, 0};
    if (c.in) pfd[iIn = n++] = {c.in.get(), POLLOUT, 0};
    if (!exited && c.pidfd) pfd[iPid = n++] = {c.pidfd.get(), POLLIN, 0};

    auto wait = timer.NextWait();
    if (!exited && !c.pidfd) wait = std::min(wait, kReapPoll);
    int ready = ::poll(pfd, static_cast<nfds_t>(n), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      end.failure = Errorf("poll: %s", {std::strerror(errno)});
      KillGroup(c.pid);
      ::waitpid(c.pid, &status, 0);
      return end;
    }
    if (ready > 0) {
      if (iOut >= 0 && pfd[iOut].revents) {
        Drain(c.out, [&](std::string_view b) {
          end.overflow = end.out.size() + b.size() > kStdoutMax;
          if (!end.overflow) end.out.append(b);
          return !end.overflow;
        });
        if (end.overflow) KillGroup(c.pid);  // too much: the rest is not read
      }
      if (iErr >= 0 && pfd[iErr].revents) {
        Drain(c.err, [&](std::string_view b) {
          end.err.Append(b);
          return true;
        });
      }
      if (iIn >= 0 && pfd[iIn].revents) Feed(c.in, pfd[iIn].revents, input, written);
    }
    if (!exited && (!c.pidfd || (iPid >= 0 && pfd[iPid].revents))) {
      exited = ::waitpid(c.pid, &status, WNOHANG) == c.pid;
    }
    if (exited) c.in.Close();
  }
  if (!exited) {
    KillGroup(c.pid);
    ::waitpid(c.pid, &status, 0);
  }
  end.killed = timer.Killed();
  end.drained = !c.out && !c.err;
  end.exitCode = ExitCode(status);
  return end;
}

}  // namespace

Result<std::string> ProgramPath(const std::string& program) {
  // A drive path (C:\Windows\System32\..., as the agent names every
  // program) is a file of the simulated machine.
  if (program.size() >= 3 && program[1] == ':' && (program[2] == '\\' || program[2] == '/')) {
    std::optional<std::string> host = posix::HostPath(program);
    if (host && IsExecutableFile(*host)) return *host;
    return Errorf("exec: %q: no such executable file", {program});
  }
  if (!program.empty() && program[0] == '/') return program;
  return NotAFullPath(program);
}

RunEnd StartAndWait(const std::string& path, const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& input, const Deadline& deadline) {
  Result<Child> child = Spawn(path, program, args, input.has_value());
  if (child.err) {
    RunEnd end;
    end.failure = child.err;
    return end;
  }
  return Pump(child.value(), input ? std::string_view(*input) : std::string_view(), deadline);
}

}  // namespace qm::platform
