// Child processes on Windows: CreateProcessW with an explicit application
// path, the child inside a job object that takes its whole tree down,
// and one thread per stream.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "internal/platform/platform.h"
#include "internal/platform/process.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using Clock = Deadline::Clock;
// How long the streams may stay open after the job was terminated.
constexpr auto kDrainGrace = std::chrono::milliseconds(1000);
// Cancellation from another thread is seen within this bound.
constexpr DWORD kPollMs = 200;
// The exit code of a child killed at the deadline.
constexpr UINT kKilledExitCode = 1;

Error SystemError(const char* what, DWORD code) {
  return Errorf("%s: %s", {what, win::SystemMessage(code)});
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  HANDLE* put() {
    Close();
    return &h_;
  }
  void Close() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

bool IsAbsolute(std::wstring_view p) {
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

bool IsFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The full path of program. A bare name is looked for in the folders of
// PATH only: CreateProcessW's own search (the application's folder, the
// current folder, the system folders) never applies.
Result<std::wstring> LookPath(const std::string& program) {
  std::wstring name = win::Widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::vector<std::wstring> names{name};
  if (name.find(L'.') == std::wstring::npos) names.push_back(name + L".exe");
  std::string path = GetEnv("PATH").value_or("");
  for (const std::string& entry : SearchDirectories(path, ';')) {
    std::wstring dir = win::Widen(entry);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!IsAbsolute(dir)) continue;  // relative entries would reach the current folder
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const std::wstring& n : names) {
      if (IsFile(dir + n)) return dir + n;
    }
  }
  return Errorf("exec: %q: executable file not found in %%PATH%%", {program});
}

// What a stream thread works on. Shared with the thread, so that a thread
// that cannot be stopped may be left behind safely.
struct Stream {
  Handle pipe;
  std::string input;      // writer
  std::string out;        // output reader
  BoundedCapture capture; // error reader
  bool isError = false;
};

DWORD WINAPI ReadStream(void* arg) {
  std::unique_ptr<std::shared_ptr<Stream>> owner(static_cast<std::shared_ptr<Stream>*>(arg));
  Stream& s = **owner;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(s.pipe.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    if (s.isError) {
      s.capture.Append(std::string_view(buf, got));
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

Result<HANDLE> StartThread(LPTHREAD_START_ROUTINE fn, const std::shared_ptr<Stream>& s) {
  auto* ref = new std::shared_ptr<Stream>(s);
  HANDLE t = ::CreateThread(nullptr, 0, fn, ref, 0, nullptr);
  if (t == nullptr) {
    DWORD code = ::GetLastError();
    delete ref;
    return SystemError("CreateThread", code);
  }
  return t;
}

DWORD Millis(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(ms, kPollMs));
}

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

}  // namespace

Result<std::string> runProcess(const std::string& program, const std::vector<std::string>& args,
                               const Deadline& deadline, const std::optional<std::string>& input) {
  if (deadline.Done()) return DeadlineError("exec: not started", deadline);
  Result<std::wstring> app = LookPath(program);
  if (app.err) return app.err;

  std::string cmd = QuoteWindowsArg(win::Narrow(app.value));
  for (const std::string& a : args) {
    cmd.push_back(' ');
    cmd += QuoteWindowsArg(a);
  }
  std::wstring cmdLine = win::Widen(cmd);

  auto out = std::make_shared<Stream>();
  auto err = std::make_shared<Stream>();
  auto in = std::make_shared<Stream>();
  err->isError = true;
  Handle childIn, childOut, childErr;
  if (Error e = MakePipe(out->pipe, childOut)) return e;
  if (Error e = MakePipe(err->pipe, childErr)) return e;
  if (input) {
    if (Error e = MakePipe(childIn, in->pipe)) return e;
    in->input = *input;
  } else {
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return SystemError("open NUL", ::GetLastError());
    *childIn.put() = nul;
  }
  for (HANDLE h : {childIn.get(), childOut.get(), childErr.get()}) {
    if (Error e = Inheritable(h)) return e;
  }

  // Only the three standard handles reach the child.
  HANDLE inherit[3] = {childIn.get(), childOut.get(), childErr.get()};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return SystemError("InitializeProcThreadAttributeList", ::GetLastError());
  }
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                   nullptr, nullptr)) {
    return SystemError("UpdateProcThreadAttribute", ::GetLastError());
  }

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return SystemError("CreateJobObject", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return SystemError("SetInformationJobObject", ::GetLastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn.get();
  si.StartupInfo.hStdOutput = childOut.get();
  si.StartupInfo.hStdError = childErr.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // Suspended until it is inside the job, so that nothing it starts escapes.
  if (!::CreateProcessW(app.value.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi)) {
    return Errorf("exec: %s: %s", {win::Narrow(app.value), win::SystemMessage(::GetLastError())});
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), kKilledExitCode);
    ::WaitForSingleObject(process.get(), INFINITE);
    return SystemError("AssignProcessToJobObject", code);
  }
  ::ResumeThread(thread.get());
  thread.Close();
  // The child holds its own copies now; its streams end when it (and
  // whatever inherited them) is gone.
  childIn.Close();
  childOut.Close();
  childErr.Close();

  bool killed = false;
  auto killTree = [&] {
    if (!killed) {
      ::TerminateJobObject(job.get(), kKilledExitCode);
      killed = true;
    }
  };

  std::vector<HANDLE> threads;
  Error startErr;
  for (auto [fn, s] : {std::pair{&ReadStream, out}, std::pair{&ReadStream, err}}) {
    Result<HANDLE> t = StartThread(fn, s);
    if (t.err) startErr = t.err;
    else threads.push_back(t.value);
  }
  if (input && !startErr) {
    Result<HANDLE> t = StartThread(&WriteStream, in);
    if (t.err) startErr = t.err;
    else threads.push_back(t.value);
  }
  if (startErr) killTree();

  // Wait for the child, then for the streams, killing the tree at the
  // deadline; after that the streams get a short grace.
  Clock::time_point giveUp = Clock::time_point::max();
  auto waitFor = [&](DWORD count, const HANDLE* hs) {
    while (true) {
      if (!killed && deadline.Done()) {
        killTree();
        giveUp = Clock::now() + kDrainGrace;
      }
      if (Clock::now() >= giveUp) return false;
      DWORD ms = killed ? Millis(giveUp - Clock::now()) : Millis(deadline.Remaining());
      DWORD r = ::WaitForMultipleObjects(count, hs, TRUE, ms);
      if (r < WAIT_OBJECT_0 + count) return true;
      if (r == WAIT_FAILED) return false;
    }
  };
  HANDLE p = process.get();
  waitFor(1, &p);
  bool drained = threads.empty() || waitFor(static_cast<DWORD>(threads.size()), threads.data());
  if (!drained) {
    // Something outside the job holds a pipe: stop the blocked calls.
    for (HANDLE t : threads) ::CancelSynchronousIo(t);
    ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 1000);
  }
  if (::WaitForSingleObject(p, 0) != WAIT_OBJECT_0) {
    killTree();
    ::WaitForSingleObject(p, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(p, &code);
  for (HANDLE t : threads) ::CloseHandle(t);
  // Closing the job ends whatever of the tree is still running.
  job.Close();

  if (startErr) return startErr;
  if (!drained) {
    return Error::New("the child's output streams stayed open after it was killed");
  }
  if (code == 0) {
    // The child ended well, but something it started held the output open
    // until the deadline: what was read may be cut short.
    if (killed) return DeadlineError("reading the child's output", deadline);
    return std::move(out->out);
  }
  return Error::ExitFailure(code, err->capture.Take());
}

}  // namespace qm::platform
