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

// Marks what h holds for deletion when h closes: the object itself, a
// link or junction included, never its target.
DWORD DeleteThrough(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) ? 0 : ::GetLastError();
}

// The names in the folder h holds, listed through that handle, which
// holds the same folder as the one that pins it.
Result<std::vector<std::wstring>> NamesThrough(HANDLE h, const std::string& shown) {
  std::vector<std::wstring> names;
  std::vector<LONGLONG> buf(64 * 1024 / sizeof(LONGLONG));
  for (;;) {
    if (!::GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buf.data(),
                                        static_cast<DWORD>(buf.size() * sizeof(LONGLONG)))) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_NO_MORE_FILES) return names;
      return PathError("list", shown, e);
    }
    const auto* at = reinterpret_cast<const unsigned char*>(buf.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring n(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (n != L"." && n != L"..") names.push_back(n);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// Removes what stands at path, opened as itself (a link or junction is
// not followed) and shared with no one who would delete or rename it. A
// folder is emptied through names below it while its handle pins it, then
// deleted. top: path is the folder asked for, where a link is refused.
Error RemoveOpened(const std::wstring& path, const std::string& shown, bool top) {
  // Only the rights the folder above grants over what it holds (deleting
  // and reading attributes), whatever the entry's own list says; more is
  // asked for through a second handle when needed.
  Handle h(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, win::kNoFollow, nullptr));
  if (!h) {
    const DWORD e = ::GetLastError();
    if (top && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) return {};
    return PathError("remove", shown, e);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return PathError("remove", shown, ::GetLastError());
  // The attributes of the name as well: some file systems report a link
  // to a folder only there, and a folder taken for one is never entered.
  const DWORD named = ::GetFileAttributesW(path.c_str());
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                    (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT));
  if (top && (link || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
    return Errorf("remove %s: a link, a junction or no folder", {shown});
  }
  if (!link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Handle listing(::ReOpenFile(h.get(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, win::kNoFollow));
    if (!listing) return PathError("list", shown, ::GetLastError());
    Result<std::vector<std::wstring>> names = NamesThrough(listing.get(), shown);
    if (names.err) return names.err;
    for (const std::wstring& n : names.value()) {
      if (Error e = RemoveOpened(path + L"\\" + n, shown + "\\" + win::Narrow(n), false)) return e;
    }
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    // A read-only file cannot be marked for deletion.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    Handle attributes(::ReOpenFile(h.get(), FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll, win::kNoFollow));
    if (!attributes || !::SetFileInformationByHandle(attributes.get(), FileBasicInfo, &basic, sizeof basic)) {
      return PathError("remove", shown, ::GetLastError());
    }
  }
  if (DWORD e = DeleteThrough(h.get())) return PathError("remove", shown, e);
  return {};
}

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

Error RemoveFolderTree(const std::string& dir) { return RemoveOpened(win::Widen(dir), dir, true); }

}  // namespace qm::platform
