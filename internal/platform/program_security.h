// Who could have put or changed a program the agent is about to run: the
// owners, links and access lists of the file and of every folder above it,
// up to its volume's root.
//
// The agent runs as SYSTEM. A program taken from a place that an ordinary
// user may write to, or that such a user owns, would run their code with
// the agent's rights. The facts are read here; what to make of them is
// decided by portable code, so that the decision can be tested on any host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace qm::platform {

// Rights in an access entry, as Windows numbers them.
inline constexpr std::uint32_t kRightWriteData = 0x0002;       // a file: write; a folder: add a file
inline constexpr std::uint32_t kRightAppendData = 0x0004;      // a file: append; a folder: add a subfolder
inline constexpr std::uint32_t kRightDeleteChild = 0x0040;     // a folder: delete or rename what it holds
inline constexpr std::uint32_t kRightDelete = 0x00010000;      // delete or rename the entry itself
inline constexpr std::uint32_t kRightWriteDac = 0x00040000;    // change the access list
inline constexpr std::uint32_t kRightWriteOwner = 0x00080000;  // take ownership
inline constexpr std::uint32_t kRightGenericAll = 0x10000000;
inline constexpr std::uint32_t kRightGenericWrite = 0x40000000;

// An entry of an access list that applies to the entry itself (entries
// that only pass on to what a folder holds are left out).
struct AccessEntry {
  std::string sid;  // whom it names, as an SID text
  std::uint32_t mask = 0;
  bool allow = true;  // false: the rights are denied
};

// The file, or one folder above it.
struct ProgramPathFacts {
  std::string path;           // full path
  bool link = false;          // a reparse point: symbolic link, junction or mount point
  std::string ownerSid;       // the owner, as an SID text
  bool noAccessList = false;  // no access list at all: everyone may do anything
  std::vector<AccessEntry> access;
};

struct ProgramFacts {
  // The program's file first, then each folder above it; the volume's
  // root last. Empty where the system has no owners of this kind.
  std::vector<ProgramPathFacts> chain;
  std::string accountSid;  // the account running the agent
};

class ProgramSecurity {
 public:
  virtual ~ProgramSecurity() = default;
  // The facts about the program file at path (a full path), read without
  // following a link at any element. Anything that cannot be read is an
  // error.
  virtual Result<ProgramFacts> Read(const std::string& path) const = 0;
};

// The running system. The development host has no owners or access lists
// of this kind: it reports an empty chain.
const ProgramSecurity& SystemProgramSecurity();

}  // namespace qm::platform
