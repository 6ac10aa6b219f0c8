#include "internal/agent/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/platform.h"
#include "internal/platform/testing/scratch_fs.h"

#ifdef _WIN32
#include <stdlib.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qm::agent {
namespace {

// A scratch folder of its own for each test, as a path the agent reads.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // On drive C: (the prefix's own under Wine, where no folder above is a
    // link), since every folder up to the root must pass the check.
    Result<std::string> scratch = platform::testing::NewScratchFolder();
    ASSERT_FALSE(scratch.err) << scratch.err.message();
    dir_ = scratch.value();
#else
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(::testing::TempDir()) + "cfgtest_" + info->name() + "_" + std::to_string(::getpid());
#endif
    std::string d = dir_;
    Remove(d);
  }
  void TearDown() override { Remove(dir_); }

  static void Remove(const std::string& d) {
#ifdef _WIN32
    std::system(("rmdir /s /q \"" + d + "\" >nul 2>&1").c_str());
#else
    std::system(("rm -rf '" + d + "'").c_str());
#endif
  }
  std::string Path(const std::string& name) const {
#ifdef _WIN32
    return dir_ + "\\" + name;
#else
    return dir_ + "/" + name;
#endif
  }
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
  }
  std::vector<std::string> Names() const {
    Result<std::vector<std::string>> n = platform::ReadDirNames(dir_);
    EXPECT_FALSE(n.err) << n.err.message();
    return n.value();
  }

  std::string dir_;
};

