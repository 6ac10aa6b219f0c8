// Reading osquery's JSON output.
#include "internal/inventory/inventory_osquery_json.h"

#include <gtest/gtest.h>

namespace qm::agent {
namespace {

TEST(OsqueryJson, RowsBecomeEntries) {
  Result<std::vector<Software>> r = parseOsqueryJSON(
      " \n\xEF\xBB\xBF\t[{\"name\":\" Git \",\"version\":\"2.43\",\"publisher\":\"The Git Development Community\"},"
      "{\"NAME\":\"7-Zip\",\"extra\":1},{\"name\":\" \\u3000\"},{\"name\":null}]\r\n");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].Name, " Git ");  // taken with its spaces
  EXPECT_EQ(r.value()[0].Version, "2.43");
  EXPECT_EQ(r.value()[0].Source, "osquery");
  EXPECT_FALSE(r.value()[0].Evidence);
  EXPECT_EQ(r.value()[1].Name, "7-Zip");
  EXPECT_EQ(r.value()[1].Version, "");
  EXPECT_EQ(r.value()[1].Publisher, "");
}

TEST(OsqueryJson, Failures) {
  struct Case {
    std::string in;
    std::string prefix;
  } cases[] = {
      {"", "osquery não retornou inventário"},
      {" \xEF\xBB\xBF \n", "osquery não retornou inventário"},
      {"[]", "osquery retornou inventário vazio"},
      {"null", "osquery retornou inventário vazio"},
      {"[{\"name\":\"\\t\"}]", "osquery retornou inventário vazio"},
      {"{\"name\":\"x\"}", "JSON do osquery inválido: "},
      {"[{\"name\":1}]", "JSON do osquery inválido: "},
      {"[{\"name\":\"x\"}", "JSON do osquery inválido: "},
  };
  for (const auto& c : cases) {
    Result<std::vector<Software>> r = parseOsqueryJSON(c.in);
    ASSERT_TRUE(r.err) << c.in;
    EXPECT_EQ(r.err.message().substr(0, c.prefix.size()), c.prefix) << c.in;
    if (c.prefix.back() == ' ') {
      EXPECT_TRUE(r.err.cause()) << c.in;
    }
  }
}

}  // namespace
}  // namespace qm::agent
