// A stand-in for powershell.exe in tests. It decodes -EncodedCommand,
// tells which script it got, and does what the environment asks for that
// kind of script. Tests install it where the agent runs Windows PowerShell
// from (install_fake_powershell.cpp); a copy elsewhere can show that it is
// never run.
//
// Kinds: REGISTRY (the registry inventory), OSMETA (the OS metadata),
// ANCHORS and METADATA (the wrapped installation anchors and file metadata
// scripts), COMPONENT (any other wrapped component script), SCRIPT (any
// other encoded script), ORIGINS (no -EncodedCommand, a query of osquery's
// registry table) and PLAIN (no -EncodedCommand otherwise).
//
// FAKE_PS_RUN_LOG names a file to which every run appends its kind and a
// line feed; FAKE_PS_SELF_LOG one to which it appends the full path of its
// own program (a Windows path; on the development host, the host path of
// a copy outside the simulated machine). For kind K it reads, in order of
// effect:
//   FAKE_PS_K_EXPECT_ARGS   the arguments joined by "|": anything else
//                           writes "unexpected arguments" and exits 97
//   FAKE_PS_K_ARGS=1        print each argument as "<bytes>:<arg>\n"
//   FAKE_PS_K_SCRIPT=1      print the decoded script
//   FAKE_PS_K_ECHO_STDIN=1  copy standard input to standard output
//   FAKE_PS_K_EMPTY_FILE    a file to empty (as if it changed meanwhile)
//   FAKE_PS_K_STDOUT        text for standard output, written
//   FAKE_PS_K_STDOUT_REPEAT times (default 1)
//   FAKE_PS_K_ASKED_ROWS=1  the STDOUT text holds a JSON array of flat
//                           objects: print only those whose "path" text
//                           standard input names (as a script that
//                           describes the paths it was asked for)
//   FAKE_PS_K_STDOUT_FILE   a file whose bytes follow that text (for
//                           outputs larger than a variable may hold)
//   FAKE_PS_K_STDERR        text for standard error, written
//   FAKE_PS_K_STDERR_REPEAT times (default 1)
//   FAKE_PS_K_GRANDCHILD_MS start a process that holds both output pipes
//                           for that long
//   FAKE_PS_K_SLEEP_MS      sleep before exiting
//   FAKE_PS_K_EXIT          exit code, decimal or 0x hexadecimal
// A script of the agent's own four kinds must arrive as the agent builds
// it, whole and unchanged: Wine cuts a command line past Windows' limit
// without a word, so anything else writes "fake powershell: …" and, for a
// wrapped script, a marker of type FakePowerShell.ScriptNotAsBuilt that the
// agent's own error line then names, and exits 96 before anything else.
// Files are named as the agent names them: Windows paths, which the
// development-host build maps as its platform layer does.
// Texts take the escapes \\ \n \r \t and \xHH, so that any bytes (a
// byte-order mark, CR LF) can be given. With none of these set the fake
// prints nothing and exits 0, as the stub of a bare Wine prefix does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/text.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "internal/inventory/inventory_windows.h"
#include "internal/inventory/os_metadata_windows.h"
#include "internal/platform/platform.h"
#include "internal/powershell/component_errors.h"
#include "tools/encoded_command.h"
#ifndef _WIN32
#include "internal/platform/posix/hostpath.h"
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using qm::text::HexDigitValue;

std::string Env(const std::string& kind, const char* field) {
  std::string name = "FAKE_PS_" + kind + "_" + field;
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    if (c == 'n')
      out.push_back('\n');
    else if (c == 'r')
      out.push_back('\r');
    else if (c == 't')
      out.push_back('\t');
    else if (c == 'x' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else
      out.push_back(c);
  }
  return out;
}

