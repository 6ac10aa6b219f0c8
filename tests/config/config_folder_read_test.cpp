// The checks of the configuration's folders and file as reading and
// writing the configuration apply them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_folder.h"
#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/config/config_file_test.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qm::agent {
namespace {

platform::FileFacts fileFacts(bool link, bool regular, std::uint32_t names, const std::string& owner) {
  platform::FileFacts f;
  f.link = link;
  f.regular = regular;
  f.linkCount = names;
  f.ownerSid = owner;
  return f;
}

// Facts as the table gives them; every call is recorded. Files open on
// the running system, with the facts the table gives.
class FakeFolderSecurity : public platform::FolderSecurity {
 public:
  Result<platform::ConfigFolderFacts> facts{platform::ConfigFolderFacts{}};
  platform::FileFacts fileFacts = agent::fileFacts(false, true, 1, "S-1-5-18");
  Error setError;
  Error setFileError;
  mutable std::vector<std::string> calls;

  Result<platform::ConfigFolderFacts> Read(const std::string& /*dir*/, const std::string& /*file*/) const override {
    calls.push_back("read");
    return facts;
  }
  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    calls.push_back("set " + path + " " + sddl);
    return setError;
  }
  Result<std::unique_ptr<platform::SecuredFile>> OpenFile(const std::string& path, platform::FileOpening how,
                                                          bool changeAccess) const override {
    calls.push_back("open " + path + (changeAccess ? " to change" : ""));
    Result<std::unique_ptr<platform::SecuredFile>> real = platform::SystemFolderSecurity().OpenFile(path, how, false);
    if (real.err) return real.err;
    return std::unique_ptr<platform::SecuredFile>(new File(*this, std::move(real.value())));
  }

 private:
  class File : public platform::SecuredFile {
   public:
    File(const FakeFolderSecurity& owner, std::unique_ptr<platform::SecuredFile> real)
        : owner_(owner), real_(std::move(real)) {}
    const platform::FileFacts& Facts() const override { return owner_.fileFacts; }
    Error SetAccessList(const std::string& sddl) override {
      owner_.calls.push_back("set the file " + sddl);
      return owner_.setFileError;
    }
    Result<std::string> ReadAtMost(size_t n) override {
      owner_.calls.push_back("read the file");
      return real_->ReadAtMost(n);
    }
    Result<bool> TryLock() override { return real_->TryLock(); }

   private:
    const FakeFolderSecurity& owner_;
    std::unique_ptr<platform::SecuredFile> real_;
  };
};

