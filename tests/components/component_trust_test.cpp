// The file tests on a folder tree built by each test: the simulated
// machine on the development host, a temporary folder under Windows.
#include "internal/components/component_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/platform.h"
#include "tests/scratch_tree.h"

namespace qm::agent {
namespace {

using TrustTest = ScratchTreeTest;

TEST_F(TrustTest, SafeLocalFile) {
  MakeFile("Apps\\Foo\\bin\\x.dll");
  MakeFile("Apps\\Foo\\..foo.dll");
  MakeFile("Apps\\Bar\\x.dll");
  const std::string root = P("Apps\\Foo");
  const struct {
    std::string root, path;
    bool want;
  } cases[] = {
      {root, P("Apps\\Foo\\bin\\x.dll"), true},
      {root, text::ToLower(P("Apps\\Foo\\bin\\x.dll")), true},  // containment ignores letter case
      {text::ToLower(root), P("Apps\\Foo\\bin\\x.dll"), true},
      {root, P("Apps\\Foo\\..\\Bar\\x.dll"), false},  // outside once cleaned
      {root, P("Apps\\Foo\\..foo.dll"), true},
      {root, root, false},  // a folder is no file
      {P("Apps\\Foo\\bin\\x.dll"), P("Apps\\Foo\\bin\\x.dll"), true},
      {root, P("Apps\\Foo\\bin"), false},
      {root, P("Apps\\Foo\\bin\\missing.dll"), false},
      {root, "Q:" + P("Apps\\Foo\\bin\\x.dll").substr(2), false},  // another drive
      {"\\\\server\\share\\Apps\\Foo", "\\\\server\\share\\Apps\\Foo\\bin\\x.dll", false},
      {"Apps\\Foo", "Apps\\Foo\\bin\\x.dll", false},  // not absolute
      {root, "bin\\x.dll", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeLocalFile(c.root, c.path), c.want) << c.root << " | " << c.path;
}

TEST_F(TrustTest, LinksAreRefused) {
  MakeFile("Real\\Foo\\bin\\x.dll");
  const struct {
    const char* link;
    const char* target;
    const char* root;
    const char* path;
  } cases[] = {
#ifndef _WIN32  // Wine reports a link to a file as a plain file
      {"Real\\Foo\\bin\\l.dll", "Real\\Foo\\bin\\x.dll", "Real\\Foo", "Real\\Foo\\bin\\l.dll"},
#endif
      {"Real\\Foo\\lbin", "Real\\Foo\\bin", "Real\\Foo", "Real\\Foo\\lbin\\x.dll"},  // folder inside the root
      {"Up", "Real", "Up\\Foo", "Up\\Foo\\bin\\x.dll"},                              // folder above the root
  };
  for (const auto& c : cases) {
    if (!MakeLink(c.link, c.target)) GTEST_SKIP() << "cannot make links here";
    EXPECT_FALSE(safeLocalFile(P(c.root), P(c.path))) << c.path;
  }
  EXPECT_TRUE(safeLocalFile(P("Real\\Foo"), P("Real\\Foo\\bin\\x.dll")));
}

TEST_F(TrustTest, PEFileAndAnchor) {
  const struct {
    const char* name;
    std::string bytes;
    bool want;
  } cases[] = {{"a.dll", kPE, true}, {"b.dll", "MZ", true},    {"c.dll", "M", false},
               {"d.dll", "", false}, {"e.dll", "mz..", false}, {"f.dll", "ZM..", false}};
  for (const auto& c : cases) {
    MakeFile(std::string("Pkg\\") + c.name, c.bytes);
    EXPECT_EQ(isPEFile(P("Pkg"), P(std::string("Pkg\\") + c.name)), c.want) << c.name;
  }
  EXPECT_FALSE(isPEFile(P("Other"), P("Pkg\\a.dll")));

  EXPECT_TRUE(validAnchor({"Pkg", "Acme", P("Pkg"), P("Pkg\\c.dll")}));
  EXPECT_FALSE(validAnchor({" \t", "Acme", P("Pkg"), P("Pkg\\c.dll")}));
  EXPECT_FALSE(validAnchor({"Pkg", "\xc2\xa0", P("Pkg"), P("Pkg\\c.dll")}));
  EXPECT_FALSE(validAnchor({"Pkg", "Acme", P("Pkg\\Sub"), P("Pkg\\c.dll")}));
}

// Links that the host made, for systems where the test cannot make them
// (Windows under Wine): Real\Foo\bin\x.dll, Real\Foo\lbin -> bin, Up -> Real.
TEST(HostMadeLinks, FileTestsRefuse) {
  std::optional<std::string> tree = platform::GetEnv("QM_HOST_LINK_TREE");
  if (!tree) GTEST_SKIP() << "no host-made link tree";
  auto P = [&](std::string_view rel) { return winpath::Join({*tree, rel}); };
  EXPECT_TRUE(isPEFile(P("Real\\Foo"), P("Real\\Foo\\bin\\x.dll")));
  EXPECT_FALSE(safeLocalFile(P("Real\\Foo"), P("Real\\Foo\\lbin\\x.dll")));        // folder inside the root
  EXPECT_FALSE(safeLocalFile(P("Real\\Foo\\lbin"), P("Real\\Foo\\lbin\\x.dll")));  // the root itself
  EXPECT_FALSE(safeLocalFile(P("Up\\Foo"), P("Up\\Foo\\bin\\x.dll")));             // folder above the root
}

}  // namespace
}  // namespace qm::agent
