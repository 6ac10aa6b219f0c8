// Test helpers: environment variables set for one test, and the
// powershell stand-in (tools/fake_powershell) put first on PATH.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::testing {

#ifdef _WIN32
inline constexpr char kPathSep = ';';
inline constexpr const char* kFakeName = "powershell.exe";
#else
inline constexpr char kPathSep = ':';
inline constexpr const char* kFakeName = "powershell";
#endif

inline void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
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

#ifdef QM_FAKE_PS_DIR
inline std::string FakeDir() { return QM_FAKE_PS_DIR; }

// The stand-in first on PATH, for the lifetime of the object.
class FakeOnPath : public ScopedEnv {
 public:
  FakeOnPath() { Set("PATH", FakeDir() + kPathSep + GetEnv("PATH").value_or("")); }
};
#endif

}  // namespace qm::testing
