// Probing on a folder tree built by each test: the simulated machine on
// the development host, a temporary folder under Windows.
#include "internal/components/component_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/winpath.h"
#include "internal/platform/platform.h"
#include "tests/scratch_tree.h"

namespace qm::agent {
namespace {

// One probing pass with a trust object of its own.
Result<std::vector<componentFile>> Probe(const Deadline& deadline, const std::vector<installationAnchor>& anchors) {
  componentTrust trust;
  return probeComponentFiles(deadline, anchors, trust);
}

class ProbeTest : public ScratchTreeTest {
 protected:
  // Each found file as its path below the scratch folder and its kind.
  std::vector<std::string> Found(const std::vector<componentFile>& files) const {
    std::vector<std::string> out;
    for (const componentFile& f : files) out.push_back(f.Path.substr(base_.size() + 1) + " " + f.Kind);
    return out;
  }
};

TEST_F(ProbeTest, PatternExpansion) {
  for (const char* name : {"libcrypto-3-x64.dll", "LIBCRYPTO-1_1.DLL", "LIBEAY32.DLL", "python311.dll", "python3.dll",
                           "python3x.dll", "python3_.dll"}) {
    MakeFile(std::string("Pkg\\bin\\") + name);
  }
  MakeDir("Pkg\\lib\\python3.11\\site-packages");
  MakeDir("Pkg\\lib\\python3.9\\site-packages");
  MakeFile("[ab]\\sqlite3.dll");
  MakeFile("a\\sqlite3.dll");
  const struct {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"Pkg\\bin\\libcrypto*.dll", {"Pkg\\bin\\libcrypto-3-x64.dll"}},  // case-sensitive
      {"Pkg\\bin\\libeay32.dll", {"Pkg\\bin\\libeay32.dll"}},           // plain: the pattern's spelling
      {"Pkg\\bin\\python3*.dll",
       {"Pkg\\bin\\python3.dll", "Pkg\\bin\\python311.dll", "Pkg\\bin\\python3_.dll", "Pkg\\bin\\python3x.dll"}},
      {"Pkg\\bin\\python3?.dll", {"Pkg\\bin\\python3_.dll", "Pkg\\bin\\python3x.dll"}},
      {"Pkg\\bin\\python3[0-9]*.dll", {"Pkg\\bin\\python311.dll"}},
      {"Pkg\\bin\\python3[^0-9].dll", {"Pkg\\bin\\python3_.dll", "Pkg\\bin\\python3x.dll"}},
      {"Pkg\\bin\\python3[x_].dll", {"Pkg\\bin\\python3_.dll", "Pkg\\bin\\python3x.dll"}},
      {"Pkg\\lib\\python*\\site-packages",
       {"Pkg\\lib\\python3.11\\site-packages", "Pkg\\lib\\python3.9\\site-packages"}},
      {"Pkg\\bin\\python3[.dll", {}},  // malformed
      {"Pkg\\bin\\python3[].dll", {}},
      {"Pkg\\b[in\\python3.dll", {}},
      {"Pkg\\missing\\*.dll", {}},
      {"Pkg\\bin\\*.exe", {}},
      {"[ab]\\sqlite3.dll", {"a\\sqlite3.dll"}},  // a '[' in the root starts a class
  };
  for (const auto& c : cases) {
    std::vector<std::string> want;
    for (const std::string& w : c.want) want.push_back(P(w));
    EXPECT_EQ(expandComponentPattern(P(c.pattern)), want) << c.pattern;
  }
}

TEST_F(ProbeTest, NmapPackage) {
  installationAnchor nmap = Anchor("Nmap 7.95", "Nmap Project", "Nmap", "Nmap\\uninstall.exe");
  const std::string core = "Nmap\\zenmap\\lib\\python3.11\\site-packages\\";
  MakeFile(core + "zenmapCore\\Version.py", "VERSION = \"7.95\"\n");
  MakeFile(core + "zenmapGUI\\App.py", "");
  for (const char* f : {"Nmap\\zenmap\\bin\\pythonw.exe", "Nmap\\zenmap\\bin\\python.exe", "Nmap\\zenmap.exe",
                        "Nmap\\ncat.exe", "Nmap\\NPING.EXE", "Nmap\\libssl-3-x64.dll", "Nmap\\bin\\sqlite3.dll"}) {
    MakeFile(f);
  }
  // Not a PE file, and not looked for outside the Nmap package.
  MakeFile("Nmap\\libcrypto-3-x64.dll", "not an image");
  installationAnchor other = Anchor("Tools", "Acme", "Tools", "Tools\\tool.exe");
  MakeFile("Tools\\ncat.exe");
  MakeFile("Tools\\lib64\\sqlite3.dll");

  Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {nmap, other});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Found(r.value()), (std::vector<std::string>{
                                  "Nmap\\zenmap\\bin\\pythonw.exe zenmap",
                                  "Nmap\\ncat.exe ncat",
                                  "Nmap\\nping.exe nping",
                                  "Nmap\\libssl-3-x64.dll openssl",
                                  "Nmap\\bin\\sqlite3.dll sqlite",
                                  "Nmap\\zenmap\\bin\\python.exe python",
                                  "Nmap\\zenmap\\bin\\pythonw.exe python",
                                  "Tools\\lib64\\sqlite3.dll sqlite",
                              }));
  ASSERT_FALSE(r.value().empty());
  EXPECT_EQ(r.value()[0].VersionFile, P(core + "zenmapCore\\Version.py"));
  EXPECT_EQ(r.value()[0].VersionText, "VERSION = \"7.95\"\n");
  EXPECT_EQ(r.value()[0].Anchor.Name, "Nmap 7.95");
  EXPECT_EQ(r.value().back().Anchor.Name, "Tools");
}

