// The entry points of the package's custom action DLL: each wraps the
// Windows Installer session it is handed and runs the action
// (installer/custom_actions.h) with the running system's services.

#include <chrono>

#include "installer/custom_actions.h"
#include "internal/config/config.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/installer_session.h"
#include "internal/platform/program_security.h"
#include "internal/platform/task_scheduler.h"
#include "internal/platform/windows/win_util.h"
#include "internal/platform/windows/windows_api.h"
// windows.h first
#include <msi.h>
#include <msiquery.h>

namespace qm::platform {

namespace {

// A record handle closed when dropped.
class msiRecord {
 public:
  explicit msiRecord(unsigned fields) : h_(MsiCreateRecord(fields)) {}
  msiRecord(const msiRecord&) = delete;
  msiRecord& operator=(const msiRecord&) = delete;
  ~msiRecord() {
    if (h_) MsiCloseHandle(h_);
  }
  MSIHANDLE get() const { return h_; }

 private:
  MSIHANDLE h_;
};

class msiSession : public InstallerSession {
 public:
  explicit msiSession(MSIHANDLE h) : h_(h) {}

  Result<std::string> Property(const std::string& name) const override {
    const std::wstring wname = win::Widen(name);
    std::wstring value(1, L'\0');
    for (;;) {
      DWORD size = static_cast<DWORD>(value.size());
      UINT rc = MsiGetPropertyW(h_, wname.c_str(), value.data(), &size);
      if (rc == ERROR_SUCCESS) {
        value.resize(size);
        return win::Narrow(value);
      }
      if (rc != ERROR_MORE_DATA) return Error::New("MsiGetProperty " + name + ": " + win::SystemMessage(rc));
      value.assign(size + 1, L'\0');
    }
  }

  Error SetProperty(const std::string& name, const std::string& value) const override {
    UINT rc = MsiSetPropertyW(h_, win::Widen(name).c_str(), win::Widen(value).c_str());
    if (rc != ERROR_SUCCESS) return Error::New("MsiSetProperty " + name + ": " + win::SystemMessage(rc));
    return {};
  }

  void Log(const std::string& line) const override { message(INSTALLMESSAGE_INFO, line); }

  void ShowError(const std::string& text) const override {
    message(static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
  }

 private:
  // The text goes in field 1 and the template "[1]" takes it as it is,
  // brackets and all.
  void message(INSTALLMESSAGE kind, const std::string& text) const {
    msiRecord rec(1);
    if (!rec.get()) return;
    MsiRecordSetStringW(rec.get(), 0, L"[1]");
    MsiRecordSetStringW(rec.get(), 1, win::Widen(text).c_str());
    MsiProcessMessage(h_, kind, rec.get());
  }

  MSIHANDLE h_;
};

}  // namespace

}  // namespace qm::platform

using qm::installer::actionResult;
using qm::platform::msiSession;

extern "C" {

__declspec(dllexport) UINT __stdcall QmPrepare(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(s, qm::installer::qmPrepare(s, qm::platform::SystemTaskScheduler()));
}

__declspec(dllexport) UINT __stdcall QmStopTasks(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(s, qm::installer::qmStopTasks(s, qm::platform::SystemTaskScheduler()));
}

__declspec(dllexport) UINT __stdcall QmWriteConfig(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(
      s, qm::installer::qmWriteConfig(s, qm::agent::DefaultConfigPath(), qm::platform::SystemFolderSecurity()));
}

__declspec(dllexport) UINT __stdcall QmRegisterTasks(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(
      s, qm::installer::qmRegisterTasks(s, qm::platform::SystemTaskScheduler(), qm::platform::SystemProgramSecurity(),
                                        std::chrono::system_clock::now()));
}

__declspec(dllexport) UINT __stdcall QmRemoveTasks(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(s, qm::installer::qmRemoveTasks(s, qm::platform::SystemTaskScheduler()));
}

__declspec(dllexport) UINT __stdcall QmPurgeConfig(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(
      s, qm::installer::qmPurgeConfig(s, qm::agent::DefaultConfigFolder(), qm::platform::SystemFolderSecurity()));
}

// The rollback of QmRegisterTasks and of QmRemoveTasks.
__declspec(dllexport) UINT __stdcall QmRestoreTasks(MSIHANDLE h) {
  const msiSession s(h);
  return actionResult(s, qm::installer::qmRestoreTasks(s, qm::platform::SystemTaskScheduler()));
}

}  // extern "C"
