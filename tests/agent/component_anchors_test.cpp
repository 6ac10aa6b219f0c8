// The anchors list and the Nmap package.
#include "internal/agent/component_anchors.h"

#include <gtest/gtest.h>

#include <string>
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

TEST(ComponentAnchors, AtMost5000) {
  std::string doc = "[";
  for (int i = 0; i < 5000; ++i) doc += R"({"name":"n","publisher":"p","root":"C:\\r","marker":"C:\\r\\m"},)";
  doc += "{}]";
  Result<std::vector<installationAnchor>> r = parseInstallationAnchors(doc);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "too many component anchors");
  doc.erase(doc.size() - 4, 3);  // drop the 5001st
  r = parseInstallationAnchors(doc);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value().size(), 5000u);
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
