// From found files to component entries: the Zenmap version file, the
// metadata request and its reading, and the entries built from confirmed
// files on a folder tree.
#include "internal/components/component_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "tests/scratch_tree.h"

namespace qm::agent {
namespace {

using EntriesTest = ScratchTreeTest;

TEST(ParseZenmapVersionTest, ExactlyOneDeclaration) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"VERSION = \"7.95\"\n", "7.95"},
      {"# Zenmap\nVERSION = '7.95' # release\nOTHER = 1\n", "7.95"},
      {"VERSION= \"7.90rc1\"", "7.90rc1"},
      {"VERSION = \"7.95\"\r\nVERSION_DATE = \"2024\"\r\n", "7.95"},
      {"VERSION = '7.95\"", "7.95"},  // the quotes need not be alike
      {"VERSION = \"7.95\"\nVERSION = \"7.96\"\n", ""},
      {"VERSION = \"7.95.0.1.2\"\n", ""},
      {"VERSION_DATE = \"2024\"\n", ""},
      {"VERSION = \"7\"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseZenmapVersion(c.text), c.want) << c.text;
}

TEST(ComponentMetadataTest, DecodeAndRequest) {
  Result<std::vector<fileMetadata>> rows = parseComponentMetadata(
      R"([{"PATH":"C:\\a.dll","Product":"P","company":"C","VERSION":"1.2","extra":[1]},{"path":"C:\\b.dll","version":null}])");
  ASSERT_FALSE(rows.err) << rows.err.message();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[0].Path + "|" + rows.value()[0].Product + "|" + rows.value()[0].Company + "|" +
                rows.value()[0].Version,
            "C:\\a.dll|P|C|1.2");
  EXPECT_EQ(rows.value()[1].Path + "|" + rows.value()[1].Version, "C:\\b.dll|");

  rows = parseComponentMetadata("null");
  ASSERT_FALSE(rows.err);
  EXPECT_TRUE(rows.value().empty());
  for (const char* bad : {"", "{}", "[\"C:\\\\a.dll\"]", "[{\"version\":1}]", "[] x"}) {
    EXPECT_TRUE(parseComponentMetadata(bad).err) << bad;
  }

  // A path found under two kinds, or spelled in another letter case, is
  // asked for once, in its first spelling.
  std::vector<componentFile> files = {{{}, "C:\\P\\python.exe", "zenmap", "", ""},
                                      {{}, "C:\\P\\sqlite3.dll", "sqlite", "", ""},
                                      {{}, "C:\\P\\python.exe", "python", "", ""},
                                      {{}, "C:\\p\\PYTHON.EXE", "python", "", ""}};
  const std::vector<std::string> paths = componentMetadataPaths(files);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\P\\python.exe", "C:\\P\\sqlite3.dll"}));
  EXPECT_EQ(componentMetadataRequest(paths), R"(["C:\\P\\python.exe","C:\\P\\sqlite3.dll"])");
  // ASCII whatever the path, for a PowerShell that reads it in a code page.
  EXPECT_EQ(componentMetadataRequest({"C:\\Caf\xc3\xa9\\\xf0\x9f\x98\x80.exe"}),
            R"(["C:\\Caf\u00e9\\\ud83d\ude00.exe"])");
}

