#include "internal/trust/program_trust.h"

#include <string_view>

#include "internal/platform/folder_security.h"

namespace qm::agent {

namespace {

constexpr std::string_view kCreatorOwner = "S-1-3-0";
constexpr std::string_view kOwnerRights = "S-1-3-4";

bool administrative(const std::string& sid, const std::string& account) {
  for (std::string_view s : {platform::kSystemSid, platform::kAdministratorsSid, platform::kTrustedInstallerSid}) {
    if (sid == s) return true;
  }
  return !sid.empty() && sid == account;
}

// The rights that let someone replace what the path leads to, at the file
// (depth 0), at the folder holding it (1) and at the folders above (2).
std::uint32_t replacingRights(size_t depth) {
  using namespace platform;
  std::uint32_t rights = kRightDelete | kRightWriteDac | kRightWriteOwner | kRightGenericAll | kRightGenericWrite;
  if (depth == 0) return rights | kRightWriteData | kRightAppendData;
  rights |= kRightDeleteChild;
  if (depth == 1) rights |= kRightWriteData | kRightAppendData;
  return rights;
}

}  // namespace

std::uint32_t folderReplacingRights() { return replacingRights(1); }

bool othersHold(bool noAccessList, const std::vector<platform::AccessEntry>& access, std::uint32_t rights,
                const std::string& account) {
  if (noAccessList) return true;
  for (const platform::AccessEntry& e : access) {
    if (!e.allow || administrative(e.sid, account) || e.sid == kCreatorOwner || e.sid == kOwnerRights) continue;
    if (e.mask & rights) return true;
  }
  return false;
}

bool trustedProgram(const platform::ProgramFacts& facts) {
  for (size_t depth = 0; depth < facts.chain.size(); ++depth) {
    const platform::ProgramPathFacts& f = facts.chain[depth];
    if (f.link || !administrative(f.ownerSid, facts.accountSid)) return false;
    if (othersHold(f.noAccessList, f.access, replacingRights(depth < 2 ? depth : 2), facts.accountSid)) return false;
  }
  return true;
}

}  // namespace qm::agent