TEST_F(ProbeTest, ZenmapVersionFileTests) {
  // Which version files qualify; the fallback launchers are recorded only
  // when none does.
  const struct {
    const char* name;
    size_t size;
    bool withApp;
    bool versioned;
  } cases[] = {
      {"exact", 65536, true, true},
      {"larger", 65537, true, false},
      {"noapp", 10, false, false},
  };
  for (const auto& c : cases) {
    const std::string root = std::string(c.name);
    installationAnchor a = Anchor("Nmap", "Nmap", root, root + "\\zenmap\\zenmap.exe");
    MakeFile(root + "\\zenmap.exe");
    MakeFile(root + "\\zenmapCore\\Version.py", std::string(c.size, '#'));
    if (c.withApp) MakeFile(root + "\\zenmapGUI\\App.py", "");
    Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {a});
    ASSERT_FALSE(r.err) << r.err.message();
    if (c.versioned) {
      EXPECT_EQ(Found(r.value()), std::vector<std::string>{root + "\\zenmap.exe zenmap"}) << c.name;
      ASSERT_EQ(r.value().size(), 1u);
      EXPECT_EQ(r.value()[0].VersionText.size(), c.size);
    } else {
      EXPECT_EQ(Found(r.value()),
                (std::vector<std::string>{root + "\\zenmap.exe zenmap", root + "\\zenmap\\zenmap.exe zenmap"}))
          << c.name;
      for (const componentFile& f : r.value()) EXPECT_EQ(f.VersionFile, "");
    }
  }
}

