// Task Scheduler 2.0 through its COM interface: the task service of the
// local machine, a folder of tasks, and tasks registered from their XML.

#include "internal/platform/task_scheduler.h"

#include <cstdio>
#include <functional>

#include "internal/platform/windows/win_util.h"
#include "internal/platform/windows/windows_api.h"
// windows.h first
#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>

namespace qm::platform {

namespace {

// An interface pointer released when dropped.
template <class T>
class comPtr {
 public:
  comPtr() = default;
  comPtr(const comPtr&) = delete;
  comPtr& operator=(const comPtr&) = delete;
  ~comPtr() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A BSTR freed when dropped.
class bstr {
 public:
  explicit bstr(const std::string& s) : b_(SysAllocString(win::Widen(s).c_str())) {}
  bstr(const bstr&) = delete;
  bstr& operator=(const bstr&) = delete;
  ~bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// A VARIANT holding a text, or nothing.
class variantText {
 public:
  variantText() { VariantInit(&v_); }
  explicit variantText(const std::string& s) : variantText() {
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocString(win::Widen(s).c_str());
  }
  variantText(const variantText&) = delete;
  variantText& operator=(const variantText&) = delete;
  ~variantText() { VariantClear(&v_); }
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

Error comError(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return Error::New("Task Scheduler: " + what + ": " + win::SystemMessage(static_cast<unsigned long>(hr)) + " (" +
                    code + ")");
}

bool notFound(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// COM for the calling thread for as long as it lives; a thread where COM
// is already set up in another mode keeps it.
class comApartment {
 public:
  comApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  comApartment(const comApartment&) = delete;
  comApartment& operator=(const comApartment&) = delete;
  ~comApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Error err() const {
    if (SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE) return {};
    return comError("CoInitializeEx", hr_);
  }

 private:
  HRESULT hr_;
};

// The local machine's task service, connected.
Error connect(comPtr<ITaskService>& service) {
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void**>(service.out()));
  if (FAILED(hr)) return comError("CoCreateInstance", hr);
  const variantText none;
  hr = service->Connect(none.get(), none.get(), none.get(), none.get());
  if (FAILED(hr)) return comError("Connect", hr);
  return {};
}

// The folder ("\\Quenmora"), created in the root with the descriptor
// sddl when missing, and given it when it was there.
Error openFolder(ITaskService* service, const std::string& folder, const std::string* sddl, comPtr<ITaskFolder>& out,
                 bool* missing) {
  const bstr path(folder);
  HRESULT hr = service->GetFolder(path.get(), out.out());
  if (SUCCEEDED(hr)) {
    if (sddl == nullptr) return {};
    const bstr descriptor(*sddl);
    hr = out->SetSecurityDescriptor(descriptor.get(), 0);
    // A Task Scheduler without it (Wine's) leaves the folder as it was;
    // each task still gets its own descriptor.
    if (FAILED(hr) && hr != E_NOTIMPL) return comError("SetSecurityDescriptor " + folder, hr);
    return {};
  }
  if (!notFound(hr)) return comError("GetFolder " + folder, hr);
  if (sddl == nullptr) {
    *missing = true;
    return {};
  }
  comPtr<ITaskFolder> root;
  const bstr rootPath("\\");
  hr = service->GetFolder(rootPath.get(), root.out());
  if (FAILED(hr)) return comError("GetFolder \\", hr);
  const variantText descriptor(*sddl);
  hr = root->CreateFolder(path.get(), descriptor.get(), out.out());
  if (FAILED(hr)) return comError("CreateFolder " + folder, hr);
  return {};
}

// Runs use on the task folder of the local machine's task service, COM set
// up around it. A missing folder is created when sddl is given (and an
// existing one given it); otherwise use is not run and there is nothing to
// do.
Error withFolder(const std::string& folder, const std::string* sddl,
                 const std::function<Error(ITaskService* service, ITaskFolder* dir)>& use) {
  const comApartment com;
  if (Error e = com.err()) return e;
  comPtr<ITaskService> service;
  if (Error e = connect(service)) return e;
  comPtr<ITaskFolder> dir;
  bool missing = false;
  if (Error e = openFolder(service.get(), folder, sddl, dir, &missing)) return e;
  if (missing) return {};
  return use(service.get(), dir.get());
}

class systemTaskScheduler : public TaskScheduler {
 public:
  Error Register(const std::string& folder, const std::string& name, const std::string& xml,
                 const std::string& accountSid, const std::string& sddl) const override {
    return withFolder(folder, &sddl, [&](ITaskService*, ITaskFolder* dir) -> Error {
      const bstr taskName(name);
      const bstr definition(xml);
      const variantText account(accountSid);
      const variantText none;
      const variantText descriptor(sddl);
      comPtr<IRegisteredTask> task;
      HRESULT hr = dir->RegisterTask(taskName.get(), definition.get(), TASK_CREATE_OR_UPDATE, account.get(), none.get(),
                                     TASK_LOGON_SERVICE_ACCOUNT, descriptor.get(), task.out());
      if (FAILED(hr)) return comError("RegisterTask", hr);
      return {};
    });
  }

  Result<std::optional<std::string>> Definition(const std::string& folder, const std::string& name) const override {
    std::optional<std::string> xml;
    Error e = withFolder(folder, nullptr, [&](ITaskService*, ITaskFolder* dir) -> Error {
      comPtr<IRegisteredTask> task;
      const bstr taskName(name);
      HRESULT hr = dir->GetTask(taskName.get(), task.out());
      if (notFound(hr)) return {};
      if (FAILED(hr)) return comError("GetTask " + name, hr);
      BSTR text = nullptr;
      hr = task->get_Xml(&text);
      if (FAILED(hr)) return comError("get_Xml " + name, hr);
      xml = win::Narrow(std::wstring(text ? text : L""));
      SysFreeString(text);
      return {};
    });
    if (e) return e;
    return xml;
  }

  Error Stop(const std::string& folder, const std::string& name) const override {
    return withFolder(folder, nullptr, [&](ITaskService*, ITaskFolder* dir) -> Error {
      comPtr<IRegisteredTask> task;
      const bstr taskName(name);
      HRESULT hr = dir->GetTask(taskName.get(), task.out());
      if (notFound(hr)) return {};
      if (FAILED(hr)) return comError("GetTask " + name, hr);
      hr = task->Stop(0);
      if (FAILED(hr)) return comError("Stop " + name, hr);
      return {};
    });
  }

  Error Remove(const std::string& folder, const std::string& name) const override {
    return withFolder(folder, nullptr, [&](ITaskService* service, ITaskFolder* dir) -> Error {
      const bstr taskName(name);
      HRESULT hr = dir->DeleteTask(taskName.get(), 0);
      if (FAILED(hr) && !notFound(hr)) return comError("DeleteTask", hr);
      // The folder goes with its last task; while it holds another, this
      // fails and it stays.
      comPtr<ITaskFolder> root;
      const bstr rootPath("\\");
      if (SUCCEEDED(service->GetFolder(rootPath.get(), root.out()))) {
        const bstr path(folder);
        (void)root->DeleteFolder(path.get(), 0);
      }
      return {};
    });
  }
};

}  // namespace

const TaskScheduler& SystemTaskScheduler() {
  static const systemTaskScheduler scheduler;
  return scheduler;
}

}  // namespace qm::platform
