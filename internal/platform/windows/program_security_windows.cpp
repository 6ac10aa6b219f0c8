// Owners, links and access lists of a program and the folders above it,
// on Windows. Every element is opened without following a link at its own
// name, so that a link or junction is seen as one.
#include "internal/base/winpath.h"
#include "internal/platform/program_security.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using win::Handle;
using win::kNoFollow;
using win::kShareAll;
using win::PathError;

Result<ProgramPathFacts> ReadElement(const std::string& path) {
  ProgramPathFacts f;
  f.path = path;
  const std::wstring wide = win::Widen(path);
  Handle h(::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         kNoFollow, nullptr));
  if (!h) return PathError("open", path, ::GetLastError());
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

class WindowsProgramSecurity : public ProgramSecurity {
 public:
  Result<ProgramFacts> Read(const std::string& path) const override {
    ProgramFacts facts;
    Result<std::string> account = win::RunningAccountSid();
    if (account.err) return account.err;
    facts.accountSid = account.value();
    for (std::string p = winpath::Clean(path);;) {
      Result<ProgramPathFacts> f = ReadElement(p);
      if (f.err) return f.err;
      facts.chain.push_back(std::move(f.value()));
      std::string up = winpath::Dir(p);
      if (up == p) break;
      p = std::move(up);
    }
    return facts;
  }
};

}  // namespace

const ProgramSecurity& SystemProgramSecurity() {
  static const WindowsProgramSecurity system;
  return system;
}

}  // namespace qm::platform
