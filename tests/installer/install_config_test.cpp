#include "installer/install_config.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/installer/installer_fakes.h"
#include "tests/scratch_folder.h"

namespace qm::installer {
namespace {

using testing::FakeSecurity;

constexpr const char* kStored =
    "{\n  \"api_base_url\": \"https://old.example/api\",\n  \"device_id\": \"dev-1\",\n"
    "  \"device_token\": \"device-token-0123456789abcdef0123456789\"\n}\n";

class InstallConfigTest : public ScratchFolderTest {
 protected:
  // The file's bytes, or "(none)".
  static std::string Bytes(const std::string& p) {
    Result<std::string> r = platform::ReadWholeFile(p);
    return r.err ? "(none)" : r.value();
  }
};

TEST_F(InstallConfigTest, PropertiesAppliedByTheAgentsRules) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file
    actionData given;
    const char* owner;
    bool link;
    std::string err;
    std::string want;  // the file afterwards; "(same)": byte for byte as before
  };
  const char* admins = "S-1-5-32-544";
  const char* foreign = "S-1-5-21-7-8-9-1001";
  const std::string enrollFirst =
      "{\n  \"api_base_url\": \"https://inv.example/api\",\n  \"enrollment_token\": \"tok\"\n}\n";
  // clang-format off
  const Case cases[] = {
      {"first installation", nullptr, {"https://inv.example/api", "tok", "", "", ""}, admins, false, "", enrollFirst},
      {"the URL as the agent reads it", nullptr, {" https://inv.example/api// ", " tok ", "", "", ""}, admins, false, "",
       enrollFirst},
      {"first installation without a token", nullptr, {"https://inv.example/api", "", "", "", ""}, admins, false, "",
       "{\n  \"api_base_url\": \"https://inv.example/api\"\n}\n"},
      {"a new address of the same service keeps the device", kStored, {"https://old.example/v2", "", "", "", ""}, admins,
       false, "",
       "{\n  \"api_base_url\": \"https://old.example/v2\",\n  \"device_id\": \"dev-1\",\n"
       "  \"device_token\": \"device-token-0123456789abcdef0123456789\"\n}\n"},
      {"a token on an enrolled device: left out", kStored, {"", "tok2", "", "", ""}, admins, false, "", "(same)"},
      {"REENROLL stores it beside URL and device, so the next sync enrolls again", kStored,
       {"", "tok2", "", "1", ""}, admins, false, "",
       "{\n  \"api_base_url\": \"https://old.example/api\",\n  \"enrollment_token\": \"tok2\",\n"
       "  \"device_id\": \"dev-1\",\n  \"device_token\": \"device-token-0123456789abcdef0123456789\"\n}\n"},
      {"another host on an enrolled device", kStored, {"https://attacker.example/api", "", "", "", ""}, admins, false,
       "needs REENROLL=1", "(same)"},
      {"a repair with nothing given and no file", nullptr, {"", "", "", "", "1"}, admins, false, "", "(none)"},
      {"neither given: untouched, even in a layout the agent would not write",
       "{\"API_BASE_URL\":\"https://x.example\", \"other\": 1}\r\n", {"", "", "", "", ""}, admins, false, "", "(same)"},
      {"neither given and no file", nullptr, {"", "", "", "", ""}, admins, false, "api_base_url não configurada", "(none)"},
      {"only a token and no file", nullptr, {"", "tok", "", "", ""}, admins, false, "api_base_url não configurada", "(none)"},
      {"a bad URL", nullptr, {"http://inv.example/api", "tok", "", "", ""}, admins, false,
       "a API exige HTTPS", "(none)"},
      {"a bad URL leaves the stored file", kStored, {"https://u:p@inv.example", "", "", "", ""}, admins, false,
       "endereço de API inválido", "(same)"},
      {"a stored file the agent cannot read stays", "{\"api_base_url\": 5}", {"https://inv.example/api", "", "", "", ""},
       admins, false, "*", "(same)"},
      // The package's folder is the default one: what someone else made
      // there is moved aside, unread, and the agent's own made in its place.
      {"a folder owned by someone else", kStored, {"https://inv.example/api", "tok", "", "", ""}, foreign, false, "",
       enrollFirst},
      {"a junction", nullptr, {"https://inv.example/api", "tok", "", "", ""}, admins, true, "", enrollFirst},
      {"a proxy alone is stored beside the enrollment", kStored, {"", "", "", "", "", " http://proxy.corp:3128 "},
       admins, false, "",
       "{\n  \"api_base_url\": \"https://old.example/api\",\n  \"device_id\": \"dev-1\",\n"
       "  \"device_token\": \"device-token-0123456789abcdef0123456789\",\n"
       "  \"proxy_url\": \"http://proxy.corp:3128\"\n}\n"},
      {"a proxy alone and no file", nullptr, {"", "", "", "", "", "http://proxy.corp:3128"}, admins, false,
       "api_base_url não configurada", "(none)"},
      {"a bad proxy leaves the stored file", kStored, {"https://old.example/api", "", "", "", "", "https://p:3128"},
       admins, false, "proxy_url inválida: um proxy https não é aceito", "(same)"},
      {"a proxy of white space is refused, not taken for none", kStored, {"", "", "", "", "", " "}, admins, false,
       "proxy_url inválida: ", "(same)"},
      {"a bad proxy on a first installation makes nothing", nullptr,
       {"https://inv.example/api", "tok", "", "", "", "http://u:pw@p:3128"}, admins, false,
       "proxy_url inválida: usuário e senha não são aceitos", "(none)"},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = base_ + "\\c" + std::to_string(n++);
    const std::string path = folder + "\\config.json";
    ASSERT_FALSE(platform::testing::MakeDirs(folder));
    ASSERT_FALSE(platform::testing::WriteFileBytes(folder + "\\" + FakeSecurity::kMadeBefore, ""));
    if (c.existing) {
      ASSERT_FALSE(platform::testing::WriteFileBytes(path, c.existing));
    }
    const std::string before = Bytes(path);
    const bool moved = c.link || c.owner == std::string(foreign);
    FakeSecurity security(folder, c.owner, c.link);
    Error e = applyInstallConfig(path, c.given, security).err;
    if (c.err.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else if (c.err != "*") {
      EXPECT_NE(e.message().find(c.err), std::string::npos) << e.message();
    } else {
      EXPECT_TRUE(e);
    }
    EXPECT_EQ(Bytes(path), c.want == "(same)" ? before : c.want);
    if (c.err.empty() && c.want != "(same)" && c.want != "(none)") {
      // The folder's list and the lock file's as the lock is taken, the
      // folder's as the file is written, and folder's and file's each time
      // the agent's reader reads (before, when there was a file, and
      // after): this fake's lists never change.
      EXPECT_EQ(security.set.size(), c.existing && !moved ? 7u : 5u);
    }
    if (moved) {
      // Beside it, under the moved-aside name, intact.
      Result<std::vector<std::string>> names = platform::ReadDirNames(base_);
      ASSERT_FALSE(names.err);
      const std::string prefix = "c" + std::to_string(n - 1) + "-alheio-";
      const auto aside = std::find_if(names.value().begin(), names.value().end(),
                                      [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
      ASSERT_NE(aside, names.value().end());
      EXPECT_EQ(Bytes(base_ + "\\" + *aside + "\\config.json"), before);
      EXPECT_TRUE(platform::Lstat(folder + "\\" + FakeSecurity::kMadeBefore).err);
    }
  }
}

TEST(CheckedProxyURL, TheAgentsRuleAndMessages) {
  EXPECT_EQ(checkedProxyURL(" http://proxy.corp:3128 ").value(), "http://proxy.corp:3128");
  for (const char* bad : {"https://p:3128", "http://u:pw@p:3128", "http://p:3128/", "http://p", " ", "p:3128"}) {
    SCOPED_TRACE(bad);
    Result<std::string> r = checkedProxyURL(bad);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("proxy_url inválida: ", 0), 0u) << r.err.message();
  }
}

TEST(CheckedBaseURL, TheAgentsRuleAndMessages) {
  EXPECT_EQ(checkedBaseURL(" https://inv.example:8443/api/ ").value(), "https://inv.example:8443/api");
  EXPECT_EQ(checkedBaseURL("").err.message(), "api_base_url não configurada");
  EXPECT_EQ(checkedBaseURL(" // ").err.message(), "api_base_url não configurada");
  EXPECT_EQ(checkedBaseURL("https://inv.example/api?x=1").err.message(), "endereço de API inválido");
  EXPECT_EQ(checkedBaseURL("http://inv.example/api").err.message(), "a API exige HTTPS");
}

}  // namespace
}  // namespace qm::installer
