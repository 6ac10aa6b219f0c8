// Owners, links and access lists of the configuration's folders and files on
// Windows. Every folder and file is opened without following a link at its
// own name, so that a junction is seen as one and never changed in its
// target's place.
#include "internal/base/winpath.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using win::Handle;
using win::kNoFollow;
using win::kShareAll;
using win::LocalPtr;
using win::PathError;

bool IsMissing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

Result<std::string> FullPath(const std::string& path) {
  const std::wstring wide = win::Widen(path.empty() ? "." : path);
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return PathError("GetFullPathName", path, ::GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      return winpath::Clean(win::Narrow(buf));
    }
    buf.resize(n);
  }
}

// Replaces the access list of what h holds with the protected one sddl
// describes.
Error SetListThrough(HANDLE h, const std::string& path, const std::string& sddl) {
  Result<LocalPtr<void>> sd = win::DescriptorFromSDDL(sddl);
  if (sd.err) return sd.err;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;  // inside the descriptor
  if (!::GetSecurityDescriptorDacl(sd.value().get(), &present, &dacl, &defaulted) || !present) {
    return Errorf("access list %s: no list to set", {sddl});
  }
  const DWORD rc = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return PathError("SetSecurityInfo", path, rc);
  return {};
}

class WinSecuredFile : public SecuredFile {
 public:
  WinSecuredFile(Handle h, std::string path, FileFacts facts)
      : h_(std::move(h)), path_(std::move(path)), facts_(std::move(facts)) {}
  ~WinSecuredFile() override {
    // Closing releases the lock too, but only when the system gets to it.
    if (locked_) {
      OVERLAPPED at{};
      ::UnlockFileEx(h_.get(), 0, 1, 0, &at);
    }
  }
  const FileFacts& Facts() const override { return facts_; }
  Error SetAccessList(const std::string& sddl) override {
    // The same file opened anew with the right to change its list, which
    // the handle need not hold: a file opened only to be read opens on a
    // volume that cannot be written.
    Handle h(::ReOpenFile(h_.get(), READ_CONTROL | WRITE_DAC, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h) return PathError("open", path_, ::GetLastError());
    return SetListThrough(h.get(), path_, sddl);
  }
  Result<std::string> ReadAtMost(size_t n) override {
    if (!::SetFilePointerEx(h_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
      return PathError("read", path_, ::GetLastError());
    }
    return win::ReadAtMost(h_.get(), n, path_);
  }
  Result<bool> TryLock() override {
    // The first byte stands for the whole file; a lock may lie beyond its
    // end.
    OVERLAPPED at{};
    if (::LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      locked_ = true;
      return true;
    }
    const DWORD e = ::GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return false;
    return PathError("lock", path_, e);
  }

 private:
  Handle h_;
  std::string path_;
  FileFacts facts_;
  bool locked_ = false;
};

Result<FolderFacts> ReadFolder(const std::string& path) {
  FolderFacts f;
  f.path = path;
  const std::wstring wide = win::Widen(path);
  Handle h(::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         kNoFollow, nullptr));
  if (!h) {
    const DWORD e = ::GetLastError();
    if (IsMissing(e)) return f;
    return PathError("open", path, e);
  }
  f.exists = true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return PathError("stat", path, ::GetLastError());
  // The attributes of the path itself as well: some file systems report a
  // link to a folder only there.
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  f.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
           (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT));
  if (Error e = win::FillOwnerAndAccess(f, h.get(), path)) return e;
  return f;
}

// SYSTEM, or a token in which the Administrators group is enabled: an
// administrator's token is filtered, with that group for deny only, until
// it is elevated.
Result<bool> MayChangeAccess(const std::string& accountSid) {
  if (accountSid == kSystemSid) return true;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) {
    return Errorf("CreateWellKnownSid: %s", {win::SystemMessage(::GetLastError())});
  }
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, admins, &member)) {
    return Errorf("CheckTokenMembership: %s", {win::SystemMessage(::GetLastError())});
  }
  return member != FALSE;
}

class WindowsFolderSecurity : public FolderSecurity {
 public:
  Result<ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    ConfigFolderFacts facts;
    Result<std::string> account = win::RunningAccountSid();
    if (account.err) return account.err;
    facts.accountSid = account.value();
    Result<bool> may = MayChangeAccess(facts.accountSid);
    if (may.err) return may.err;
    facts.mayChangeAccess = may.value();

    Result<std::string> folder = FullPath(dir);
    if (folder.err) return folder.err;
    for (std::string p = folder.value();;) {
      Result<FolderFacts> f = ReadFolder(p);
      if (f.err) return f.err;
      facts.folders.push_back(std::move(f.value()));
      std::string up = winpath::Dir(p);
      if (up == p) break;
      p = std::move(up);
    }

    Result<std::string> path = FullPath(file);
    if (path.err) return path.err;
    facts.file = path.value();
    const bool absent =
        ::GetFileAttributesW(win::Widen(facts.file).c_str()) == INVALID_FILE_ATTRIBUTES && IsMissing(::GetLastError());
    facts.fileExists = !absent;
    return facts;
  }

  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    Handle h(::CreateFileW(win::Widen(path).c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                           kNoFollow, nullptr));
    if (!h) return PathError("open", path, ::GetLastError());
    return SetListThrough(h.get(), path, sddl);
  }

  Result<std::unique_ptr<SecuredFile>> OpenFile(const std::string& path, FileOpening how,
                                                bool changeAccess) const override {
    const bool create = how == FileOpening::CreateOwnerOnly;
    win::OwnerOnlyAttributes attrs;
    if (create) {
      if (Error e = attrs.Build(false)) return e;
    }
    // Shared in every way: a rename over the file by another run goes on,
    // and this handle keeps what it opened.
    Handle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | (changeAccess ? WRITE_DAC : 0), kShareAll,
                           create ? attrs.get() : nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return PathError("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return PathError("stat", path, ::GetLastError());
    FileFacts facts;
    facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.regular = (info.dwFileAttributes &
                     (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    ::GetFileType(h.get()) == FILE_TYPE_DISK;
    facts.linkCount = info.nNumberOfLinks;
    if (Error e = win::FillOwnerAndAccess(facts, h.get(), path)) return e;
    return std::unique_ptr<SecuredFile>(new WinSecuredFile(std::move(h), path, std::move(facts)));
  }
};

}  // namespace

const FolderSecurity& SystemFolderSecurity() {
  static const WindowsFolderSecurity system;
  return system;
}

}  // namespace qm::platform
