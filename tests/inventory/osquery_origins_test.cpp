// Giving osquery's programs the hive that registered them.
#include "internal/inventory/osquery_origins.h"

#include <gtest/gtest.h>

#include "tests/software_entry.h"

namespace qm::agent {
namespace {

const std::string kUninstall = "\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";

// The three values of one Uninstall key, as osquery's registry table lists
// them.
std::string Key(const std::string& root, const std::string& entry, const std::string& name,
                const std::string& version = "1.0", const std::string& publisher = "P") {
  std::string out;
  for (const auto& [value, data] : {std::pair<std::string, std::string>{"DisplayName", name},
                                    {"DisplayVersion", version},
                                    {"Publisher", publisher}}) {
    out += std::string(out.empty() ? "" : ",") + "{\"key\":\"" + root + kUninstall + entry + "\",\"name\":\"" + value +
           "\",\"data\":\"" + data + "\"}";
  }
  return out;
}

// A program is machine-wide only when a machine key registers its
// identity (name, version and publisher, as de-duplication compares them);
// every other key, whatever hive holds it, is a user's contribution.
TEST(OsqueryOrigins, EachProgramGetsItsOrigin) {
  const std::string hklm = "HKEY_LOCAL_MACHINE", wow = "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\WOW6432Node";
  const std::string u = "S-1-5-21-1-2-3-1001", v = "S-1-5-21-1-2-3-1002", cloud = "S-1-12-1-7-8-9-10";
  const std::string users = "HKEY_USERS\\\\";
  const std::string output =
      "\xEF\xBB\xBF[" + Key(hklm, "A", "Machine") + "," + Key(wow, "B", "Wow") + "," +
      Key(users + v, "C", "Both users") + "," + Key(users + u, "C", "Both users") + "," +
      Key(users + u, "D", " machine ", " 1.0", "p ") + "," + Key(users + u, "E", "Mine") + "," +
      Key("hkey_users\\\\" + cloud, "F", "Cloud") + "," + Key(users + "S-1-5-18", "G", "Service") + "," +
      Key(users + u + "_Classes", "H", "Classes") + "," + Key(users + ".DEFAULT", "J", "Default") + "," +
      Key(users + v, "K", "Machine", "2.0") + "," + Key(users + v, "L", "Machine", "1.0", "Other") + "]\n";
  struct Case {
    Software program;
    std::string origin;
  } cases[] = {
      {Sw("Machine", "1.0", "P", "osquery"), ""},          // also a user's: the machine's
      {Sw("MACHINE ", "1.0 ", " p", "osquery"), ""},       // compared trimmed and lower-cased
      {Sw("Wow", "1.0", "P", "osquery"), ""},              // the 32-bit view is the machine's too
      {Sw("Both users", "1.0", "P", "osquery"), u},        // the first hive in byte order
      {Sw(" Mine ", "1.0", "P", "osquery"), u},            // matched trimmed
      {Sw("Cloud", "1.0", "P", "osquery"), cloud},         // a cloud account, key in other letter case
      {Sw("Service", "1.0", "P", "osquery"), "S-1-5-18"},  // a service account: not the machine
      {Sw("Classes", "1.0", "P", "osquery"), u},           // a class hive: its account's
      {Sw("Default", "1.0", "P", "osquery"), ".DEFAULT"},  // the default profile: not the machine
      {Sw("Machine", "2.0", "P", "osquery"), v},           // the machine's name, another version
      {Sw("Machine", "1.0", "Other", "osquery"), v},       // the machine's name, another publisher
      {Sw("Unregistered", "1.0", "P", "osquery"), std::string(kUnregisteredOrigin)},  // no key registers it
  };
  std::vector<Software> programs;
  for (const Case& c : cases) programs.push_back(c.program);
  ASSERT_FALSE(assignOsqueryOrigins(programs, output));
  for (size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(programs[i].Hive, cases[i].origin) << cases[i].program.Name << " " << cases[i].program.Version;
  }
}

TEST(OsqueryOrigins, AnswersThatTellNothingAreErrors) {
  struct Case {
    std::string output;
    std::string want;
  } cases[] = {
      {" \r\n", "osquery não retornou a origem dos programas"},
      {"{\"key\":\"x\"}", "JSON da origem dos programas do osquery inválido: "},
      {"[{\"key\":\"x\",\"data\":7}]", "JSON da origem dos programas do osquery inválido: "},
      {"[{\"key\":\"HKEY_USERS\\\\S-1-5-21-1", "JSON da origem dos programas do osquery inválido: "},
  };
  for (const Case& c : cases) {
    std::vector<Software> programs = {Sw("Mine", "", "", "osquery")};
    Error e = assignOsqueryOrigins(programs, c.output);
    ASSERT_TRUE(e) << c.output;
    EXPECT_EQ(e.message().rfind(c.want, 0), 0u) << e.message();
    EXPECT_EQ(programs[0].Hive, "");
  }
  std::vector<Software> programs = {Sw("Mine", "", "", "osquery")};
  EXPECT_FALSE(assignOsqueryOrigins(programs, "[]"));  // nothing registered: nothing is the machine's
  EXPECT_EQ(programs[0].Hive, kUnregisteredOrigin);
}

}  // namespace
}  // namespace qm::agent
