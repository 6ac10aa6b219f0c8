#include "internal/config/config_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/scratch_folder.h"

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

TEST(ConfigFolder, OnlyTheDefaultPathsOwnFoldersMadeBySomeoneElseAreMovedAside) {
  struct Case {
    const char* name;
    std::vector<platform::FolderFacts> folders;
    std::string account;
    bool mayChange;
    std::string moved;  // "" none
  };
  // clang-format off
  const Case cases[] = {
      {"Quenmora made by a standard user before installation", chain("", kUser), kSystem, true, kVendor},
      {"the same with the agent's folder inside", chain(kSystem, kUser), kSystem, true, kVendor},
      {"the same, run by an elevated administrator", chain(kAdmin, kUser), kAdmin, true, kVendor},
      {"the agent's folder made by a standard user", chain(kUser, kAdmins), kSystem, true, kAgent},
      {"both made by users: the higher one goes, with what it holds", chain(kOther, kUser), kSystem, true,
       kVendor},
      {"Quenmora a junction", linkAt(chain("", kSystem), kVendor), kSystem, true, kVendor},
      {"the agent's folder a junction", linkAt(chain(kSystem, kSystem), kAgent), kSystem, true, kAgent},
      {"everything trusted", chain(kSystem, kAdmins), kSystem, true, ""},
      {"nothing made yet", chain("", ""), kSystem, true, ""},
      {"the agent's folder open to users, owned by SYSTEM: its list is set instead",
       listAt(chain(kSystem, kSystem), kAgent, {kUsersInherited}), kSystem, true, ""},
      {"a standard user's run may not move it", chain(kSystem, kOther), kUser, false, ""},
      {"ProgramData itself of a foreign owner: not the agent's to move", chain(kSystem, kUser, kOther), kSystem,
       true, ""},
      {"a junction above ProgramData", linkAt(chain(kSystem, kUser), "C:\\ProgramData"), kSystem, true, ""},
      {"a folder an administrator chose, made by a user", folders({{"D:\\Conf", kUser}, {"D:\\", kAdmins}}),
       kSystem, true, ""},
      {"a folder below the default one", folders({{kAgent + "\\sub", kUser}, {kAgent, kSystem},
       {kVendor, kSystem}, {"C:\\ProgramData", kSystem}, {"C:\\", kInstaller}}), kSystem, true, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::ConfigFolderFacts facts{c.folders, kFile, false, c.account, c.mayChange};
    const std::string moved = folderToMoveAside(facts, kAgent);
    EXPECT_EQ(moved, c.moved);
    // What is moved is what checkConfigFolders would have refused.
    if (!moved.empty()) {
      EXPECT_NE(checkConfigFolders(facts, kAgent).message().find(moved), std::string::npos);
    }
  }
}

// The running system's folders, the default folder and the one above it,
// reported as made by another user while they hold a file of that name,
// by a run that may change access lists.
class UserMadeFolderSecurity : public platform::FolderSecurity {
 public:
  static constexpr const char* kMark = "made-by-a-user";
  Result<platform::ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    Result<platform::ConfigFolderFacts> facts = platform::SystemFolderSecurity().Read(dir, file);
    if (facts.err) return facts;
    facts.value().mayChangeAccess = true;
    facts.value().folders.clear();
    for (const std::string& path : {dir, dir.substr(0, dir.rfind('\\'))}) {
      const bool exists = !platform::Lstat(path).err;
      const bool mark = !platform::Lstat(path + "\\" + kMark).err;
      facts.value().folders.push_back(
          {path, exists, false, mark ? kOther : facts.value().accountSid, false, {{kSystem, 0x1f01ff, true}}});
    }
    return facts;
  }
  Error SetAccessList(const std::string& /*path*/, const std::string& /*sddl*/) const override { return {}; }
  Result<std::unique_ptr<platform::SecuredFile>> OpenFile(const std::string& path, platform::FileOpening how,
                                                          bool changeAccess) const override {
    return platform::SystemFolderSecurity().OpenFile(path, how, changeAccess);
  }
};

