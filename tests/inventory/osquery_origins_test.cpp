// Giving osquery's programs the hive that registered them.
#include "internal/inventory/osquery_origins.h"

#include <gtest/gtest.h>

#include "tests/software_entry.h"

namespace qm::agent {
namespace {

const std::string kUninstall = "\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";

std::string Row(const std::string& root, const std::string& entry, const std::string& name) {
  return "{\"key\":\"" + root + kUninstall + entry + "\",\"name\":\"DisplayName\",\"data\":\"" + name + "\"}";
}

TEST(OsqueryOrigins, EachProgramGetsItsHive) {
  const std::string hklm = "HKEY_LOCAL_MACHINE", wow = "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\WOW6432Node";
  const std::string u = "S-1-5-21-1-2-3-1001", v = "S-1-5-21-1-2-3-1002", cloud = "S-1-12-1-7-8-9-10";
  const std::string output =
      "\xEF\xBB\xBF[" + Row(hklm, "A", "Machine") + "," + Row(wow, "B", "Wow") + "," +
      Row("HKEY_USERS\\\\" + v, "C", "Both users") + "," + Row("HKEY_USERS\\\\" + u, "C", "Both users") + "," +
      Row("HKEY_USERS\\\\" + u, "D", " Machine ") + "," + Row("HKEY_USERS\\\\" + u, "E", "Mine") + "," +
      Row("hkey_users\\\\" + cloud, "F", "Cloud") + "," + Row("HKEY_USERS\\\\S-1-5-18", "G", "Service") + "," +
      Row("HKEY_USERS\\\\" + u + "_Classes", "H", "Classes") + "," + Row("HKEY_USERS\\\\S-1-5-21-", "I", "Bare") + "," +
      Row("HKEY_USERS\\\\.DEFAULT", "J", "Default") + "]\n";
  struct Case {
    std::string program;
    std::string hive;
  } cases[] = {
      {"Machine", ""},       // also a user's, trimmed: the machine's
      {"Wow", ""},           // the 32-bit view is the machine's too
      {"Both users", u},     // the first hive in byte order
      {" Mine ", u},         // matched trimmed
      {"Cloud", cloud},      // a cloud account, key in other letter case
      {"Service", ""},       // not an ordinary account
      {"Classes", ""},       // a class hive
      {"Bare", ""},          // a prefix without a number
      {"Default", ""},       // the default profile
      {"Unregistered", ""},  // found by neither query
  };
  std::vector<Software> programs;
  for (const Case& c : cases) programs.push_back(Sw(c.program, "", "", "osquery"));
  ASSERT_FALSE(assignOsqueryOrigins(programs, output));
  for (size_t i = 0; i < programs.size(); ++i) EXPECT_EQ(programs[i].Hive, cases[i].hive) << cases[i].program;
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
  EXPECT_FALSE(assignOsqueryOrigins(programs, "[]"));  // nothing registered: all machine-wide
}

}  // namespace
}  // namespace qm::agent
