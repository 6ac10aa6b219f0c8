// Which osqueryi.exe the agent may run, decided from the facts of the file
// and the folders above it, as the platform would report them.
#include "internal/trust/program_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::agent {
namespace {

using platform::AccessEntry;
using platform::ProgramFacts;
using platform::ProgramPathFacts;

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticated = "S-1-5-11";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kInteractive = "S-1-5-4";
constexpr const char* kSomeUser = "S-1-5-21-1-2-3-1001";
constexpr const char* kCreatorOwner = "S-1-3-0";

constexpr std::uint32_t kRead = 0x001200a9;    // read and execute
constexpr std::uint32_t kModify = 0x001301bf;  // what Authenticated Users get below C:\ by default
constexpr std::uint32_t kAddFile = 0x0002, kAddFolder = 0x0004, kDeleteChild = 0x0040;
constexpr std::uint32_t kDelete = 0x00010000, kWriteDac = 0x00040000, kWriteOwner = 0x00080000;
constexpr std::uint32_t kGenericAll = 0x10000000, kGenericWrite = 0x40000000;

// The usual administrators' list, with users reading.
std::vector<AccessEntry> Protected() {
  return {{kSystem, 0x001f01ff, true}, {kAdmins, 0x001f01ff, true}, {kUsers, kRead, true}};
}

// C:\Program Files\osquery\osqueryi.exe on a usual installation: the
// program folders are TrustedInstaller's or the administrators', and the
// volume's root lets authenticated users add folders (the subfolders'
// Modify passes on only to what users create).
ProgramFacts Usual() {
  ProgramFacts f;
  f.accountSid = kSystem;
  f.chain = {
      {"C:\\Program Files\\osquery\\osqueryi.exe", false, kAdmins, false, Protected()},
      {"C:\\Program Files\\osquery", false, kAdmins, false, Protected()},
      {"C:\\Program Files", false, kInstaller, false, Protected()},
      {"C:\\", false, kInstaller, false, Protected()},
  };
  f.chain[3].access.push_back({kAuthenticated, kAddFolder, true});
  return f;
}

TEST(TrustedProgram, Table) {
  struct Case {
    const char* name;
    size_t element;  // which element the change applies to (0: the file)
    void (*change)(ProgramPathFacts&);
    bool trusted;
  } cases[] = {
      {"usual installation", 0, [](ProgramPathFacts&) {}, true},
      {"file owned by SYSTEM", 0, [](ProgramPathFacts& f) { f.ownerSid = kSystem; }, true},
      {"file owned by a user", 0, [](ProgramPathFacts& f) { f.ownerSid = kSomeUser; }, false},
      {"folder owned by a user", 1, [](ProgramPathFacts& f) { f.ownerSid = kSomeUser; }, false},
      {"folder above owned by a user", 2, [](ProgramPathFacts& f) { f.ownerSid = kSomeUser; }, false},
      {"no owner read", 2, [](ProgramPathFacts& f) { f.ownerSid = ""; }, false},
      {"file is a link", 0, [](ProgramPathFacts& f) { f.link = true; }, false},
      {"folder is a junction", 1, [](ProgramPathFacts& f) { f.link = true; }, false},
      {"root is a link", 3, [](ProgramPathFacts& f) { f.link = true; }, false},
      {"file without access list", 0, [](ProgramPathFacts& f) { f.noAccessList = true; }, false},
      {"root without access list", 3, [](ProgramPathFacts& f) { f.noAccessList = true; }, false},
      // The file: any way to change its bytes, or to remove it.
      {"users may write the file", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, 0x0002, true});
       },
       false},
      {"everyone may append", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kEveryone, 0x0004, true});
       },
       false},
      {"users may delete the file", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kDelete, true});
       },
       false},
      {"a user may change its list", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kSomeUser, kWriteDac, true});
       },
       false},
      {"interactive may take it", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kInteractive, kWriteOwner, true});
       },
       false},
      {"generic write", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kGenericWrite, true});
       },
       false},
      {"generic all", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kGenericAll, true});
       },
       false},
      {"denied write", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, 0x0002, false});
       },
       true},
      {"the account running the agent may write", 0,
       [](ProgramPathFacts& f) {
         f.access.push_back({kSystem, 0x0002, true});
       },
       true},
      // The folder holding it: adding a file (a DLL beside the program) or
      // a folder, replacing what it holds.
      {"users may add files to its folder", 1,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kAddFile, true});
       },
       false},
      {"users may add folders to its folder", 1,
       [](ProgramPathFacts& f) {
         f.access.push_back({kAuthenticated, kAddFolder, true});
       },
       false},
      {"users may delete in its folder", 1,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kDeleteChild, true});
       },
       false},
      {"inherited Modify below C:\\ (C:\\qmapp)", 1,
       [](ProgramPathFacts& f) {
         f.access.push_back({kAuthenticated, kModify, true});
       },
       false},
      {"creator owner on its folder", 1,
       [](ProgramPathFacts& f) {
         f.access.push_back({kCreatorOwner, kGenericAll, true});
       },
       true},
      // The folders above: replacing or renaming what is on the way.
      {"users may delete in a folder above", 2,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kDeleteChild, true});
       },
       false},
      {"users may rename a folder above", 2,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kDelete, true});
       },
       false},
      {"users may change a folder above's list", 3,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kWriteDac, true});
       },
       false},
      {"users may add files higher up", 2,
       [](ProgramPathFacts& f) {
         f.access.push_back({kUsers, kAddFile | kAddFolder, true});
       },
       true},
  };
  for (const Case& c : cases) {
    ProgramFacts f = Usual();
    c.change(f.chain[c.element]);
    EXPECT_EQ(trustedProgram(f), c.trusted) << c.name;
  }
}

TEST(TrustedProgram, TheRunningAccountAndEmptyFacts) {
  // An administrator running the agent: their own folders are theirs.
  ProgramFacts f = Usual();
  f.accountSid = kSomeUser;
  f.chain[1].ownerSid = kSomeUser;
  f.chain[1].access.push_back({kSomeUser, 0x001f01ff, true});
  EXPECT_TRUE(trustedProgram(f));
  // The same folder when SYSTEM runs it.
  f.accountSid = kSystem;
  EXPECT_FALSE(trustedProgram(f));
  // A system with no owners of this kind reports nothing to refuse.
  EXPECT_TRUE(trustedProgram(ProgramFacts{}));
}

}  // namespace
}  // namespace qm::agent
