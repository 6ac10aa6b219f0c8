// Small helpers shared by the Win32 sources of the platform layer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/program_security.h"
#include "internal/platform/unique_resource.h"
#include "internal/platform/windows/windows_api.h"

namespace qm::platform::win {

// UTF-8 to UTF-16 and back (lone surrogates and invalid bytes become
// U+FFFD).
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

// The system's message for an error code, without the trailing line end.
std::string SystemMessage(unsigned long code);

// "OP PATH: message" for a failed system call on a path.
Error PathError(const char* op, const std::string& path, unsigned long code);

// The SID of the account running this process, as text ("S-1-5-18").
Result<std::string> RunningAccountSid();

// An SID as text ("S-1-5-32-544"); path names what it came from in an
// error.
Result<std::string> SidText(PSID sid, const std::string& path);

// The owner and the access list of what h holds (opened with
// READ_CONTROL): the entries that apply to it itself, allowed and denied;
// path names it in an error.
struct OwnerAndAccess {
  std::string ownerSid;
  bool noAccessList = false;  // no list at all: everyone may do anything
  std::vector<AccessEntry> access;
};
Result<OwnerAndAccess> ReadOwnerAndAccess(HANDLE h, const std::string& path);
// The same into facts, a record with the members of OwnerAndAccess.
template <class Facts>
Error FillOwnerAndAccess(Facts& facts, HANDLE h, const std::string& path) {
  Result<OwnerAndAccess> read = ReadOwnerAndAccess(h, path);
  if (read.err) return read.err;
  facts.ownerSid = std::move(read.value().ownerSid);
  facts.noAccessList = read.value().noAccessList;
  facts.access = std::move(read.value().access);
  return {};
}

// Opening a file or folder while others keep reading, writing, renaming
// or deleting it.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opening a file or folder itself: a folder can be opened, and a link or
// junction at the name is opened as itself, not followed.
inline constexpr DWORD kNoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// What handles have in common: none is null, and INVALID_HANDLE_VALUE,
// which some calls return for "none", is held as none too.
struct HandleTraits {
  using Raw = HANDLE;
  static constexpr HANDLE kNone = nullptr;
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

// Kernel objects: files, pipes, processes, threads, jobs, events, tokens.
struct KernelHandleTraits : HandleTraits {
  static bool Close(HANDLE h);
};
using Handle = UniqueResource<KernelHandleTraits>;

// The searches of FindFirstFile.
struct FindHandleTraits : HandleTraits {
  static bool Close(HANDLE h);
};
using FindHandle = UniqueResource<FindHandleTraits>;

// Memory the system allocated for the caller with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const;
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// The security descriptor that an SDDL text describes.
Result<LocalPtr<void>> DescriptorFromSDDL(const std::string& sddl);

// The attributes that give what is created the owner-only list of
// OwnerOnlySDDL (folder_security.h) for the running account.
class OwnerOnlyAttributes {
 public:
  Error Build(bool folder);
  SECURITY_ATTRIBUTES* get() { return &attrs_; }

 private:
  LocalPtr<void> sd_;
  SECURITY_ATTRIBUTES attrs_{};
};

// Reads from h until n bytes are read or the file ends; path names it in
// an error.
Result<std::string> ReadAtMost(HANDLE h, size_t n, const std::string& path);

}  // namespace qm::platform::win