void Write(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

void StartGrandchild(const std::string& self, long ms) {
#ifdef _WIN32
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::string cmd = "\"" + self + "\" --hold " + std::to_string(ms);
  PROCESS_INFORMATION pi{};
  if (::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  } else {
    std::fprintf(stderr, "fake powershell: grandchild not started\n");
  }
#else
  (void)self;
  if (::fork() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::_exit(0);
  }
#endif
}

// A file named as the agent names it, as this program opens it.
std::string LocalPath(const std::string& path) {
#ifndef _WIN32
  return qm::platform::posix::HostPath(path).value_or(path);
#else
  return path;
#endif
}

// Writes bytes to a file named as the agent names it; appends or replaces.
void WriteToFile(const std::string& path, const std::string& bytes, bool append) {
  FILE* f = std::fopen(LocalPath(path).c_str(), append ? "ab" : "wb");
  if (f == nullptr) {
    Write(stderr, "fake powershell: cannot write " + path + "\n");
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Copies a file named as the agent names it to a stream.
void CopyFileTo(const std::string& path, FILE* to) {
  FILE* f = std::fopen(LocalPath(path).c_str(), "rb");
  if (f == nullptr) {
    Write(stderr, "fake powershell: cannot read " + path + "\n");
    return;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, to);
  std::fclose(f);
  std::fflush(to);
}

std::string Self() {
#ifdef _WIN32
  char buf[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
#else
  return "";
#endif
}

// This program's path as the agent names programs, or the host path of a
// copy outside the simulated machine.
std::string OwnPath() {
  qm::Result<std::string> path = qm::platform::ExecutablePath();
  if (!path.err) return path.value();
#ifndef _WIN32
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
#endif
  return path.err.message();
}

std::string ReadAll(FILE* f) {
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The objects of the JSON array in `out` whose "path" text (as written)
// appears in `request`; what surrounds the array stays.
std::string AskedRows(const std::string& out, const std::string& request) {
  const size_t open = out.find('['), close = out.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::string kept;
  size_t at = open + 1;
  while ((at = out.find('{', at)) != std::string::npos && at < close) {
    size_t end = at + 1;
    for (bool quoted = false; end < close && (quoted || out[end] != '}'); ++end) {
      if (out[end] == '\\')
        ++end;
      else if (out[end] == '"')
        quoted = !quoted;
    }
    const std::string row = out.substr(at, end + 1 - at);
    const size_t key = row.find("\"path\":\"");
    if (key != std::string::npos) {
      size_t stop = key + 8;
      while (stop < row.size() && row[stop] != '"') stop += row[stop] == '\\' ? 2 : 1;
      if (request.find(row.substr(key + 7, stop + 1 - (key + 7))) != std::string::npos) {
        kept += (kept.empty() ? "" : ",") + row;
      }
    }
    at = end + 1;
  }
  return out.substr(0, open + 1) + kept + out.substr(close);
}

// Standard Base64 as the agent writes it: only the alphabet, padded to a
// multiple of four with at most two "=" at the end.
bool WholeBase64(const std::string& s) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t data = s.size();
  while (data > 0 && s.size() - data < 2 && s[data - 1] == '=') --data;
  for (size_t i = 0; i < data; ++i) {
    if (kAlphabet.find(s[i]) == std::string_view::npos) return false;
  }
  return true;
}

// The texts the agent builds for a script of this kind; none for a kind
// that is not one of its own.
std::vector<std::string> AsBuilt(const std::string& kind) {
  using namespace qm::agent;
  if (kind == "ANCHORS") return {wrapComponentScript(kInstallationAnchorsScript)};
  if (kind == "METADATA")
    return {wrapComponentScript(kFileMetadataScript), wrapComponentScript(kUserFileMetadataScript)};
  if (kind == "REGISTRY") return {std::string(registryInventoryScript)};
  if (kind == "OSMETA") return {std::string(osMetadataScript)};
  return {};
}

// Why the script received is not the one the agent builds, or "".
std::string NotAsBuilt(const std::string& kind, const std::string& encoded, const std::string& script) {
  if (!WholeBase64(encoded)) {
    return "-EncodedCommand of " + std::to_string(encoded.size()) + " characters is not whole Base64";
  }
  const std::vector<std::string> built = AsBuilt(kind);
  if (built.empty()) return "";
  std::string sizes;
  for (const std::string& text : built) {
    if (script == text) return "";
    sizes += (sizes.empty() ? "" : " or ") + std::to_string(text.size());
  }
  return "the " + kind + " script received (" + std::to_string(script.size()) +
         " characters) is not one the agent builds (" + sizes + ")";
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[1] == "--hold") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  std::string kind = "PLAIN";
  std::string script;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].find("FROM registry") != std::string::npos) kind = "ORIGINS";
  }
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-EncodedCommand") {
      script = qm::testing::DecodedCommand(args[i + 1]);
      if (script.rfind("try {\n", 0) == 0) {
        if (script.find("function MarkerRoots") != std::string::npos)
          kind = "ANCHORS";
        else if (script.find(").VersionInfo") != std::string::npos)
          kind = "METADATA";
        else
          kind = "COMPONENT";
      } else if (script.find("CurrentVersion\\Uninstall") != std::string::npos)
        kind = "REGISTRY";
      else if (script.find("CurrentBuildNumber") != std::string::npos)
        kind = "OSMETA";
      else
        kind = "SCRIPT";
    }
  }
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != "-EncodedCommand") continue;
    if (std::string why = NotAsBuilt(kind, args[i + 1], script); !why.empty()) {
      Write(stderr, "fake powershell: " + why + ": cut or changed on the way\n");
      if (script.rfind("try {\n", 0) == 0) {
        Write(stderr, "QUENMORA_COMPONENT_ERROR type=FakePowerShell.ScriptNotAsBuilt;line=1\n");
      }
      return 96;
    }
  }
  if (const char* log = std::getenv("FAKE_PS_RUN_LOG")) WriteToFile(log, kind + "\n", true);
  if (const char* log = std::getenv("FAKE_PS_SELF_LOG")) WriteToFile(log, OwnPath() + "\n", true);
  if (std::string want = Env(kind, "EXPECT_ARGS"); !want.empty()) {
    std::string got;
    for (size_t i = 1; i < args.size(); ++i) got += (i > 1 ? "|" : "") + args[i];
    if (got != Unescape(want)) {
      Write(stderr, "unexpected arguments: " + got + "\n");
      return 97;
    }
  }
  if (Env(kind, "ARGS") == "1") {
    for (size_t i = 1; i < args.size(); ++i) Write(stdout, std::to_string(args[i].size()) + ":" + args[i] + "\n");
  }
  if (Env(kind, "SCRIPT") == "1") Write(stdout, script);
  if (Env(kind, "ECHO_STDIN") == "1") {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    std::fflush(stdout);
  }
  if (std::string path = Env(kind, "EMPTY_FILE"); !path.empty()) WriteToFile(path, "", false);
  std::string out = Unescape(Env(kind, "STDOUT"));
  if (Env(kind, "ASKED_ROWS") == "1") out = AskedRows(out, ReadAll(stdin));
  const long outRepeat = Env(kind, "STDOUT_REPEAT").empty() ? 1 : std::atol(Env(kind, "STDOUT_REPEAT").c_str());
  for (long i = 0; i < outRepeat; ++i) std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (std::string path = Env(kind, "STDOUT_FILE"); !path.empty()) CopyFileTo(path, stdout);
  std::string err = Unescape(Env(kind, "STDERR"));
  long repeat = Env(kind, "STDERR_REPEAT").empty() ? 1 : std::atol(Env(kind, "STDERR_REPEAT").c_str());
  for (long i = 0; i < repeat; ++i) std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  if (std::string ms = Env(kind, "GRANDCHILD_MS"); !ms.empty()) StartGrandchild(Self(), std::atol(ms.c_str()));
  if (std::string ms = Env(kind, "SLEEP_MS"); !ms.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms.c_str())));
  }
  std::string code = Env(kind, "EXIT");
  return code.empty() ? 0 : static_cast<int>(std::strtoul(code.c_str(), nullptr, 0));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    args.push_back(s);
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
