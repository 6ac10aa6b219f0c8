// File-system queries through the UTF-16 Win32 APIs.
#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using win::Handle;
using win::PathError;

FileStatus FromAttributes(DWORD attrs, std::uint64_t size) {
  FileStatus s;
  s.size = size;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    s.type = FileType::Link;  // symbolic links, junctions, mount points and the rest
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    s.type = FileType::Directory;
  } else if (attrs & FILE_ATTRIBUTE_DEVICE) {
    s.type = FileType::Other;
  } else {
    s.type = FileType::Regular;
  }
  return s;
}

class WinFile : public ReadOnlyFile {
 public:
  WinFile(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  Result<std::string> ReadAtMost(size_t n) override { return win::ReadAtMost(h_.get(), n, path_); }
  Result<std::uint64_t> Size() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h_.get(), &size)) return PathError("stat", path_, ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

 private:
  Handle h_;
  std::string path_;
};

std::wstring ExtendedPath(const std::string& path) {
  // Long drive paths need the \\?\ form, which also turns off the
  // system's own clean-up: clean the path first.
  if (path.size() >= 248 && path.size() >= 3 && path[1] == ':' && winpath::IsSeparator(path[2])) {
    return win::Widen("\\\\?\\" + winpath::Clean(path));
  }
  return win::Widen(path);
}

}  // namespace

Result<FileStatus> Lstat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!::GetFileAttributesExW(ExtendedPath(path).c_str(), GetFileExInfoStandard, &d)) {
    return PathError("lstat", path, ::GetLastError());
  }
  return FromAttributes(d.dwFileAttributes, (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

Result<FileStatus> Stat(const std::string& path) {
  Handle h(::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES, win::kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return PathError("stat", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return PathError("stat", path, ::GetLastError());
  // What the links led to: its attributes no longer name a reparse point.
  return FromAttributes(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT,
                        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

Result<std::unique_ptr<ReadOnlyFile>> OpenRead(const std::string& path) {
  Handle h(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, win::kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return PathError("open", path, ::GetLastError());
  return std::unique_ptr<ReadOnlyFile>(new WinFile(std::move(h), path));
}

Result<std::unique_ptr<ReadOnlyFile>> OpenRegularNoFollow(const std::string& path) {
  // The reparse point itself is opened, not what it leads to; a folder
  // does not open without backup semantics. The files opened here belong to
  // whoever installed the package, ordinary users included: an open that
  // would have to break someone's oplock fails at once
  // (ERROR_CANNOT_BREAK_OPLOCK) instead of waiting for its holder to
  // acknowledge the break, which a user's program can put off past every
  // deadline of the run. No oplock is requested on the handle.
  Handle h(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, win::kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OPEN_REQUIRING_OPLOCK, nullptr));
  if (!h) return PathError("open", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return PathError("open", path, ::GetLastError());
  if (FromAttributes(info.dwFileAttributes, 0).type != FileType::Regular || ::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return PathError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  return std::unique_ptr<ReadOnlyFile>(new WinFile(std::move(h), path));
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  std::string pattern = path;
  if (pattern.empty() || !winpath::IsSeparator(pattern.back())) pattern += "\\";
  pattern += "*";
  WIN32_FIND_DATAW fd;
  win::FindHandle h(
      ::FindFirstFileExW(ExtendedPath(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!h) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};  // an empty folder
    return PathError("open", path, e);
  }
  std::vector<std::string> names;
  do {
    std::string n = win::Narrow(fd.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (::FindNextFileW(h.get(), &fd));
  DWORD e = ::GetLastError();
  if (e != ERROR_NO_MORE_FILES) return PathError("readdir", path, e);
  return names;
}

}  // namespace qm::platform
