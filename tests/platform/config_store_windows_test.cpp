// The access lists of the configuration folder and file on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/platform/config_store.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/testing/scratch_fs.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {
namespace {

std::string SidText(PSID sid) {
  LPSTR raw = nullptr;
  if (!::ConvertSidToStringSidA(sid, &raw)) return "?";
  win::LocalPtr<char> text(raw);
  return std::string(text.get());
}

std::string CurrentUser() {
  win::Handle token;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put());
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  ::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size);
  return SidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

struct Ace {
  std::string sid;
  ACCESS_MASK mask;
  BYTE flags;
};

// The allow entries of a descriptor's access list, and whether it is
// protected from inheritance.
std::vector<Ace> AllowEntries(PSECURITY_DESCRIPTOR sd, bool* isProtected) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD rev = 0;
  ::GetSecurityDescriptorControl(sd, &control, &rev);
  *isProtected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::vector<Ace> out;
  if (!present || dacl == nullptr) return out;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(dacl, i, &ace);
    auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (a->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    out.push_back({SidText(&a->SidStart), a->Mask, a->Header.AceFlags});
  }
  return out;
}

TEST(OwnerOnlyAccess, BuiltDescriptorGrantsOnlySystemAdministratorsAndCreator) {
  const std::string user = CurrentUser();
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    const std::string sddl = OwnerOnlySDDL(user, folder);
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr));
    win::LocalPtr<void> sd(raw);
    bool prot = false;
    std::vector<Ace> aces = AllowEntries(sd.get(), &prot);
    EXPECT_TRUE(prot) << "inherited entries of ProgramData must not apply";
    ASSERT_EQ(aces.size(), 3u) << sddl;
    EXPECT_EQ(aces[0].sid, "S-1-5-18");      // SYSTEM
    EXPECT_EQ(aces[1].sid, "S-1-5-32-544");  // Administrators
    EXPECT_EQ(aces[2].sid, user);
    for (const Ace& a : aces) {
      EXPECT_EQ(a.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
      EXPECT_EQ(a.flags, folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0);
    }
  }
}

// What the system keeps of it. Wine derives file security from Unix modes,
// so only the absence of other users is checked on what reads back.
TEST(OwnerOnlyAccess, WrittenFolderAndFileGrantNobodyElse) {
  Result<std::string> scratch = testing::NewScratchFolder();
  ASSERT_FALSE(scratch.err) << scratch.err.message();
  const std::string dir = scratch.value();
  const std::string path = dir + "\\Agent\\config.json";
  ASSERT_FALSE(agent::writeConfig(path, {"https://h", "", "", "secret"}));
  for (const std::string& p : {dir + "\\Agent", path}) {
    SCOPED_TRACE(p);
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoA(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                      nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    win::LocalPtr<void> sd(raw);
    bool prot = false;
    std::vector<Ace> aces = AllowEntries(sd.get(), &prot);
    for (const Ace& a : aces) {
      EXPECT_NE(a.sid, "S-1-1-0");       // Everyone
      EXPECT_NE(a.sid, "S-1-5-32-545");  // Users
      EXPECT_NE(a.sid, "S-1-5-11");      // Authenticated Users
    }
  }
  // What the agent made passes its own check.
  Result<agent::Config> back = agent::readConfig(path);
  EXPECT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value().DeviceToken, "secret");
  testing::RemoveScratchFolder(dir);
}

}  // namespace
}  // namespace qm::platform
