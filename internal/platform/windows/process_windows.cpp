// Child processes on Windows: CreateProcessW with an explicit application
// path, the child inside a job object that takes its whole tree down,
// and one thread per stream.
#include <algorithm>
#include <atomic>
#include <memory>

#include "internal/base/winpath.h"
#include "internal/platform/process_internal.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using win::Handle;
// The exit code of a child killed at the deadline.
constexpr UINT kKilledExitCode = 1;
// How long stream calls that were cancelled get to return.
constexpr DWORD kCancelWaitMs = 1000;

Error SystemError(const char* what, DWORD code) { return Errorf("%s: %s", {what, win::SystemMessage(code)}); }

// What a stream thread works on. Shared with the thread, so that a thread
// that cannot be stopped may be left behind safely.
struct Stream {
  enum Role { kOutput, kError, kInput };
  explicit Stream(Role r) : role(r) {}
  const Role role;
  Handle pipe;
  std::string out;                    // kOutput: what was read
  std::atomic<bool> overflow{false};  // kOutput: more than kStdoutMax came; reading stopped
  BoundedCapture capture;             // kError: what was read
  std::string input;                  // kInput: what to write
};

// A started child inside its job, and the parent's ends of its streams.
struct Child {
  Handle job;  // closing it ends whatever of the tree still runs
  Handle process;
  std::shared_ptr<Stream> out = std::make_shared<Stream>(Stream::kOutput);
  std::shared_ptr<Stream> err = std::make_shared<Stream>(Stream::kError);
  std::shared_ptr<Stream> in;  // only with input
};

// Both ends non-inheritable; the child's end is made inheritable by the
// caller and handed over through the handle list alone.
Error MakePipe(Handle& read, Handle& write) {
  if (!::CreatePipe(read.put(), write.put(), nullptr, 0)) return SystemError("CreatePipe", ::GetLastError());
  return Error();
}

Error Inheritable(HANDLE h) {
  if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return SystemError("SetHandleInformation", ::GetLastError());
  }
  return Error();
}

// The three standard handles of a child, inheritable.
struct ChildStdio {
  Handle in, out, err;
};

Result<ChildStdio> OpenStdio(Child& c, const std::optional<std::string>& input) {
  ChildStdio io;
  if (Error e = MakePipe(c.out->pipe, io.out)) return e;
  if (Error e = MakePipe(c.err->pipe, io.err)) return e;
  if (input) {
    c.in = std::make_shared<Stream>(Stream::kInput);
    if (Error e = MakePipe(io.in, c.in->pipe)) return e;
    c.in->input = *input;
  } else {
    io.in = Handle(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!io.in) return SystemError("open NUL", ::GetLastError());
  }
  for (HANDLE h : {io.in.get(), io.out.get(), io.err.get()}) {
    if (Error e = Inheritable(h)) return e;
  }
  return io;
}

// A process attribute list that hands the child only the given handles.
class InheritList {
 public:
  InheritList() = default;
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  Error Init(HANDLE (&handles)[3]) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return SystemError("InitializeProcThreadAttributeList", ::GetLastError());
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                     nullptr)) {
      return SystemError("UpdateProcThreadAttribute", ::GetLastError());
    }
    return Error();
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that kills every process in it when its last handle is closed.
Result<Handle> KillOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return SystemError("CreateJobObject", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return SystemError("SetInformationJobObject", ::GetLastError());
  }
  return job;
}

Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args,
                    const std::optional<std::string>& input) {
  // The program's own name is its path, whatever it was asked for as.
  std::wstring cmdLine = win::Widen(windowsCommandLine(path, args));

  Child c;
  Result<ChildStdio> io = OpenStdio(c, input);
  if (io.err) return io.err;
  // Only the three standard handles reach the child.
  HANDLE inherit[3] = {io.value().in.get(), io.value().out.get(), io.value().err.get()};
  InheritList attrs;
  if (Error e = attrs.Init(inherit)) return e;
  Result<Handle> job = KillOnCloseJob();
  if (job.err) return job.err;
  c.job = std::move(job.value());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = io.value().in.get();
  si.StartupInfo.hStdOutput = io.value().out.get();
  si.StartupInfo.hStdError = io.value().err.get();
  si.lpAttributeList = attrs.get();
  PROCESS_INFORMATION pi{};
  // Suspended until it is inside the job, so that nothing it starts escapes.
  if (!::CreateProcessW(win::Widen(path).c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
    return Errorf("exec: %s: %s", {path, win::SystemMessage(::GetLastError())});
  }
  c.process = Handle(pi.hProcess);
  Handle thread(pi.hThread);
  if (!::AssignProcessToJobObject(c.job.get(), c.process.get())) {
    DWORD code = ::GetLastError();
    ::TerminateProcess(c.process.get(), kKilledExitCode);
    ::WaitForSingleObject(c.process.get(), INFINITE);
    return SystemError("AssignProcessToJobObject", code);
  }
  ::ResumeThread(thread.get());
  // The child holds its own copies of its ends now (io closes the
  // parent's); its streams end when it and whatever inherited them are gone.
  return c;
}

DWORD WINAPI ReadStream(void* arg) {
  std::unique_ptr<std::shared_ptr<Stream>> owner(static_cast<std::shared_ptr<Stream>*>(arg));
  Stream& s = **owner;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(s.pipe.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    if (s.role == Stream::kError) {
      s.capture.Append(std::string_view(buf, got));
    } else if (s.out.size() + got > kStdoutMax) {
      s.overflow = true;  // the wait kills the tree
      break;
    } else {
      s.out.append(buf, got);
    }
  }
  s.pipe.Close();
  return 0;
}

DWORD WINAPI WriteStream(void* arg) {
  std::unique_ptr<std::shared_ptr<Stream>> owner(static_cast<std::shared_ptr<Stream>*>(arg));
  Stream& s = **owner;
  std::string_view rest = s.input;
  while (!rest.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(s.pipe.get(), rest.data(), chunk, &written, nullptr)) break;  // the child stopped reading
    rest.remove_prefix(written);
  }
  s.pipe.Close();
  return 0;
}

