#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "internal/config/config_lock.h"
#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/platform.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/config/config_file_test.h"

#ifdef _WIN32
#include <stdlib.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qm::agent {
namespace {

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
  // memory is unmapped): the read's own error, unwrapped. Named through
  // the process's folder itself: /proc/self is a link, which the folder
  // check refuses before any read.
  const std::string mem = "/proc/" + std::to_string(::getpid()) + "/mem";
  EXPECT_EQ(readConfig(mem).err.message(), "read " + mem + ": Input/output error");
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

// A change that keeps the record, one that stores a step and then fails,
// and a first file made in a folder of its own.
TEST_F(ConfigFileTest, UpdateWritesOnlyWhatChangedAndStopsAtAFailedChange) {
  const std::string p = Path("config.json");
  const std::string loose = R"({"api_base_url":" https://h/ ","device_id":"d"})";
  ASSERT_FALSE(platform::MakePrivateDirs(dir_));
  Put(p, loose);
  int calls = 0;
  Result<Config> kept = updateConfig(p, [&](Config& c, const configSave&) -> Error {
    ++calls;
    EXPECT_EQ(c.APIBaseURL, "https://h");
    return {};
  });
  ASSERT_FALSE(kept.err) << kept.err.message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(kept.value().DeviceID, "d");
  EXPECT_EQ(Slurp(p), loose);  // the same record: the file is left byte for byte

  // What save stored stays when the change fails after it; nothing else
  // is written.
  Result<Config> failed = updateConfig(p, [&](Config& c, const configSave& save) -> Error {
    c.DeviceID = "saved";
    if (Error e = save(c)) return e;
    EXPECT_EQ(readConfig(p).value().DeviceID, "saved");  // written at once
    c.DeviceToken = "never";
    return Error::New("the exchange failed");
  });
  EXPECT_EQ(failed.err.message(), "the exchange failed");
  EXPECT_EQ(Slurp(p), "{\n  \"api_base_url\": \"https://h\",\n  \"device_id\": \"saved\"\n}\n");

  // A record saved as received, the run going on with it as a read gives
  // it: the same record, not written again in the read's form.
  const std::string padded = " \t" + std::string(40, 't') + "\r\n";
  Result<Config> received = updateConfig(p, [&](Config& c, const configSave& save) -> Error {
    c.DeviceToken = padded;
    if (Error e = save(c)) return e;
    c.DeviceToken = std::string(40, 't');
    return {};
  });
  ASSERT_FALSE(received.err) << received.err.message();
  EXPECT_EQ(Slurp(p), "{\n  \"api_base_url\": \"https://h\",\n  \"device_id\": \"saved\",\n  \"device_token\": \" \\t" +
                          std::string(40, 't') + "\\r\\n\"\n}\n");

  Result<Config> changed = updateConfig(p, [](Config& c, const configSave&) -> Error {
    c.EnrollmentToken = "e";
    return {};
  });
  ASSERT_FALSE(changed.err) << changed.err.message();
  EXPECT_EQ(readConfig(p).value().EnrollmentToken, "e");
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".quenmora-config.lock", "config.json"}));  // no temporary file

  // A missing file fails unless it may start empty; the folder is made
  // only when asked.
  const std::string fresh = Path("new/config.json");
  const configChange setURL = [](Config& c, const configSave&) -> Error {
    EXPECT_TRUE(c.APIBaseURL.empty());
    c.APIBaseURL = "https://n";
    return {};
  };
  const std::string none = Path("none.json");
  EXPECT_EQ(updateConfig(none, setURL).err.message().rfind("abrir configuração " + none + ": ", 0), 0u);
  EXPECT_TRUE(platform::Lstat(none).err);  // not made
  configUpdate how;
  how.missingIsEmpty = true;
  EXPECT_TRUE(updateConfig(fresh, setURL, how).err);  // no folder for the lock
  how.makeFolder = true;
  how.readBack = true;
  Result<Config> made = updateConfig(fresh, setURL, how);
  ASSERT_FALSE(made.err) << made.err.message();
  EXPECT_EQ(made.value().APIBaseURL, "https://n");
  EXPECT_EQ(Slurp(fresh), "{\n  \"api_base_url\": \"https://n\"\n}\n");
}

TEST_F(ConfigFileTest, UpdateWaitsForTheLockAndFailsWithoutTouchingTheFile) {
  const std::string p = Path("config.json");
  ASSERT_FALSE(writeConfig(p, {"https://h", "", "", ""}));
  Result<configLock> held = lockConfig(p, std::chrono::milliseconds(0));
  ASSERT_FALSE(held.err) << held.err.message();
  configUpdate how;
  how.wait = std::chrono::milliseconds(200);
  bool ran = false;
  Error e = updateConfig(
                p,
                [&](Config&, const configSave&) -> Error {
                  ran = true;
                  return {};
                },
                how)
                .err;
  EXPECT_EQ(e.message(), "configuração " + p + " em uso por outra execução do agente (esperou 200 ms)");
  EXPECT_FALSE(ran);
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