// The version file swapped, after it passed its tests and before its text
// is read (while the launchers are tried), for a link to a file outside
// the package or for a named pipe: the text recorded is that of the file
// that was tested, and nothing waits on the pipe.
TEST_F(ProbeTest, ZenmapVersionFileSwappedBeforeItIsRead) {
  MakeFile("Outside\\Version.py", "VERSION = \"6.66\"\n");
  for (const bool fifo : {false, true}) {
    const std::string root = fifo ? "Fifo" : "Link";
    const std::string version = P(root + "\\zenmapCore\\Version.py");
    installationAnchor nmap = Anchor("Nmap 7.95", "Nmap Project", root, root + "\\uninstall.exe");
    MakeFile(root + "\\zenmapCore\\Version.py", "VERSION = \"7.95\"\n");
    MakeFile(root + "\\zenmapGUI\\App.py", "");
    MakeFile(root + "\\zenmap.exe");
    componentTrust trust;
    Error swap;
    bool swapped = false;
    trust.beforeOpen = [&](const std::string& path) {
      if (swapped || path != P(root + "\\zenmap.exe")) return;
      swapped = true;
      swap = platform::testing::RemoveFile(version);
      if (!swap)
        swap = fifo ? platform::testing::MakeFifo(version)
                    : platform::testing::MakeSymlink(version, P("Outside\\Version.py"));
    };
    Result<std::vector<componentFile>> r =
        probeComponentFiles(Deadline::After(std::chrono::seconds(30)), {nmap}, trust);
    ASSERT_TRUE(swapped) << root;
    if (swap) continue;  // this system makes no such file (Wine: no file links, no pipes)
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_EQ(Found(r.value()), std::vector<std::string>{root + "\\zenmap.exe zenmap"}) << root;
    EXPECT_EQ(r.value()[0].VersionFile, version);
    EXPECT_EQ(r.value()[0].VersionText, "VERSION = \"7.95\"\n") << root;
  }
}

TEST_F(ProbeTest, AnchorsThatContributeNothing) {
  MakeFile("Pkg\\sqlite3.dll");
  MakeFile("Elsewhere\\uninst.exe");
  installationAnchor first = Anchor("Pkg", "Acme", "Pkg", "Pkg\\pkg.exe");
  installationAnchor second = Anchor("Pkg again", "Acme", "Pkg", "Pkg\\pkg.exe");
  installationAnchor outside{"Pkg", "Acme", P("Pkg"), P("Elsewhere\\uninst.exe")};
  Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {outside, first, second});
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(Found(r.value()), std::vector<std::string>{"Pkg\\sqlite3.dll sqlite"});
  EXPECT_EQ(r.value()[0].Anchor.Name, "Pkg");

  Deadline expired = Deadline::After(std::chrono::seconds(-1));
  r = Probe(expired, {first});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "context deadline exceeded");
  EXPECT_FALSE(r.hasValue());
}

// The scanned folders and the plain names are found in any letter case,
// also beside names that are not ASCII; a file, not a folder, named like
// a scanned folder hides nothing.
TEST_F(ProbeTest, FoldersAndPlainNamesInOtherLetterCase) {
  MakeFile("Pkg\\pkg.exe");
  MakeFile("Pkg\\PYTHON.EXE");
  MakeFile(
      "Pkg\\\xc3\x9c"
      "bersicht.txt",
      "");
  MakeFile("Pkg\\BIN\\SQLITE3.DLL");
  MakeFile("Pkg\\Lib64\\ssleay32.DLL");
  MakeFile("Pkg\\ZENMAP\\Bin\\pythonw.exe");
  MakeFile("Pkg\\lib", "");
  installationAnchor a = Anchor("Pkg", "Acme", "Pkg", "Pkg\\pkg.exe");
  Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {a});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Found(r.value()), (std::vector<std::string>{
                                  "Pkg\\python.exe python",
                                  "Pkg\\bin\\sqlite3.dll sqlite",
                                  "Pkg\\lib64\\ssleay32.dll openssl",
                                  "Pkg\\zenmap\\bin\\pythonw.exe python",
                              }));
}