Result<Handle> StartThread(LPTHREAD_START_ROUTINE fn, const std::shared_ptr<Stream>& s) {
  auto* ref = new std::shared_ptr<Stream>(s);
  Handle t(::CreateThread(nullptr, 0, fn, ref, 0, nullptr));
  if (!t) {
    DWORD code = ::GetLastError();
    delete ref;
    return SystemError("CreateThread", code);
  }
  return t;
}

// One thread per stream: the two readers, then the writer when there is
// input. Stops at the first thread that does not start.
Error StartStreams(const Child& c, std::vector<Handle>& threads) {
  std::pair<LPTHREAD_START_ROUTINE, std::shared_ptr<Stream>> streams[] = {
      {&ReadStream, c.out}, {&ReadStream, c.err}, {&WriteStream, c.in}};
  for (const auto& [fn, s] : streams) {
    if (s == nullptr) continue;
    Result<Handle> t = StartThread(fn, s);
    if (t.err) return t.err;
    threads.push_back(std::move(t.value()));
  }
  return Error();
}

// Waits for all of hs, killing the tree at the deadline; false when the
// grace after the kill ran out first or the wait failed.
bool WaitAll(const std::vector<HANDLE>& hs, RunTimer& timer, const Child& c) {
  while (true) {
    if (timer.KillDue() || c.out->overflow) ::TerminateJobObject(c.job.get(), kKilledExitCode);
    if (timer.GraceOver()) return false;
    DWORD count = static_cast<DWORD>(hs.size());
    DWORD r = ::WaitForMultipleObjects(count, hs.data(), TRUE, static_cast<DWORD>(timer.NextWait().count()));
    if (r < WAIT_OBJECT_0 + count) return true;
    if (r == WAIT_FAILED) return false;
  }
}

// Waits for the child, then for its streams, killing the tree at the
// deadline; after that the streams get a short grace.
RunEnd Pump(Child& c, const Deadline& deadline) {
  RunEnd end;
  std::vector<Handle> threads;
  end.failure = StartStreams(c, threads);
  if (end.failure) ::TerminateJobObject(c.job.get(), kKilledExitCode);

  RunTimer timer(deadline);
  std::vector<HANDLE> waiting{c.process.get()};
  WaitAll(waiting, timer, c);
  waiting.clear();
  for (const Handle& t : threads) waiting.push_back(t.get());
  end.drained = waiting.empty() || WaitAll(waiting, timer, c);
  if (!end.drained) {
    // Something outside the job holds a pipe: stop the blocked calls. The
    // threads keep their streams alive should they still not return.
    for (HANDLE t : waiting) ::CancelSynchronousIo(t);
    ::WaitForMultipleObjects(static_cast<DWORD>(waiting.size()), waiting.data(), TRUE, kCancelWaitMs);
  }
  if (::WaitForSingleObject(c.process.get(), 0) != WAIT_OBJECT_0) {
    ::TerminateJobObject(c.job.get(), kKilledExitCode);
    ::WaitForSingleObject(c.process.get(), INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(c.process.get(), &code);
  end.exitCode = code;
  end.killed = timer.Killed();
  end.overflow = c.out->overflow;
  if (end.drained) {
    end.out = std::move(c.out->out);
    end.err = std::move(c.err->capture);
  }
  return end;
}

}  // namespace

// CreateProcessW's own search (the application's folder, the current
// folder, the system folders, PATH) never applies: the path is always a
// full one.
Result<std::string> ProgramPath(const std::string& program) {
  if (!winpath::IsAbs(program)) return NotAFullPath(program);
  return program;
}

RunEnd StartAndWait(const std::string& path, const std::string& /*program*/, const std::vector<std::string>& args,
                    const std::optional<std::string>& input, const Deadline& deadline) {
  Result<Child> child = Spawn(path, args, input);
  if (child.err) {
    RunEnd end;
    end.failure = child.err;
    return end;
  }
  return Pump(child.value(), deadline);
}

}  // namespace qm::platform
