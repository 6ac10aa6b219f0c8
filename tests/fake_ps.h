// Test helpers: environment variables set for one test, and the
// powershell stand-in (tools/fake_powershell): the program as built, and
// its copy where the agent runs Windows PowerShell from.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/powershell/powershell.h"
#include "internal/base/error.h"
#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"

namespace qm::testing {

#ifdef _WIN32
inline constexpr char kPathSep = ';';
inline constexpr char kDirSep = '\\';
#else
inline constexpr char kPathSep = ':';
inline constexpr char kDirSep = '/';
#endif
inline constexpr const char* kFakeName = "powershell.exe";

inline void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Sets variables for its lifetime and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> vars) {
    for (const auto& [k, v] : vars) Set(k, v);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetEnv(it->first, it->second);
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, GetEnv(name));
    SetEnv(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The lines of a text the stand-in wrote, without their line feeds.
inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

#ifdef QM_FAKE_PS_DIR
// The folder the stand-in is built into, and the stand-in there, as this
// program names them (a host path on the development host).
inline std::string FakeDir() { return QM_FAKE_PS_DIR; }
inline std::string FakeProgram() { return FakeDir() + kDirSep + kFakeName; }

// A copy of the stand-in at path, the folders above it made. An identical
// copy already there is left alone: it may be running.
inline Error CopyFake(const std::string& path) {
  Result<std::string> fake = platform::ReadWholeFile(FakeProgram());
  if (fake.err) return fake.err;
  Result<std::string> there = platform::ReadWholeFile(path);
  if (!there.err && there.value() == fake.value()) return Error();
  if (Error err = platform::testing::MakeDirs(winpath::Dir(path))) return err;
  return platform::testing::WriteProgramBytes(path, fake.value());
}

// Puts the stand-in where the agent runs Windows PowerShell from: the
// system folder of the simulated machine that QUENMORA_SIM_ROOT names on
// the development host, of the Wine prefix under Wine (over Wine's own
// stub, which prints nothing).
inline Error InstallFakePowerShell() {
  Result<std::string> program = agent::powerShellProgram();
  if (program.err) return program.err;
  return CopyFake(program.value());
}

// For its lifetime, a machine whose Windows PowerShell is the stand-in: a
// scratch folder (on the development host a new simulated machine, whose
// QUENMORA_SIM_ROOT is restored afterwards). err says why there is none.
class FakeMachine {
 public:
  FakeMachine() {
    env_.Set("QUENMORA_SIM_ROOT", GetEnv("QUENMORA_SIM_ROOT"));
    Result<std::string> folder = platform::testing::NewScratchFolder();
    if (folder.err) {
      err = folder.err;
      return;
    }
    folder_ = folder.value();
    err = InstallFakePowerShell();
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;
  ~FakeMachine() {
    if (!folder_.empty()) platform::testing::RemoveScratchFolder(folder_);
  }
  // The full path of a path below the scratch folder.
  std::string P(std::string_view rel) const { return winpath::Join({folder_, rel}); }

  Error err;

 private:
  ScopedEnv env_;
  std::string folder_;
};
#endif

}  // namespace qm::testing
