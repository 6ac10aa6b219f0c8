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

// What ProgramData hands down: users may read and add files and folders.
const platform::AccessEntry kUsersInherited{"S-1-5-32-545", 0x1200a9 | 0x6, true};
const std::vector<platform::AccessEntry> kInherited{
    {kSystem, 0x1f01ff, true}, {kAdmins, 0x1f01ff, true}, kUsersInherited};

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
  for (const auto& [path, owner] : rows) out.push_back({path, !owner.empty(), false, owner, false, kInherited});
  return out;
}

// The same folders with path's list replaced.
std::vector<platform::FolderFacts> listAt(std::vector<platform::FolderFacts> folders, const std::string& path,
                                          std::vector<platform::AccessEntry> access, bool none = false) {
  for (auto& f : folders) {
    if (f.path == path) {
      f.access = access;
      f.noAccessList = none;
    }
  }
  return folders;
}

std::vector<platform::FolderFacts> linkAt(std::vector<platform::FolderFacts> folders, const std::string& path) {
  for (auto& f : folders) {
    if (f.path == path) f.link = true;
  }
  return folders;
}

// Facts of folders, each present, not a link, owned as given (empty:
// missing), the configuration's own first.
std::vector<platform::FolderFacts> folders(std::initializer_list<std::pair<std::string, std::string>> rows) {
  std::vector<platform::FolderFacts> out;
  for (const auto& [path, owner] : rows) out.push_back({path, !owner.empty(), false, owner});
  return out;
}