TEST(ParseConfig, NormalisesAndRefuses) {
  struct Case {
    const char* doc;
    const char* err;  // empty: success
    Config want;
  };
  // clang-format off
  const Case cases[] = {
      {R"({"api_base_url":" https://h/api/// ","enrollment_token":"\t e \n","device_id":" ","device_token":" t "})",
       "", {"https://h/api", "e", " ", "t"}},
      {R"({"API_BASE_URL":"https://h","Device_Id":"x","other":[1,{"a":2}]})", "", {"https://h", "", "x", ""}},
      {R"({"api_base_url":"https://h/ /"})", "", {"https://h/ ", "", "", ""}},
      {R"({"api_base_url":"https://a","api_base_url":"https://b","device_token":null})", "", {"https://b", "", "", ""}},
      {R"({"api_base_url":" /// \u00a0"})", "api_base_url não configurada", {}},
      {R"({"api_base_url":" // /"})", "", {"// ", "", "", ""}},  // the uncovered space stays
      {"null", "api_base_url não configurada", {}},
      {"{}", "api_base_url não configurada", {}},
      {R"({"api_base_url":"https://h","device_id":5})", "*", {}},
      {R"({"api_base_url":"https://h","enrollment_token":true})", "*", {}},
      {"", "*", {}},
      {"\xEF\xBB\xBF{\"api_base_url\":\"https://h\"}", "*", {}},
      {R"({"api_base_url":"https://h"} x)", "*", {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Result<Config> r = parseConfig(c.doc);
    if (std::string(c.err).empty()) {
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.value().APIBaseURL, c.want.APIBaseURL);
      EXPECT_EQ(r.value().EnrollmentToken, c.want.EnrollmentToken);
      EXPECT_EQ(r.value().DeviceID, c.want.DeviceID);
      EXPECT_EQ(r.value().DeviceToken, c.want.DeviceToken);
    } else {
      ASSERT_TRUE(r.err);
      if (std::string(c.err) != "*") {
        EXPECT_EQ(r.err.message(), c.err);
      }
      EXPECT_FALSE(r.hasValue());
    }
  }
}

TEST_F(ConfigFileTest, ReadLimitsAndMissingFile) {
  ASSERT_FALSE(writeConfig(Path("config.json"), {"https://h", "", "", ""}));
  const std::string head = R"({"api_base_url":"https://h"})";
  Put(Path("exact.json"), head + std::string(65536 - head.size(), ' '));
  Result<Config> ok = readConfig(Path("exact.json"));
  EXPECT_FALSE(ok.err) << ok.err.message();
  Put(Path("big.json"), head + std::string(65537 - head.size(), ' '));
  EXPECT_EQ(readConfig(Path("big.json")).err.message(), "configuração grande demais");

  Result<Config> missing = readConfig(Path("none.json"));
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message().rfind("abrir configuração " + Path("none.json") + ": ", 0), 0u)
      << missing.err.message();
  EXPECT_TRUE(missing.err.cause());
#ifndef _WIN32
  // A file that opens but cannot be read (offset 0 of the process's own
  // memory is unmapped): the read's own error, unwrapped.
  EXPECT_EQ(readConfig("/proc/self/mem").err.message(), "read /proc/self/mem: Input/output error");
#endif
}

TEST_F(ConfigFileTest, NothingIsWrittenThatReadingWouldRefuse) {
  const std::string p = Path("config.json");
  ASSERT_FALSE(writeConfig(p, {"https://h", "", "", "old"}));
  const std::string before = Slurp(p);
  // The file's text around a token: the token may fill the rest of 64 KiB,
  // and not one byte more. "<" takes six bytes once escaped.
  const size_t around =
      encodeConfig({"https://h", "", "d", ""}).size() + std::string(",\n  \"device_token\": \"\"").size();
  const std::string fits(65536 - around, 't');
  struct Case {
    const char* name;
    Config cfg;
    std::string err;
  };
  const Case cases[] = {
      {"exactly 64 KiB", {"https://h", "", "d", fits}, ""},
      {"one byte more", {"https://h", "", "d", fits + "t"}, "configuração grande demais"},
      {"escaping makes it one byte more", {"https://h", "", "d", fits.substr(5) + "<"}, "configuração grande demais"},
      {"no base URL", {" / ", "", "d", "t"}, "api_base_url não configurada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkStorable(c.cfg).message(), c.err);
    EXPECT_EQ(writeConfig(p, c.cfg).message(), c.err);
    if (c.err.empty()) {
      ASSERT_EQ(Slurp(p).size(), 65536u);
      Result<Config> back = readConfig(p);
      ASSERT_FALSE(back.err) << back.err.message();
      EXPECT_EQ(back.value().DeviceToken, c.cfg.DeviceToken);
      ASSERT_FALSE(writeConfig(p, {"https://h", "", "", "old"}));
    }
    EXPECT_EQ(Slurp(p), before);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, DecodingErrorsShowNoToken) {
  // The error line may reach a log: a malformed file names the fault, not
  // the credentials beside it. A huge number in a member the agent does not
  // read is no fault at all.
  const std::string token = "SECRET-DEVICE-TOKEN-0123456789abcdef";
  ASSERT_FALSE(writeConfig(Path("c.json"), {"https://h", "", "", ""}));  // the folder
  struct Case {
    std::string doc;
    bool fails;
  } cases[] = {
      {R"({"api_base_url":"https://h","device_token":")" + token, true},
      {R"({"api_base_url":"https://h","device_token":")" + token + "\n\"}", true},
      {R"({"api_base_url":"https://h","enrollment_token":")" + token + R"(",})", true},
      {R"({"api_base_url":"https://h","enrollment_token":")" + token + R"(" "device_id":"d"})", true},
      {R"({"api_base_url":"https://h","device_token":")" + token + R"(","device_id":1e999})", true},
      {R"({"api_base_url":"https://h","device_token":")" + token + R"(","x":1e999})", false},
  };
  for (const auto& c : cases) {
    Put(Path("c.json"), c.doc);
    Result<Config> r = readConfig(Path("c.json"));
    EXPECT_EQ(static_cast<bool>(r.err), c.fails) << c.doc << " -> " << r.err.message();
    EXPECT_EQ(r.err.message().find("SECRET"), std::string::npos) << r.err.message();
    if (!c.fails) {
      EXPECT_EQ(r.value().DeviceToken, token);
    }
  }
}

TEST_F(ConfigFileTest, WriteReplacesInOneStepAndLeavesNoTemporaryFile) {
  const std::string p = Path("config.json");
  // Missing folders are created; members the record does not name go.
  ASSERT_FALSE(writeConfig(Path("sub/config.json"), {"https://h/<&>", "", "id", ""}));
  Put(p, R"({"api_base_url":"https://x","extra":"gone","enrollment_token":"e"})");
  Result<Config> r = readConfig(p);
  ASSERT_FALSE(r.err);
  r.value().EnrollmentToken.clear();
  r.value().DeviceID = "d-1";
  r.value().DeviceToken = "  tok  ";
  ASSERT_FALSE(writeConfig(p, r.value()));
  EXPECT_EQ(Slurp(p),
            "{\n  \"api_base_url\": \"https://x\",\n  \"device_id\": \"d-1\",\n  \"device_token\": \"  tok  \"\n}\n");
  EXPECT_EQ(Slurp(Path("sub/config.json")),
            "{\n  \"api_base_url\": \"https://h/\\u003c\\u0026\\u003e\",\n  \"device_id\": \"id\"\n}\n");
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "sub"}));

  // A failing rename (the target is a folder) keeps the old content and
  // leaves no temporary file.
  ASSERT_FALSE(writeConfig(Path("blocked/config.json/keep"), {"https://k", "", "", ""}));
  EXPECT_TRUE(writeConfig(Path("blocked/config.json"), {"https://new", "", "", ""}));
  EXPECT_EQ(Slurp(Path("blocked/config.json/keep")), "{\n  \"api_base_url\": \"https://k\"\n}\n");
  Result<std::vector<std::string>> blocked = platform::ReadDirNames(Path("blocked"));
  EXPECT_EQ(blocked.value(), std::vector<std::string>{"config.json"});
}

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

#ifndef _WIN32
TEST_F(ConfigFileTest, OwnerOnlyModes) {
  ::umask(022);
  ASSERT_FALSE(writeConfig(Path("agent/config.json"), {"https://h", "", "", "secret-token"}));
  struct stat st;
  ASSERT_EQ(::stat(Path("agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(Path("agent/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing folder is left as it is.
  ASSERT_EQ(::chmod(Path("agent").c_str(), 0750), 0);
  ASSERT_FALSE(writeConfig(Path("agent/config.json"), {"https://h", "", "", ""}));
  ASSERT_EQ(::stat(Path("agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(DefaultConfigPath, FallsBackAndJoinsCleanly) {
  ::unsetenv("ProgramData");
  EXPECT_EQ(DefaultConfigPath(), "C:\\ProgramData\\Quenmora\\Agent\\config.json");
  ::setenv("ProgramData", "", 1);
  EXPECT_EQ(DefaultConfigPath(), "C:\\ProgramData\\Quenmora\\Agent\\config.json");
  ::setenv("ProgramData", "D:\\Data\\", 1);
  EXPECT_EQ(DefaultConfigPath(), "D:\\Data\\Quenmora\\Agent\\config.json");
  ::unsetenv("ProgramData");
}
#endif

TEST(NewUUID, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Result<std::string> id = newUUID();
    ASSERT_FALSE(id.err);
    const std::string& s = id.value();
    ASSERT_EQ(s.size(), 36u);
    for (size_t k = 0; k < s.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(s[k], '-');
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(s[k]), std::string::npos) << s;
      }
    }
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace qm::agent
