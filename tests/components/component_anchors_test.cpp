// The anchors list and the Nmap package.
#include "internal/components/component_anchors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::agent {
namespace {

TEST(ComponentAnchors, Parse) {
  Result<std::vector<installationAnchor>> r = parseInstallationAnchors(
      R"([{"name":"Foo","publisher":"Acme","root":"C:\\Tools\\Foo","marker":"C:\\Tools\\Foo\\foo.exe"},)"
      R"({"NAME":"Bar","extra":[1],"root":null}])");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].Root, "C:\\Tools\\Foo");
  EXPECT_EQ(r.value()[0].Marker, "C:\\Tools\\Foo\\foo.exe");
  EXPECT_EQ(r.value()[1].Name, "Bar");
  EXPECT_EQ(r.value()[1].Root, "");

  for (const char* empty : {"[]", "null"}) {
    r = parseInstallationAnchors(empty);
    EXPECT_FALSE(r.err) << empty;
    EXPECT_TRUE(r.value().empty());
  }
  for (const char* bad : {"", "{}", "\"x\"", "[{\"name\":1}]", "[1]", "[{}", "[] x"}) {
    EXPECT_TRUE(parseInstallationAnchors(bad).err) << bad;
  }
}

std::string anchorsDocument(const std::vector<std::pair<std::string, int>>& parts) {
  std::string doc = "[";
  for (const auto& [hive, count] : parts) {
    for (int i = 0; i < count; ++i) {
      if (doc.size() > 1) doc += ',';
      doc += R"({"name":"n)" + std::to_string(i) + R"(","publisher":"p","root":"C:\\r","marker":"C:\\r\\m","hive":")" +
             hive + R"("})";
    }
  }
  return doc + "]";
}

// The machine's anchors come first, and a user hive takes at most 500;
// the users' excess is dropped.
TEST(ComponentAnchors, BoundedByOrigin) {
  const std::string user = "S-1-5-21-1-2-3-1001", other = "S-1-5-21-1-2-3-1002";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> parts;
    std::vector<std::pair<std::string, size_t>> want;  // kept per origin
  };
  const Case cases[] = {
      {"5000 machine", {{"", 5000}}, {{"", 5000}}},
      {"5000 machine and one user's 501", {{"", 5000}, {user, 501}}, {{"", 5000}}},
      {"5001 of one user", {{"", 3}, {user, 5001}}, {{"", 3}, {user, 500}}},
      {"users after the machine's 4800",
       {{user, 300}, {"", 4800}, {other, 20}},
       {{"", 4800}, {user, 180}, {other, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<installationAnchor>> r = parseInstallationAnchors(anchorsDocument(c.parts));
    ASSERT_FALSE(r.err) << r.err.message();
    std::map<std::string, size_t> got;
    for (const installationAnchor& a : r.value()) ++got[a.Hive];
    EXPECT_EQ(got, (std::map<std::string, size_t>(c.want.begin(), c.want.end())));
  }
  // In document order, each hive's first ones.
  Result<std::vector<installationAnchor>> r = parseInstallationAnchors(anchorsDocument({{user, 501}, {"", 1}}));
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value().size(), 501u);
  EXPECT_EQ(r.value()[0].Name, "n0");
  EXPECT_EQ(r.value()[499].Name, "n499");
  EXPECT_EQ(r.value()[499].Hive, user);
  EXPECT_EQ(r.value()[500].Name, "n0");
  EXPECT_EQ(r.value()[500].Hive, "");
  EXPECT_EQ(r.value()[500].Marker, "C:\\r\\m");
}

// The machine's own anchors keep their bound and its error, wherever
// they stand among the users'.
TEST(ComponentAnchors, TooManyMachineAnchors) {
  const std::string user = "S-1-5-21-1-2-3-1001";
  for (const auto& parts : std::vector<std::vector<std::pair<std::string, int>>>{
           {{"", 5001}}, {{user, 600}, {"", 5001}}, {{"", 2500}, {user, 10}, {"", 2501}}}) {
    Result<std::vector<installationAnchor>> r = parseInstallationAnchors(anchorsDocument(parts));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "too many component anchors");
  }
}

TEST(ComponentAnchors, NmapAnchor) {
  const struct {
    const char* name;
    const char* publisher;
    bool want;
  } cases[] = {
      {"Nmap 7.95", "Nmap Project", true},
      {"Nmap", "nmap", true},
      {"Nmap 7.95", "Insecure.Com LLC", true},
      {"Nmap 7.95 (64-bit)", "Nmap Project", false},
      {"Zenmap", "Nmap Project", false},
      {"Nmap 7.95", "Example Corp", false},
      {"Nmap 7.95", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nmapAnchor({c.name, c.publisher, "", ""}), c.want) << c.name << " / " << c.publisher;
  }
}

}  // namespace
}  // namespace qm::agent