class ConfigFolderFilesTest : public ScratchFolderTest {};

TEST_F(ConfigFolderFilesTest, AUserMadeFolderOnTheDefaultPathIsMovedAsideIntactAndTheAgentsOwnMade) {
  const std::string vendor = base_ + "\\Quenmora";
  const std::string agent = vendor + "\\Agent";
  const std::string path = agent + "\\config.json";
  ASSERT_FALSE(platform::testing::MakeDirs(agent));
  ASSERT_FALSE(platform::testing::WriteFileBytes(vendor + "\\" + UserMadeFolderSecurity::kMark, "theirs"));
  ASSERT_FALSE(platform::testing::WriteFileBytes(path, "{\"api_base_url\": \"https://theirs\"}"));
  const UserMadeFolderSecurity security;

  // Chosen elsewhere, the same folder is refused and stays as it is.
  EXPECT_EQ(writeConfig(path, {"https://h", "", "", ""}, security, base_ + "\\Elsewhere").message(),
            "pasta de configuração " + vendor + " recusada: o dono não é SYSTEM, Administradores nem o usuário atual");

  // As the default folder: nothing in it is read; the agent's record is
  // written in folders of its own.
  ASSERT_FALSE(writeConfig(path, {"https://h", "", "", ""}, security, agent));
  EXPECT_EQ(readConfig(path, security, agent).value().APIBaseURL, "https://h");
  Result<std::vector<std::string>> names = platform::ReadDirNames(base_);
  ASSERT_FALSE(names.err);
  std::sort(names.value().begin(), names.value().end());
  ASSERT_EQ(names.value().size(), 2u);
  EXPECT_EQ(names.value()[0], "Quenmora");
  const std::string aside = base_ + "\\" + names.value()[1];
  EXPECT_EQ(aside.rfind(vendor + "-alheio-", 0), 0u) << aside;
  EXPECT_EQ(aside.size(), vendor.size() + 8 + 16);
  EXPECT_EQ(platform::ReadWholeFile(aside + "\\" + UserMadeFolderSecurity::kMark).value(), "theirs");
  EXPECT_EQ(platform::ReadWholeFile(aside + "\\Agent\\config.json").value(), "{\"api_base_url\": \"https://theirs\"}");
  EXPECT_EQ(platform::ReadDirNames(agent).value(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFolderFilesTest, AJunctionOnTheDefaultPathIsMovedItselfNotItsTarget) {
  const std::string target = base_ + "\\Target";
  const std::string vendor = base_ + "\\Quenmora";
  const std::string agent = vendor + "\\Agent";
  ASSERT_FALSE(platform::testing::MakeDirs(target + "\\Agent"));
  ASSERT_FALSE(platform::testing::WriteFileBytes(target + "\\Agent\\kept", "theirs"));
  // Wine makes no link from the Windows side; the package's test under
  // Wine shows one the host made.
  if (platform::testing::MakeSymlink(vendor, target)) GTEST_SKIP() << "cannot make links here";
  // Reported as a link, as the running system reports one.
  class LinkSecurity : public UserMadeFolderSecurity {
   public:
    Result<platform::ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
      Result<platform::ConfigFolderFacts> facts = UserMadeFolderSecurity::Read(dir, file);
      if (facts.err) return facts;
      for (platform::FolderFacts& f : facts.value().folders) {
        Result<platform::FileStatus> st = platform::Lstat(f.path);
        f.link = !st.err && st.value().type == platform::FileType::Link;
      }
      return facts;
    }
  };
  const LinkSecurity security;
  ASSERT_FALSE(writeConfig(agent + "\\config.json", {"https://h", "", "", ""}, security, agent));
  Result<platform::FileStatus> made = platform::Lstat(vendor);
  ASSERT_FALSE(made.err);
  EXPECT_EQ(made.value().type, platform::FileType::Directory);
  EXPECT_EQ(platform::ReadDirNames(target + "\\Agent").value(), std::vector<std::string>{"kept"});
  EXPECT_EQ(platform::ReadDirNames(agent).value(), std::vector<std::string>{"config.json"});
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
