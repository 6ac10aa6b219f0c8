#include "internal/inventory/inventory_schema.h"

#include <gtest/gtest.h>

namespace qm::agent {
namespace {

TEST(CapSchemaText, CleansAndCuts) {
  const std::string n300(300, 'n');
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"  plain  ", 10, "plain"},
      {n300, 255, std::string(255, 'n')},
      {std::string(254, 'a') + " " + "rest", 255, std::string(254, 'a')},  // the cut uncovers a space
      {"Tab\tjoined", 20, "Tabjoined"},
      {"\x01\x02\t\n \xc2\x85\xc2\xa0", 10, ""},  // controls and white space only
      {"a\xc2\x80\xc2\x9f"
       "b",
       10, "ab"},           // C1 controls dropped
      {"\x7f x", 10, "x"},  // DEL dropped, the space it uncovers trimmed
      {"ab\xff"
       "cd",
       3, "ab\xef\xbf\xbd"},                                // an invalid byte counts as U+FFFD
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // code points, not bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(capSchemaText(c.in, c.max), c.want);
  }
  EXPECT_EQ(capSchemaText(std::string("x\0y", 3), 5), "xy");
}

Software entry(std::string name, std::string source) {
  Software s;
  s.Name = std::move(name);
  s.Source = std::move(source);
  return s;
}

TEST(NormalizeInventoryForAPI, CapsFiltersAndKeepsOrder) {
  std::vector<Software> in;
  in.push_back(entry("\t\x01 ", "registry"));  // no name left
  in.push_back(entry("No source", " \t"));     // no source left
  Software long_ = entry(std::string(300, 'N'), std::string(40, 's'));
  long_.Version = std::string(200, 'v');
  long_.Publisher = std::string(300, 'p');
  long_.Evidence = std::make_shared<FileEvidence>(FileEvidence{"Nmap", "C:\\n.exe", "PE ProductVersion"});
  in.push_back(long_);
  for (int i = 0; i < 6000; ++i) in.push_back(entry("App " + std::to_string(i), "registry"));
  const std::vector<Software> copy = in;

  std::vector<Software> out = normalizeInventoryForAPI(in);
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_EQ(out[0].Name, std::string(255, 'N'));
  EXPECT_EQ(out[0].Version, std::string(160, 'v'));
  EXPECT_EQ(out[0].Publisher, std::string(255, 'p'));
  EXPECT_EQ(out[0].Source, std::string(32, 's'));
  EXPECT_EQ(out[0].Evidence, long_.Evidence);
  EXPECT_EQ(out[1].Name, "App 0");
  EXPECT_EQ(out[4999].Name, "App 4998");
  // The input is untouched.
  ASSERT_EQ(in.size(), copy.size());
  EXPECT_EQ(in[2].Name, copy[2].Name);

  // Entries made equal by the cut are all kept.
  std::vector<Software> twins = {entry(std::string(260, 'x') + "1", "r"), entry(std::string(260, 'x') + "2", "r")};
  EXPECT_EQ(normalizeInventoryForAPI(twins).size(), 2u);
}

Software fromHive(std::string name, std::string source, std::string hive) {
  Software s = entry(std::move(name), std::move(source));
  s.Hive = std::move(hive);
  return s;
}

// 5000 entries of one user, named to sort first, must not push out what the
// machine holds: the machine's entries come first, each user hive gets an
// equal share of the rest, and the document keeps its order.
TEST(NormalizeInventoryForAPI, AUserCannotPushTheMachineOut) {
  const std::string flood = "S-1-5-21-1-2-3-1001", other = "S-1-5-21-1-2-3-1002";
  std::vector<Software> in;
  for (int i = 0; i < 5000; ++i) in.push_back(fromHive("!" + std::to_string(10000 + i), "registry", flood));
  in.push_back(fromHive("Acme", "registry", ""));
  in.push_back(fromHive("Ncat", "component_file", ""));
  in.push_back(fromHive("Own tool", "registry", other));
  in.push_back(fromHive("Zeta", "osquery", ""));

  std::vector<Software> out = normalizeInventoryForAPI(in);
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_EQ(out[0].Name, "!10000");
  EXPECT_EQ(out[4995].Name, "!14995");
  std::vector<std::string> tail;
  for (size_t i = 4996; i < out.size(); ++i) tail.push_back(out[i].Name + "/" + out[i].Hive);
  EXPECT_EQ(tail, (std::vector<std::string>{"Acme/", "Ncat/", "Own tool/" + other, "Zeta/"}));

  // Within the bound nothing is chosen.
  in.resize(4990);
  EXPECT_EQ(normalizeInventoryForAPI(in).size(), 4990u);
}

}  // namespace
}  // namespace qm::agent
