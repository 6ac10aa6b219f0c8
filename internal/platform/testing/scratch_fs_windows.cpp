#include <algorithm>

#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform::testing {

namespace {

Error Fail(const char* op, const std::string& path) {
  return Errorf("%s %s: %s", {op, path, win::SystemMessage(::GetLastError())});
}

}  // namespace

Result<std::string> NewScratchFolder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return Fail("GetTempPath", "");
  wchar_t longTemp[4096];
  DWORD m = ::GetLongPathNameW(temp, longTemp, 4096);
  std::string base = win::Narrow(m > 0 && m < 4096 ? longTemp : temp);
  for (unsigned i = 0;; ++i) {
    std::string folder = winpath::Join(
        {base, "qm-scratch-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount() + i)});
    if (::CreateDirectoryW(win::Widen(folder).c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS || i > 100) return Fail("mkdir", folder);
  }
}

Error MakeDirs(const std::string& path) {
  const std::string clean = winpath::Clean(path);
  const size_t vol = winpath::VolumeNameLen(clean);
  for (size_t i = vol + 1; i <= clean.size(); ++i) {
    if (i < clean.size() && clean[i] != '\\') continue;
    std::string part = clean.substr(0, i);
    if (!::CreateDirectoryW(win::Widen(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail("mkdir", part);
    }
  }
  return Error();
}

Error WriteFileBytes(const std::string& path, const std::string& bytes) {
  win::Handle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!h) return Fail("create", path);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(h.get(), bytes.data() + done, want, &wrote, nullptr)) return Fail("write", path);
    done += wrote;
  }
  return Error();
}

// Any file may be started as a program.
Error WriteProgramBytes(const std::string& path, const std::string& bytes) { return WriteFileBytes(path, bytes); }

Error MakeSymlink(const std::string& linkPath, const std::string& target) {
  Result<FileStatus> st = Stat(target);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!st.err && st.value().type == FileType::Directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(win::Widen(linkPath).c_str(), win::Widen(target).c_str(), flags)) {
    return Fail("symlink", linkPath);
  }
  // Wine reports success without making the link.
  if (Lstat(linkPath).err) return Errorf("symlink %s: not made", {linkPath});
  return Error();
}

Error MakeHardLink(const std::string& linkPath, const std::string& target) {
  if (!::CreateHardLinkW(win::Widen(linkPath).c_str(), win::Widen(target).c_str(), nullptr)) {
    return Fail("link", linkPath);
  }
  return Error();
}

Error MakeFifo(const std::string& path) { return Errorf("mkfifo %s: no named pipes in folders here", {path}); }

Error RemoveFile(const std::string& path) {
  if (!::DeleteFileW(win::Widen(path).c_str())) return Fail("remove", path);
  return Error();
}

void RemoveScratchFolder(const std::string& path) {
  Result<FileStatus> st = Lstat(path);
  if (!st.err && st.value().type == FileType::Directory) {
    Result<std::vector<std::string>> names = ReadDirNames(path);
    if (!names.err) {
      for (const std::string& name : names.value()) RemoveScratchFolder(winpath::Join({path, name}));
    }
    ::RemoveDirectoryW(win::Widen(path).c_str());
    return;
  }
  if (!::DeleteFileW(win::Widen(path).c_str())) ::RemoveDirectoryW(win::Widen(path).c_str());
}

}  // namespace qm::platform::testing