TEST_F(EntriesTest, EntriesFromFiles) {
  installationAnchor nmap = Anchor("Nmap 7.95", "Nmap Project", "Nmap", "Nmap\\uninstall.exe");
  installationAnchor tools = Anchor("Tools", "Acme", "Tools", "Tools\\tool.exe");
  const std::string launcher = P("Nmap\\zenmap\\bin\\pythonw.exe"), exe = P("Nmap\\zenmap.exe");
  const std::string lib = P("Tools\\libcrypto-3-x64.dll"), versionFile = P("Nmap\\zenmapCore\\Version.py");
  MakeFile("Nmap\\zenmap\\bin\\pythonw.exe");
  MakeFile("Nmap\\zenmap.exe");
  MakeFile("Tools\\libcrypto-3-x64.dll");
  MakeFile("Tools\\zenmap.exe");
  MakeFile("Tools\\notpe.dll", "not an image");
  MakeFile("Nmap\\zenmapCore\\Version.py", "whatever is on disk now");

  const std::string one = "VERSION = \"7.95\"\n";
  const fileMetadata python{launcher, "Python", "Python Software Foundation", "3.11.4"};
  const fileMetadata zenmap{exe, "Zenmap", "Nmap Project", " 7.95 "};
  const fileMetadata openssl{lib, "OpenSSL", "The OpenSSL Project", "3.0.13"};
  auto with = [](fileMetadata m, std::string_view field, std::string v) {
    (field == "company" ? m.Company : field == "version" ? m.Version : m.Path) = std::move(v);
    return m;
  };
  // clang-format off
  const struct {
    const char* what;
    componentFile file;
    std::vector<fileMetadata> rows;
    std::vector<std::string> want;
  } cases[] = {
      {"version file", {nmap, launcher, "zenmap", versionFile, one}, {python},
       {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap\\bin\\pythonw.exe|Nmap\\zenmapCore\\Version.py"}},
      {"version file, no row", {nmap, launcher, "zenmap", versionFile, one}, {},
       {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap\\bin\\pythonw.exe|Nmap\\zenmapCore\\Version.py"}},
      {"two declarations", {nmap, launcher, "zenmap", versionFile, one + "VERSION = '7.96'\n"}, {python},
       {"Zenmap||Nmap Project|Nmap 7.95|Nmap\\zenmap\\bin\\pythonw.exe|unavailable"}},
      {"five numbers", {nmap, launcher, "zenmap", versionFile, "VERSION = \"7.95.0.1.2\"\n"}, {python},
       {"Zenmap||Nmap Project|Nmap 7.95|Nmap\\zenmap\\bin\\pythonw.exe|unavailable"}},
      {"empty declaration, Zenmap's own version",
       {nmap, exe, "zenmap", versionFile, ""}, {zenmap},
       {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap.exe|PE ProductVersion"}},
      {"fallback launcher", {nmap, exe, "zenmap", "", ""}, {zenmap},
       {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap.exe|PE ProductVersion"}},
      {"version file gone", {nmap, exe, "zenmap", P("Nmap\\gone\\Version.py"), one}, {zenmap},
       {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap.exe|PE ProductVersion"}},
      {"fallback from plain Nmap", {nmap, exe, "zenmap", "", ""}, {with(zenmap, "company", "Nmap")},
       {"Zenmap||Nmap Project|Nmap 7.95|Nmap\\zenmap.exe|unavailable"}},
      {"zenmap outside Nmap", {tools, P("Tools\\zenmap.exe"), "zenmap", "", ""},
       {{P("Tools\\zenmap.exe"), "Zenmap", "Nmap Project", "7.95"}}, {}},
      {"rule", {tools, lib, "openssl", "", ""}, {openssl},
       {"OpenSSL|3.0.13|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"}},
      {"row in other letter case", {tools, lib, "openssl", "", ""}, {with(openssl, "path", text::ToLower(lib))},
       {"OpenSSL|3.0.13|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"}},
      {"four numbers and a letter", {tools, lib, "openssl", "", ""}, {with(openssl, "version", "\t1.1.1.2w ")},
       {"OpenSSL|1.1.1.2w|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"}},
      {"resource version", {tools, lib, "openssl", "", ""}, {with(openssl, "version", "3, 0, 13, 0")},
       {"OpenSSL||OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|unavailable"}},
      {"one number", {tools, lib, "openssl", "", ""}, {with(openssl, "version", "7")},
       {"OpenSSL||OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|unavailable"}},
      {"other company", {tools, lib, "openssl", "", ""}, {with(openssl, "company", "Example Corp")}, {}},
      // The project's own builds: a publisher, a comma, the project's address.
      {"upstream build", {tools, lib, "openssl", "", ""},
       {with(openssl, "company", "The OpenSSL Project, https://www.openssl.org/")},
       {"OpenSSL|3.0.13|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"}},
      {"older upstream build", {tools, lib, "openssl", "", ""},
       {with(openssl, "company", "The OpenSSL Project, http://www.openssl.org/")},
       {"OpenSSL|3.0.13|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"}},
      {"another company's build", {tools, lib, "openssl", "", ""},
       {with(openssl, "company", "Example Corp, https://www.openssl.org/")}, {}},
      {"the address before the comma", {tools, lib, "openssl", "", ""},
       {with(openssl, "company", "https://www.openssl.org/, The OpenSSL Project")}, {}},
      {"no comma, publisher and more", {tools, lib, "openssl", "", ""},
       {with(openssl, "company", "The OpenSSL Project https://www.openssl.org/")}, {}},
      {"kind of another rule", {tools, lib, "python", "", ""}, {openssl}, {}},
      {"no row", {tools, lib, "openssl", "", ""}, {}, {}},
      {"no longer a PE file", {tools, P("Tools\\notpe.dll"), "openssl", "", ""},
       {with(openssl, "path", P("Tools\\notpe.dll"))}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    componentTrust trust;
    EXPECT_EQ(Entries(componentsFromFiles({c.file}, c.rows, trust)), c.want) << c.what;
  }

  // A component of a package that a user registered is that user's.
  installationAnchor mine = tools;
  mine.Hive = "S-1-5-21-1-2-3-1001";
  componentTrust trust;
  const std::vector<Software> got =
      componentsFromFiles({{mine, lib, "openssl", "", ""}, {tools, lib, "openssl", "", ""}}, {openssl}, trust);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Hive, mine.Hive);
  EXPECT_EQ(got[1].Hive, "");
}

}  // namespace
}  // namespace qm::agent