TEST(ConfigFolder, DecisionAndAppliedListByFolderState) {
  const auto link = [](const std::string& folder) {
    return "pasta de configuração " + folder + " recusada: é um link ou junção";
  };
  const auto owner = [](const std::string& folder) {
    return "pasta de configuração " + folder + " recusada: o dono não é SYSTEM, Administradores nem o usuário atual";
  };
  const auto open = [](const std::string& folder) {
    return "pasta de configuração " + folder + " recusada: outros usuários podem criar ou apagar arquivos nela";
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
    std::string err;         // "" passes
    std::string folderList;  // the list set on the folder ("" none)
    std::string fileList;    // the list set on config.json ("" none)
  };
  // clang-format off
  const Case cases[] = {
      {"administrator pre-created folder and file, run as SYSTEM: protected before reading",
       chain(kAdmins, kAdmins), true, kSystem, true, "", folderSystem, fileSystem},
      {"the same, run by an elevated administrator: the list names that account",
       chain(kAdmin, kAdmins), true, kAdmin, true, "", folderAdmin, fileAdmin},
      {"standard user: folders trusted, lists left as they are", chain(kAdmins, kAdmins), true, kUser, false, "",
       "", ""},
      {"standard user owning its own folders", chain(kUser, kUser, kUser), true, kUser, false, "", "", ""},
      {"default folder without the file yet", chain(kSystem, kSystem), false, kSystem, true, "", folderSystem,
       fileSystem},
      {"folder missing: nothing to protect but the file to come", chain("", kSystem), false, kSystem, true, "", "",
       fileSystem},
      {"nothing exists below the root", chain("", "", ""), false, kSystem, true, "", "", fileSystem},
      {"parent pre-created by a standard user", chain(kAdmins, kUser), true, kSystem, true, owner(kVendor), "", ""},
      {"parent pre-created by a standard user, folder not made yet", chain("", kUser), false, kSystem, true,
       owner(kVendor), "", ""},
      {"parent owned by another user, run by that user's neighbour", chain(kUser, kOther), true, kUser, false,
       owner(kVendor), "", ""},
      {"configuration folder owned by a standard user", chain(kUser, kSystem), true, kAdmin, true,
       owner(kAgent), "", ""},
      {"ProgramData with a foreign owner", chain(kSystem, kSystem, kOther), true, kSystem, true,
       owner("C:\\ProgramData"), "", ""},
      {"junction above the folder", linkAt(chain(kSystem, kSystem), kVendor), true, kSystem, true,
       link(kVendor), "", ""},
      {"the folder itself a junction", linkAt(chain(kSystem, kSystem), kAgent), true, kSystem, true,
       link(kAgent), "", ""},
      {"a junction above and a foreign folder below: the higher one is named",
       linkAt(chain(kOther, kSystem), kVendor), true, kSystem, true, link(kVendor), "", ""},
      {"the volume root a link", linkAt(chain(kSystem, kSystem), "C:\\"), true, kSystem, true,
       link("C:\\"), "", ""},
      // Only what is the agent's own gets its list: the default folder
      // (above), a folder the run makes (at its creation), and config.json.
      {"the default folder named in other letter case", listAt(folders({{"c:\\programdata\\QUENMORA\\agent",
       kAdmins}, {"c:\\programdata\\QUENMORA", kAdmins}, {"c:\\programdata", kSystem}, {"c:\\", kInstaller}}),
       "c:\\programdata\\QUENMORA\\agent", kInherited), true,
       kSystem, true, "", folderSystem, fileSystem},
      {"a folder the run creates: nothing to set, its list comes with its creation", folders({
       {"D:\\Agent\\Conf", ""}, {"D:\\Agent", ""}, {"D:\\", kAdmins}}), false, kSystem, true, "", "", fileSystem},
      {"C:\\ProgramData itself", folders({{"C:\\ProgramData", kSystem}, {"C:\\", kInstaller}}), true, kSystem,
       true, "", "", fileSystem},
      {"a drive root", folders({{"D:\\", kAdmins}}), true, kSystem, true, "", "", fileSystem},
      {"C:\\Users\\Public", folders({{"C:\\Users\\Public", kSystem}, {"C:\\Users", kSystem},
       {"C:\\", kInstaller}}), true, kAdmin, true, "", "", fileAdmin},
      {"an administrator's own folder holding other files", folders({{"C:\\Tools", kAdmin},
       {"C:\\", kInstaller}}), true, kAdmin, true, "", "", fileAdmin},
      {"the default folder already closed: its list is left as it is",
       listAt(chain(kSystem, kSystem), kAgent, {{kSystem, 0x1f01ff, true}, {kAdmins, 0x1f01ff, true}}), true,
       kSystem, true, "", "", fileSystem},
      {"the default folder open to users only through an entry that denies: left as it is",
       listAt(chain(kSystem, kSystem), kAgent, {{kUser, 0x1f01ff, false}}), true, kSystem, true, "", "", fileSystem},
      // A folder an administrator chose stays theirs: the agent closes none,
      // and refuses one that anyone else may fill or empty.
      {"a chosen folder where users may add files", listAt(folders({{"D:\\Conf", kAdmins}, {"D:\\", kAdmins}}),
       "D:\\Conf", {kUsersInherited}), true, kSystem, true, open("D:\\Conf"), "", ""},
      {"a chosen folder where users may delete what it holds", listAt(folders({{"D:\\Conf", kAdmins},
       {"D:\\", kAdmins}}), "D:\\Conf", {{kOther, 0x40, true}}), true, kSystem, true, open("D:\\Conf"), "", ""},
      {"a chosen folder without any list", listAt(folders({{"D:\\Conf", kAdmins}, {"D:\\", kAdmins}}),
       "D:\\Conf", {}, true), true, kSystem, true, open("D:\\Conf"), "", ""},
      {"a chosen folder users may only read", listAt(folders({{"D:\\Conf", kAdmins}, {"D:\\", kAdmins}}),
       "D:\\Conf", {{"S-1-5-32-545", 0x1200a9, true}, {kAdmin, 0x1f01ff, true}}), true, kAdmin, true, "", "",
       fileAdmin},
      {"a chosen folder users may fill, run by a standard user: refused the same",
       listAt(folders({{"D:\\Conf", kAdmins}, {"D:\\", kAdmins}}), "D:\\Conf", {kUsersInherited}), true, kUser,
       false, open("D:\\Conf"), "", ""},
      {"a folder below the default one is not the default one", folders({{kAgent + "\\sub", kSystem},
       {kAgent, kSystem}, {kVendor, kSystem}, {"C:\\ProgramData", kSystem}, {"C:\\", kInstaller}}), true,
       kSystem, true, "", "", fileSystem},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConfigFolderFacts facts{c.folders, kFile, c.fileExists, c.account, c.mayChange};
    Error e = checkConfigFolders(facts, kAgent);
    if (c.err.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else {
      EXPECT_EQ(e.message(), c.err);
      continue;  // a refused run applies nothing
    }
    const accessPlan plan = configAccessPlan(facts, kAgent);
    EXPECT_EQ(plan.folder, c.folderList);
    EXPECT_EQ(plan.file, c.fileList);
  }
}

TEST(ConfigFolder, FileRefusedUnlessARegularFileOfOneNameAndATrustedOwner) {
  const std::string path = "C:\\Conf\\config.json";
  const auto refused = [&](const std::string& why) { return "arquivo de configuração " + path + " recusado: " + why; };
  const std::string foreign = refused("o dono não é SYSTEM, Administradores nem o usuário atual");
  struct Case {
    const char* name;
    bool link;
    bool regular;
    std::uint32_t names;
    std::string owner;
    std::string account;
    std::string err;  // "" passes
  };
  // clang-format off
  const Case cases[] = {
      {"owned by SYSTEM", false, true, 1, kSystem, kAdmin, ""},
      {"owned by Administrators", false, true, 1, kAdmins, kSystem, ""},
      {"owned by the running account", false, true, 1, kUser, kUser, ""},
      {"a link", true, false, 0, "", kSystem, refused("é um link ou junção")},
      {"a link, whatever its target", true, true, 1, kSystem, kSystem, refused("é um link ou junção")},
      {"a folder or a device", false, false, 1, kSystem, kSystem, refused("não é um arquivo comum")},
      {"a hard link to another file", false, true, 2, kSystem, kSystem, refused("tem outros nomes (link físico)")},
      {"created by a user before deployment", false, true, 1, kUser, kSystem, foreign},
      {"TrustedInstaller is no owner of a configuration", false, true, 1, kInstaller, kSystem, foreign},
      {"no owner read", false, true, 1, "", "", foreign},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileFacts file;
    file.link = c.link;
    file.regular = c.regular;
    file.linkCount = c.names;
    file.ownerSid = c.owner;
    EXPECT_EQ(checkConfigFile(file, path, c.account).message(), c.err);
  }
}

}  // namespace
}  // namespace qm::agent
