// Owner-only configuration storage on Windows. Folders under ProgramData
// otherwise inherit read access for every local user, so the access list
// is set at creation (folder_security.h checks and protects what exists).
#include <algorithm>
#include <vector>

#include "internal/platform/config_store.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using win::Handle;
using win::kShareAll;
using win::PathError;

bool IsDir(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD MakeDirs(const std::wstring& dir, SECURITY_ATTRIBUTES* sa) {
  if (IsDir(dir)) return 0;
  size_t end = dir.size();
  while (end > 0 && (dir[end - 1] == L'\\' || dir[end - 1] == L'/')) --end;
  size_t sep = dir.find_last_of(L"\\/", end == 0 ? 0 : end - 1);
  if (sep != std::wstring::npos && sep > 0 && dir[sep - 1] != L':') {
    if (DWORD e = MakeDirs(dir.substr(0, sep), sa)) return e;
  }
  if (!::CreateDirectoryW(dir.c_str(), sa)) {
    DWORD e = ::GetLastError();
    if (IsDir(dir)) return 0;
    return e;
  }
  return 0;
}

class WinNewFile : public NewFile {
 public:
  WinNewFile(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  // The protected list was given at creation.
  Error RestrictAccess() override { return {}; }
  Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      DWORD done = 0;
      if (!::WriteFile(h_.get(), bytes.data(), chunk, &done, nullptr)) {
        return PathError("write", path_, ::GetLastError());
      }
      bytes.remove_prefix(done);
    }
    return {};
  }
  Error Sync() override {
    if (!::FlushFileBuffers(h_.get())) return PathError("sync", path_, ::GetLastError());
    return {};
  }
  Error Close() override {
    if (!h_.Close()) return PathError("close", path_, ::GetLastError());
    return {};
  }

 private:
  Handle h_;
  std::string path_;
};

}  // namespace

Error RandomBytes(void* buf, size_t n) {
  NTSTATUS st =
      ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return Errorf("BCryptGenRandom: status %d", {static_cast<std::int64_t>(st)});
  return {};
}

Error MakePrivateDirs(const std::string& dir) {
  win::OwnerOnlyAttributes d;
  if (Error e = d.Build(true)) return e;
  if (DWORD e = MakeDirs(win::Widen(dir), d.get())) return PathError("mkdir", dir, e);
  return {};
}

Result<std::unique_ptr<NewFile>> CreateNewFile(const std::string& path, bool* exists) {
  *exists = false;
  win::OwnerOnlyAttributes d;
  if (Error e = d.Build(false)) return e;
  Handle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, d.get(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    DWORD e = ::GetLastError();
    *exists = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
    return PathError("open", path, e);
  }
  return std::unique_ptr<NewFile>(new WinNewFile(std::move(h), path));
}

Error RenameOver(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(win::Widen(from).c_str(), win::Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Errorf("rename %s %s: %s", {from, to, win::SystemMessage(::GetLastError())});
  }
  return {};
}

Error RenameToNew(const std::string& from, const std::string& to) {
  // The name's own object is opened, a link or junction as itself, and
  // renamed through that handle: the rename cannot reach a link's target.
  // Nothing is replaced; to is given as an NT path.
  Handle h(::CreateFileW(win::Widen(from).c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return Errorf("rename %s %s: %s", {from, to, win::SystemMessage(::GetLastError())});
  const std::wstring target = L"\\??\\" + win::Widen(to);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  if (!::SetFileInformationByHandle(h.get(), FileRenameInfo, info, static_cast<DWORD>(buf.size()))) {
    return Errorf("rename %s %s: %s", {from, to, win::SystemMessage(::GetLastError())});
  }
  return {};
}

Error RemoveFile(const std::string& path) {
  if (!::DeleteFileW(win::Widen(path).c_str())) {
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return PathError("remove", path, e);
  }
  return {};
}

}  // namespace qm::platform