// An installation root is a name, not a pattern: "[", "]", "*" and "?" in
// it match only themselves, while the rules' own wildcards still work below
// it. ("*" and "?" cannot occur in Windows names, but must not widen a
// search either.)
TEST_F(ProbeTest, RootsAreTakenLiterally) {
  std::vector<std::string> roots = {"Tool [x64]", "Tool ]x[", "Tool [a-z]"};
#ifndef _WIN32
  roots.push_back("Tool *");
  roots.push_back("Tool ?");
#endif
  // Decoys that the roots would name if they were patterns.
  for (const char* decoy : {"Tool x", "Tool a", "Tool A"}) {
    MakeFile(std::string(decoy) + "\\bin\\libcrypto-3-x64.dll");
  }
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    MakeFile(root + "\\bin\\libcrypto-3-x64.dll");
    MakeFile(root + "\\sqlite3.dll");
    installationAnchor a = Anchor("Tool", "Acme", root, root + "\\tool.exe");
    Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {a});
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(Found(r.value()),
              (std::vector<std::string>{root + "\\sqlite3.dll sqlite", root + "\\bin\\libcrypto-3-x64.dll openssl"}));
  }
}

// A package installed at a volume root ("C:\\" with its marker directly
// under it): the rules' patterns match the files directly under the root
// as well as the plain names.
TEST_F(ProbeTest, VolumeRootAnchor) {
  const std::string root = base_.substr(0, winpath::VolumeNameLen(base_)) + "\\";
  const std::vector<std::string> files = {root + "qm-probe-marker.txt", root + "libcrypto-3.dll", root + "sqlite3.dll"};
  for (const std::string& f : files) {
    Error err = platform::testing::WriteFileBytes(f, kPE);
    ASSERT_FALSE(err) << err.message();
  }
  installationAnchor a{"Tool", "Acme", root, files[0]};
  Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {a});
  for (const std::string& f : files) (void)platform::testing::RemoveFile(f);
  ASSERT_FALSE(r.err) << r.err.message();
  std::vector<std::string> found;
  for (const componentFile& f : r.value()) found.push_back(f.Path + " " + f.Kind);
  EXPECT_EQ(found, (std::vector<std::string>{root + "libcrypto-3.dll openssl", root + "sqlite3.dll sqlite"}));
}

TEST_F(ProbeTest, AtMost2048Files) {
  installationAnchor a = Anchor("Py", "PSF", "Py", "Py\\py.exe");
  for (int i = 0; i < 2048; ++i) MakeFile("Py\\python3_" + std::to_string(10000 + i) + ".dll");
  Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {a});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value().size(), 2048u);

  MakeFile("Py\\python3_x.dll");
  r = Probe(Deadline::Never(), {a});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "component discovery exceeds 2048 files; full inventory not sent");
  EXPECT_FALSE(r.hasValue());
}

// A user hive's anchors have their own bounds, after the machine's: a hive
// that breaks one adds nothing, and neither the machine nor another user
// loses anything by it.
TEST_F(ProbeTest, UserHivesWithinTheirBounds) {
  MakeFile("Machine\\python3.dll");
  MakeFile("Flood\\python3.dll");
  for (size_t i = 0; i < kMaxHiveComponentFiles; ++i) MakeFile("Flood\\python3_" + std::to_string(10000 + i) + ".dll");
  MakeFile("Other\\sqlite3.dll");
  MakeFile("Full\\python3.dll");
  installationAnchor machine = Anchor("Machine", "Acme", "Machine", "Machine\\python3.dll");
  installationAnchor flood = Anchor("Flood", "Eve", "Flood", "Flood\\python3.dll");
  flood.Hive = "S-1-5-21-1-1001";
  installationAnchor other = Anchor("Other", "Bob", "Other", "Other\\sqlite3.dll");
  other.Hive = "S-1-5-21-1-1002";
  installationAnchor machineRootAgain = Anchor("Again", "Bob", "Machine", "Machine\\python3.dll");
  machineRootAgain.Hive = "S-1-5-21-1-1002";
  const std::vector<std::string> kept = {"Machine\\python3.dll python", "Other\\sqlite3.dll sqlite"};

  // Over its file budget: the flood is dropped; the machine's anchor,
  // listed last, is still probed first.
  Result<std::vector<componentFile>> r = Probe(Deadline::Never(), {flood, other, machineRootAgain, machine});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Found(r.value()), kept);

  // No time left for the users once the metadata stage is reserved: the
  // machine's files only. (Before the machine's folder fills up below, so
  // that probing it takes no noticeable part of that time.)
  r = Probe(Deadline::After(kMetadataStageReserve / 2), {other, machine});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Found(r.value()), std::vector<std::string>{"Machine\\python3.dll python"});

  // Within budget, but beyond what the machine's files left of the whole.
  for (size_t i = 0; i + 1 < kMaxComponentFiles; ++i)
    MakeFile("Machine\\python3_" + std::to_string(10000 + i) + ".dll");
  installationAnchor full = Anchor("Full", "Eve", "Full", "Full\\python3.dll");
  full.Hive = "S-1-5-21-1-1001";
  r = Probe(Deadline::Never(), {full, machine});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value().size(), kMaxComponentFiles);
  EXPECT_EQ(r.value().back().Anchor.Name, "Machine");
}

