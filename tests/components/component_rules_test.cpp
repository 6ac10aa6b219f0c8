// Component rules, identity keys and merging.
#include "internal/components/component_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::agent {
namespace {

using namespace std::string_literals;

Software Entry(std::string name, std::string version, std::string publisher) {
  Software s;
  s.Name = std::move(name);
  s.Version = std::move(version);
  s.Publisher = std::move(publisher);
  return s;
}

std::string Key(std::string_view name, std::string_view publisher, std::string_view version) {
  return std::string(name) + '\0' + std::string(publisher) + '\0' + std::string(version);
}

TEST(ComponentRules, TableShape) {
  ASSERT_EQ(componentRules.size(), 5u);
  const char* kinds[] = {"ncat", "nping", "openssl", "python", "sqlite"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(componentRules[i].Kind, kinds[i]);
  EXPECT_EQ(componentRules[0].Publishers, nmapPublishers);
  EXPECT_EQ(componentWord(nmapPublishers[2]), "insecurecomllc");
  EXPECT_EQ(componentRules[2].Patterns,
            (std::vector<std::string_view>{"libcrypto*.dll", "libssl*.dll", "libeay32.dll", "ssleay32.dll"}));
}

TEST(ComponentRules, Folding) {
  EXPECT_EQ(componentWord("Python Software Foundation"), "pythonsoftwarefoundation");
  EXPECT_EQ(componentWord("Pyth\xc3\xb6n"), "pythn");
  EXPECT_EQ(componentWord("Nmap - Zenmap GUI"), "nmapzenmapgui");
  EXPECT_EQ(componentWord("OpenSSL Software Foundation Inc."), "opensslsoftwarefoundationinc");
  EXPECT_EQ(componentWord(" -.\xff "), "");
  EXPECT_FALSE(containsComponentWord({}, ""));
  EXPECT_FALSE(containsComponentWord({}, "SQLite"));
  EXPECT_TRUE(containsComponentWord({"SQLite"}, " s-q-l-i-t-e "));
  EXPECT_FALSE(containsComponentWord({"SQLite"}, "--"));
  // Agrees with comparing the words, prefixes and empty words included.
  const char* texts[] = {"", "--", "SQLite", "SQLite3", "sqlit", "S Q L ite", "Pyth\xc3\xb6n", "pythn", "a1", "A-1 "};
  for (const char* a : texts) {
    for (const char* b : texts) {
      EXPECT_EQ(containsComponentWord({a}, b), componentWord(a) == componentWord(b)) << a << " | " << b;
    }
  }
}

TEST(ComponentRules, NormalizedVersion) {
  const struct {
    const char* in;
    const char* want;
    // clang-format off
  } cases[] = {{" 3.0.0 ", "3"},  {"3.10", "3.10"},         {"3.00", "3.00"}, {"1.1.1W", "1.1.1w"},
               {"7.0-beta", "7.0-beta"}, {"", ""}, {"0.0", "0"}, {"7.0", "7"}, {"\xc2\xa0" "7.0\t", "7"}};
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(normalizedComponentVersion(c.in), c.want) << c.in;
}

TEST(ComponentRules, Identity) {
  const struct {
    Software entry;
    std::optional<std::string> want;
  } cases[] = {
      {Entry("Python 3.11.4 (64-bit)", "3.11.4", "Python Software Foundation"),
       Key("python", "pythonsoftwarefoundation", "3.11.4")},
      {Entry("Python 3.11.4 (64-bit)", "3.11.4150.0", "Python Software Foundation"), std::nullopt},
      {Entry("SQLite (X64)", "3.45", "SQLite"), Key("sqlite", "sqlite", "3.45")},
      {Entry("Python (64-bit) 3.11", "3.11", "Python Software Foundation"), std::nullopt},
      {Entry("OpenSSL", " 3.0 ", "OpenSSL Project"), Key("openssl", "opensslproject", "3")},
      {Entry("OpenSSL", "3.00", "The OpenSSL Project"), Key("openssl", "opensslproject", "3.00")},
      {Entry("OpenSSL", "3", ""), std::nullopt},
      {Entry("Zenmap", "7.95", "Insecure.Com LLC"), Key("zenmap", "nmapproject", "7.95")},
      {Entry("Nmap - Zenmap GUI", "", "Nmap Software LLC"), Key("zenmap", "nmapproject", "")},
      {Entry("Nmap 7.95", "7.95", "Nmap Project"), std::nullopt},
      {Entry("  NCAT 7.95  ", "7.95", "nmap project"), Key("ncat", "nmapproject", "7.95")},
  };
  for (const auto& c : cases) EXPECT_EQ(componentIdentity(c.entry), c.want) << c.entry.Name;
}

std::vector<std::string> Names(const std::vector<Software>& list) {
  std::vector<std::string> out;
  for (const Software& s : list) out.push_back(s.Name + " " + s.Version);
  return out;
}

TEST(ComponentMerge, AddsOnlyWhatThePlatformListLacks) {
  const Software platformPython = Entry("Python 3.11.4 (64-bit)", "3.11.4", "Python Software Foundation");
  const Software nmap = Entry("Nmap 7.95", "7.95", "Nmap Project");
  const struct {
    std::vector<Software> platform, components;
    std::vector<std::string> want;
  } cases[] = {
      {{platformPython}, {}, {"Python 3.11.4 (64-bit) 3.11.4"}},
      {{platformPython, nmap},
       {Entry("Python", "3.11.4", "Python Software Foundation"),
        Entry("Python", "3.12.1", "Python Software Foundation"), Entry("Python", "", "Python Software Foundation"),
        Entry("Ncat", "7.95", "Nmap Project")},
       {"Python 3.11.4 (64-bit) 3.11.4", "Nmap 7.95 7.95", "Python 3.12.1", "Ncat 7.95"}},
      {{},
       {Entry("Python", "", "Python Software Foundation"), Entry("Python", "", "Python Software Foundation")},
       {"Python "}},
      {{},
       {Entry("Zenmap", "", "Nmap Project"), Entry("Zenmap", "7.95", "Nmap Project"),
        Entry("Zenmap", "7.95.0", "Nmap Project"), Entry("Zenmap", "7.94", "Nmap Project")},
       {"Zenmap 7.95", "Zenmap 7.94"}},
      {{Entry("OpenSSL", "7.0.0", "OpenSSL Project")}, {Entry("OpenSSL", "7", "OpenSSL Project")}, {"OpenSSL 7.0.0"}},
      {{}, {Entry("Widget", "1.0", "Example Corp")}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(mergeComponentInventory(c.platform, c.components)), c.want);
  }
}

// Only a machine-wide registration stands for a machine-wide component; a
// user's stands only for that user's own.
TEST(ComponentMerge, UsersRegistrationsStandOnlyForTheirOwn) {
  auto of = [](Software s, const char* hive) {
    s.Hive = hive;
    return s;
  };
  const char* user = "S-1-5-21-1-1001";
  const char* other = "S-1-5-21-1-1002";
  const Software machineZenmap = Entry("Zenmap", "", "Nmap Project");
  const Software machineOpenSSL = Entry("OpenSSL", "3.0.13", "OpenSSL Project");
  const struct {
    const char* name;
    std::vector<Software> platform, components;
    std::vector<std::string> want;
  } cases[] = {
      {"a user's version stands not for the machine's versionless Zenmap",
       {of(Entry("Zenmap", "9.99", "Nmap Project"), user)},
       {machineZenmap},
       {"Zenmap 9.99", "Zenmap "}},
      {"a user's same identity stands not for the machine's",
       {of(Entry("OpenSSL", "3.0.13", "OpenSSL Project"), user)},
       {machineOpenSSL},
       {"OpenSSL 3.0.13", "OpenSSL 3.0.13"}},
      {"the machine's stands for a user's", {machineOpenSSL}, {of(machineOpenSSL, user)}, {"OpenSSL 3.0.13"}},
      {"a user's stands for their own, not another user's",
       {of(machineOpenSSL, user)},
       {of(machineOpenSSL, user), of(machineOpenSSL, other)},
       {"OpenSSL 3.0.13", "OpenSSL 3.0.13"}},
      {"an accepted machine component stands for a user's",
       {},
       {machineOpenSSL, of(machineOpenSSL, user)},
       {"OpenSSL 3.0.13"}},
  };
  for (const auto& c : cases) {
    const std::vector<Software> got = mergeComponentInventory(c.platform, c.components);
    EXPECT_EQ(Names(got), c.want) << c.name;
  }
  // The machine's component is the one added, with its origin.
  const std::vector<Software> got = mergeComponentInventory(cases[0].platform, {machineZenmap});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Hive, "");
}

TEST(ComponentMerge, KeepsPlatformEntriesAndEvidence) {
  Software dup = Entry("SQLite", "3.45", "SQLite");
  Software comp = Entry("SQLite", "3.46", "SQLite");
  comp.Evidence = std::make_shared<FileEvidence>(FileEvidence{"Pkg", "C:\\Pkg\\sqlite3.dll", "PE ProductVersion"});
  std::vector<Software> got = mergeComponentInventory({dup, dup}, {comp});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].Evidence, comp.Evidence);
}

}  // namespace
}  // namespace qm::agent
