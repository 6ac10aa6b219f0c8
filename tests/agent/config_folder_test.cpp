#include "internal/agent/config_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::agent {
namespace {

const std::string kSystem = "S-1-5-18";
const std::string kAdmins = "S-1-5-32-544";
const std::string kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::string kAdmin = "S-1-5-21-7-8-9-500";  // an administrator, elevated
const std::string kUser = "S-1-5-21-7-8-9-1001";  // a standard user
const std::string kOther = "S-1-5-21-7-8-9-1002";

const std::string kAgent = "C:\\ProgramData\\Quenmora\\Agent";
const std::string kVendor = "C:\\ProgramData\\Quenmora";
const std::string kFile = kAgent + "\\config.json";

// The default location's chain; each folder present, not a link, owned as
// given (empty: missing).
std::vector<platform::FolderFacts> chain(const std::string& agent, const std::string& vendor,
                                         const std::string& data = kSystem, const std::string& root = kInstaller) {
  const std::pair<std::string, std::string> rows[] = {
      {kAgent, agent}, {kVendor, vendor}, {"C:\\ProgramData", data}, {"C:\\", root}};
  std::vector<platform::FolderFacts> out;
  for (const auto& [path, owner] : rows) out.push_back({path, !owner.empty(), false, owner});
  return out;
}

std::vector<platform::FolderFacts> linkAt(std::vector<platform::FolderFacts> folders, const std::string& path) {
  for (auto& f : folders) {
    if (f.path == path) f.link = true;
  }
  return folders;
}

TEST(ConfigFolder, DecisionAndAppliedListByFolderState) {
  const auto link = [](const std::string& folder) {
    return "pasta de configuração " + folder + " recusada: é um link ou junção";
  };
  const auto owner = [](const std::string& folder) {
    return "pasta de configuração " + folder + " recusada: o dono não é SYSTEM, Administradores nem o usuário atual";
  };
  const std::string folderAdmin = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kAdmin + ")";
  const std::string fileAdmin = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + kAdmin + ")";
  const std::string folderSystem = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::string fileSystem = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
  struct Case {
    const char* name;
    std::vector<platform::FolderFacts> folders;
    bool fileExists;
    std::string account;
    bool mayChange;
    std::string err;  // "" passes
    std::vector<accessChange> applied;
  };
  // clang-format off
  const Case cases[] = {
      {"administrator pre-created folder and file, run as SYSTEM: protected before reading",
       chain(kAdmins, kAdmins), true, kSystem, true, "", {{kAgent, folderSystem}, {kFile, fileSystem}}},
      {"the same, run by an elevated administrator: the list names that account",
       chain(kAdmin, kAdmins), true, kAdmin, true, "", {{kAgent, folderAdmin}, {kFile, fileAdmin}}},
      {"standard user: folders trusted, lists left as they are", chain(kAdmins, kAdmins), true, kUser, false, "", {}},
      {"standard user owning its own folders", chain(kUser, kUser, kUser), true, kUser, false, "", {}},
      {"folder without the file yet: the folder alone", chain(kSystem, kSystem), false, kSystem, true, "",
       {{kAgent, folderSystem}}},
      {"folder missing: nothing to protect", chain("", kSystem), false, kSystem, true, "", {}},
      {"nothing exists below the root", chain("", "", ""), false, kSystem, true, "", {}},
      {"parent pre-created by a standard user", chain(kAdmins, kUser), true, kSystem, true, owner(kVendor), {}},
      {"parent pre-created by a standard user, folder not made yet", chain("", kUser), false, kSystem, true,
       owner(kVendor), {}},
      {"parent owned by another user, run by that user's neighbour", chain(kUser, kOther), true, kUser, false,
       owner(kVendor), {}},
      {"configuration folder owned by a standard user", chain(kUser, kSystem), true, kAdmin, true,
       owner(kAgent), {}},
      {"ProgramData with a foreign owner", chain(kSystem, kSystem, kOther), true, kSystem, true,
       owner("C:\\ProgramData"), {}},
      {"junction above the folder", linkAt(chain(kSystem, kSystem), kVendor), true, kSystem, true,
       link(kVendor), {}},
      {"the folder itself a junction", linkAt(chain(kSystem, kSystem), kAgent), true, kSystem, true,
       link(kAgent), {}},
      {"a junction above and a foreign folder below: the higher one is named",
       linkAt(chain(kOther, kSystem), kVendor), true, kSystem, true, link(kVendor), {}},
      {"the volume root a link", linkAt(chain(kSystem, kSystem), "C:\\"), true, kSystem, true,
       link("C:\\"), {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConfigFolderFacts facts{c.folders, kFile, c.fileExists, c.account, c.mayChange};
    Error e = checkConfigFolders(facts);
    if (c.err.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else {
      EXPECT_EQ(e.message(), c.err);
      continue;  // a refused run applies nothing
    }
    std::vector<accessChange> got = configAccessChanges(facts);
    ASSERT_EQ(got.size(), c.applied.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.applied[i].path);
      EXPECT_EQ(got[i].sddl, c.applied[i].sddl);
    }
  }
}

}  // namespace
}  // namespace qm::agent