// However many anchors name one folder, in whatever letter case, it is
// listed once.
TEST_F(ProbeTest, AFolderIsListedOnce) {
  for (int i = 0; i < 50; ++i) MakeFile("Big\\junk" + std::to_string(i) + ".txt");
  MakeFile("Big\\sqlite3.dll");
  std::vector<installationAnchor> anchors;
  for (int i = 0; i < 500; ++i) {
    anchors.push_back(Anchor("Big", "Eve", i % 2 ? "Big" : "BIG", "Big\\sqlite3.dll"));
    anchors.back().Hive = "S-1-5-21-1-1001";
  }
  componentTrust one, many;
  Result<std::vector<componentFile>> r = probeComponentFiles(Deadline::Never(), {anchors[0]}, one);
  ASSERT_FALSE(r.err) << r.err.message();
  r = probeComponentFiles(Deadline::Never(), anchors, many);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Found(r.value()), std::vector<std::string>{"BIG\\sqlite3.dll sqlite"});
  EXPECT_EQ(many.counters.listings, one.counters.listings);
}

// Links that the host made, for systems where the test cannot make them
// (Windows under Wine): Real\Foo\bin\x.dll, Real\Foo\lbin -> bin, Up -> Real.
TEST(HostMadeLinks, ProbingFindsNothing) {
  std::optional<std::string> tree = platform::GetEnv("QM_HOST_LINK_TREE");
  if (!tree) GTEST_SKIP() << "no host-made link tree";
  auto P = [&](std::string_view rel) { return winpath::Join({*tree, rel}); };
  Result<std::vector<componentFile>> r =
      Probe(Deadline::Never(), {{"Up", "Acme", P("Up\\Foo"), P("Up\\Foo\\bin\\x.dll")},
                                {"Real", "Acme", P("Real\\Foo"), P("Real\\Foo\\lbin\\x.dll")}});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.value().empty());
}

TEST(ComponentFileSet, RepeatsAreNotCounted) {
  componentFileSet set;
  for (int i = 0; i < 2048; ++i) {
    ASSERT_FALSE(set.record({{}, "C:\\P\\f" + std::to_string(i) + ".dll", "python", "", ""}));
  }
  EXPECT_FALSE(set.record({{}, "c:\\p\\F0.DLL", "python", "", ""}));         // the same key
  EXPECT_FALSE(set.record({{}, "C:\\P\\x\\..\\f1.dll", "python", "", ""}));  // cleaned first
  Error err = set.record({{}, "C:\\P\\f0.dll", "zenmap", "", ""});           // another kind
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "component discovery exceeds 2048 files; full inventory not sent");
  EXPECT_EQ(set.files().size(), 2048u);
}

}  // namespace
}  // namespace qm::agent