TEST_F(ConfigFileTest, FoldersAndFileCheckedAndProtectedBeforeTheFileIsRead) {
  const std::string p = Path("config.json");
  ASSERT_FALSE(writeConfig(p, {"https://h", "", "", "tok"}));
  const std::string account = "S-1-5-21-7-8-9-500";
  // What ProgramData hands down: every local user may read.
  const platform::AccessEntry usersRead{"S-1-5-32-545", 0x1200a9, true};
  const std::string elsewhere = "C:\\ProgramData\\Quenmora\\Agent";
  const auto folders = [&](const std::string& owner, bool link) {
    return std::vector<platform::FolderFacts>{{dir_, true, link, owner, false, {usersRead}},
                                              {"C:\\", true, false, "S-1-5-18"}};
  };
  const std::string refused = "pasta de configuração " + dir_ + " recusada: ";
  const std::string foreign = "o dono não é SYSTEM, Administradores nem o usuário atual";
  const std::string folderList = platform::OwnerOnlySDDL(account, true);
  const std::string fileList = platform::OwnerOnlySDDL(account, false);
  const platform::ConfigFolderFacts elevated{folders(account, false), p, true, account, true};
  platform::FileFacts ownFile = fileFacts(false, true, 1, account);
  ownFile.access = {usersRead};
  platform::FileFacts closedFile = ownFile;
  closedFile.access = {{"S-1-5-18", 0x1f01ff, true}, {account, 0x1f01ff, true}};
  struct Case {
    const char* name;
    Result<platform::ConfigFolderFacts> facts;
    std::string agentFolder;
    platform::FileFacts file;
    Error setError;
    Error setFileError;
    std::string err;
    std::vector<std::string> calls;
  };
  // clang-format off
  const Case cases[] = {
      {"elevated administrator, the default folder: folder and file protected, then read", elevated, dir_, ownFile,
       {}, {}, "",
       {"read", "set " + dir_ + " " + folderList, "open " + p, "set the file " + fileList,
        "read the file"}},
      {"elevated administrator, another folder: it keeps its list, the file gets its own", elevated, elsewhere,
       ownFile, {}, {}, "", {"read", "open " + p, "set the file " + fileList, "read the file"}},
      {"a file whose list already lets nobody else in: read as it stands, nothing to write", elevated, elsewhere,
       closedFile, {}, {}, "", {"read", "open " + p, "read the file"}},
      {"standard user: read as it stands", platform::ConfigFolderFacts{folders(account, false), p, true, account, false},
       dir_, ownFile, {}, {}, "", {"read", "open " + p, "read the file"}},
      {"a chosen folder of a foreign owner: refused before anything is changed or read",
       platform::ConfigFolderFacts{folders("S-1-5-21-7-8-9-1001", false), p, true, account, true}, elsewhere, ownFile,
       {}, {}, refused + foreign, {"read"}},
      {"a chosen folder a link: refused", platform::ConfigFolderFacts{folders(account, true), p, true, account, true},
       elsewhere, ownFile, {}, {}, refused + "é um link ou junção", {"read"}},
      {"the default folder of a foreign owner, standard user: refused",
       platform::ConfigFolderFacts{folders("S-1-5-21-7-8-9-1001", false), p, true, account, false}, dir_, ownFile,
       {}, {}, refused + foreign, {"read"}},
      {"the file made by a standard user: refused before its list is set or it is read", elevated, elsewhere,
       fileFacts(false, true, 1, "S-1-5-21-7-8-9-1001"), {}, {},
       "arquivo de configuração " + p + " recusado: " + foreign, {"read", "open " + p}},
      {"the file a hard link: refused", elevated, elsewhere, fileFacts(false, true, 2, account), {}, {},
       "arquivo de configuração " + p + " recusado: tem outros nomes (link físico)",
       {"read", "open " + p}},
      {"the folder's list cannot be set: wrapped, no read", elevated, dir_, ownFile,
       Error::New("SetSecurityInfo x: Access is denied."), {},
       "abrir configuração " + p + ": SetSecurityInfo x: Access is denied.",
       {"read", "set " + dir_ + " " + folderList}},
      {"the file's list cannot be set: wrapped, no read", elevated, elsewhere, ownFile, {},
       Error::New("SetSecurityInfo y: Access is denied."),
       "abrir configuração " + p + ": SetSecurityInfo y: Access is denied.",
       {"read", "open " + p, "set the file " + fileList}},
      {"a folder that cannot be examined reads like a file that cannot be opened",
       Error::New("open C:\\ProgramData\\Quenmora: Access is denied."), dir_, ownFile, {}, {},
       "abrir configuração " + p + ": open C:\\ProgramData\\Quenmora: Access is denied.", {"read"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFolderSecurity fake;
    fake.facts = c.facts;
    fake.fileFacts = c.file;
    fake.setError = c.setError;
    fake.setFileError = c.setFileError;
    Result<Config> r = readConfig(p, fake, c.agentFolder);
    EXPECT_EQ(r.err.message(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.value().DeviceToken, "tok");
    } else {
      EXPECT_FALSE(r.hasValue());  // on error there is no record
    }
    EXPECT_EQ(fake.calls, c.calls);
  }

  // Writing checks the same folders, changes no list but the folder's when
  // it is the default one (what it creates has its own), and leaves a
  // refused folder as it was.
  FakeFolderSecurity refusing;
  refusing.facts = platform::ConfigFolderFacts{folders(account, true), p, true, account, true};
  EXPECT_EQ(writeConfig(p, {"https://other", "", "", ""}, refusing, elsewhere).message(),
            refused + "é um link ou junção");
  EXPECT_EQ(refusing.calls, std::vector<std::string>{"read"});
  EXPECT_EQ(Slurp(p), "{\n  \"api_base_url\": \"https://h\",\n  \"device_token\": \"tok\"\n}\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"config.json"});
  for (const std::string& agentFolder : {dir_, elsewhere}) {
    SCOPED_TRACE(agentFolder);
    FakeFolderSecurity writing;
    writing.facts = elevated;
    ASSERT_FALSE(writeConfig(p, {"https://h", "", "", "tok"}, writing, agentFolder));
    std::vector<std::string> want{"read"};
    if (agentFolder == dir_) want.push_back("set " + dir_ + " " + folderList);
    EXPECT_EQ(writing.calls, want);
  }
}

TEST_F(ConfigFileTest, TheFileItselfIsRefusedUnlessItIsTheAgentsOwn) {
  const std::string p = Path("config.json");
  const std::string doc = R"({"api_base_url":"https://h","device_token":"tok"})";
  const auto refused = [&](const std::string& why) { return "arquivo de configuração " + p + " recusado: " + why; };
  ASSERT_FALSE(writeConfig(Path("keep/x.json"), {"https://h", "", "", ""}));  // the folder
  // A second name of another file: setting its list would reach that file.
  Put(Path("other.json"), doc);
  ASSERT_FALSE(platform::testing::MakeHardLink(p, Path("other.json")));
  EXPECT_EQ(readConfig(p).err.message(), refused("tem outros nomes (link físico)"));
  ASSERT_FALSE(platform::RemoveFile(Path("other.json")));
  Result<Config> alone = readConfig(p);  // one name again
  ASSERT_FALSE(alone.err) << alone.err.message();
  EXPECT_EQ(alone.value().DeviceToken, "tok");
#ifndef _WIN32
  // Wine shows a host's link to a file as a plain file; the host itself
  // shows the rest.
  ASSERT_FALSE(platform::RemoveFile(p));
  ASSERT_EQ(::symlink(Path("keep/x.json").c_str(), p.c_str()), 0);
  EXPECT_EQ(readConfig(p).err.message(), refused("é um link ou junção"));
  ASSERT_FALSE(platform::RemoveFile(p));
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(readConfig(p).err.message(), refused("não é um arquivo comum"));
  ASSERT_FALSE(platform::RemoveFile(p));
  Put(p, doc);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);  // made by another user beforehand
    EXPECT_EQ(readConfig(p).err.message(), refused("o dono não é SYSTEM, Administradores nem o usuário atual"));
  }
#endif
}

}  // namespace
}  // namespace qm::agent
