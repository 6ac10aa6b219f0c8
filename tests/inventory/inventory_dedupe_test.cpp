// De-duplication and the final order of the entries.
#include "internal/inventory/inventory_dedupe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "tests/software_entry.h"

namespace qm::agent {
namespace {

TEST(Fingerprint, DigestOfLoweredFieldsJoinedByZeroBytes) {
  Software s = Sw("Ab", "V1", "Pub", "Registry");
  EXPECT_EQ(fingerprint(s), Sha256::Hex(Sha256::Sum(std::string("ab\0v1\0pub\0registry", 18))));
  EXPECT_EQ(fingerprint(Sw("A\xff")), fingerprint(Sw("a\uFFFD")));  // invalid byte counts as U+FFFD
  EXPECT_NE(fingerprint(Sw("a", "b")), fingerprint(Sw("ab", "")));
  Software withEvidence = s;
  withEvidence.Evidence = std::make_shared<FileEvidence>();
  EXPECT_EQ(fingerprint(withEvidence), fingerprint(s));
}

std::vector<std::string> Names(const std::vector<Software>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.Name + "|" + s.Version + "|" + s.Publisher + "|" + s.Source);
  return out;
}

TEST(Dedupe, TrimsDropsNamelessAndKeepsFirstOfEachIdentity) {
  auto ev = std::make_shared<FileEvidence>();
  Software first = Sw(" Foo ", "1.0", "ACME", "registry");
  first.Evidence = ev;
  std::vector<Software> in = {
      first,
      Sw("foo", "1.0", "acme", "REGISTRY"),      // same identity, later: dropped
      Sw("\u00a0\u3000", "1", "p", "registry"),  // white space only: dropped
      Sw("", "1", "p", "registry"),
      Sw("\u200b", "", "", "registry"),  // not white space: kept
      Sw("Bar", "", "", ""),             // empty version/publisher/source kept
  };
  std::vector<Software> out = dedupe(in);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"Bar|||", "Foo|1.0|ACME|registry", "\u200b|||registry"}));
  EXPECT_EQ(out[1].Evidence, ev);  // the survivor keeps its own evidence
  EXPECT_EQ(in[0].Name, " Foo ");  // the input is not changed
}

// Of equal registrations the first stays, and it counts as the machine's
// when any of them was: a user's copy of a machine-wide package keeps the
// machine's share of the upload.
TEST(Dedupe, AMachineWideDuplicateMakesTheSurvivorMachineWide) {
  auto hive = [](Software s, std::string h) {
    s.Hive = std::move(h);
    return s;
  };
  const std::string u = "S-1-5-21-1-2-3-1001", v = "S-1-5-21-1-2-3-1002";
  std::vector<Software> in = {
      hive(Sw("Both", "1", "P"), u),  hive(Sw("both", "1", "p"), ""),  // the user's first
      hive(Sw("Users", "1", "P"), u), hive(Sw("USERS", "1", "P"), v),  // two users: the first's
      hive(Sw("Mine", "1", "P"), u),  hive(Sw("Machine", "1", "P"), ""), hive(Sw("machine", "1", "P"), u),
  };
  std::vector<std::string> got;
  for (const Software& s : dedupe(in)) got.push_back(s.Name + "/" + s.Hive);
  EXPECT_EQ(got, (std::vector<std::string>{"Both/", "Machine/", "Mine/" + u, "Users/" + u}));
}

TEST(Dedupe, OrderIsNameVersionSourcePublisherByUnsignedBytes) {
  std::vector<Software> in = {
      Sw("app", "9.0", "P", "registry"),
      Sw("app", "10.0", "P", "registry"),
      Sw("app", "", "P", "registry"),
      Sw("Zed", "1", "P", "registry"),
      Sw("tool", "1", "Zeta", "registry"),
      Sw("tool", "1", "Alpha", "registry"),
      Sw("tool", "1", "Zzz", "component_file"),
      Sw("\xc3\xa9", "1", "", "registry"),  // é: bytes above 0x7f sort last
      Sw("a", "b", "p", "s"),
      Sw("ab", "", "p", "s"),
  };
  EXPECT_EQ(Names(dedupe(in)), (std::vector<std::string>{
                                   "Zed|1|P|registry",
                                   "a|b|p|s",
                                   "ab||p|s",
                                   "app||P|registry",
                                   "app|10.0|P|registry",
                                   "app|9.0|P|registry",
                                   "tool|1|Zzz|component_file",
                                   "tool|1|Alpha|registry",
                                   "tool|1|Zeta|registry",
                                   "\xc3\xa9|1||registry",
                               }));
}

// Many entries: duplicates at every distance, nameless entries between
// them, and names that share long beginnings and differ only after them
// or in their white space. The result matches a plain reference.
TEST(Dedupe, LargeListMatchesReference) {
  // Five names, the first four sharing their first 25 bytes.
  const std::vector<std::string> names = {"Visual Studio Build Tools 2019", "Visual Studio Build Tools",
                                          "Visual Studio Build Toolsx", "Visual Studio Build Tools 2", "Other"};
  std::vector<Software> in;
  for (int i = 0; i < 400; ++i) {
    std::string name = names[(i / 4 + i / 37) % names.size()];
    switch (i % 4) {  // the same identity spelled four ways
      case 1: name = text::ToLower(name); break;
      case 2:
        name = " " + name + "\t";
        for (char& c : name) c = static_cast<char>(std::toupper(c));
        break;
      case 3: name += "\u00a0"; break;
    }
    Software s = Sw(name, std::to_string(i / 2 % 3), i % 2 ? "Pub" : "PUB ", i % 11 ? "registry" : "component_file");
    s.Evidence = std::make_shared<FileEvidence>(FileEvidence{std::to_string(i), "", ""});
    in.push_back(s);
    if (i % 13 == 0) in.push_back(Sw(" "));
  }

  std::map<std::string, const Software*> first;  // identity -> first entry
  std::vector<Software> want;
  for (const Software& s : in) {
    std::string name(text::TrimSpace(s.Name));
    if (name.empty()) continue;
    std::string id = text::ToLower(name) + '\0' + text::ToLower(text::TrimSpace(s.Version)) + '\0' +
                     text::ToLower(text::TrimSpace(s.Publisher)) + '\0' + text::ToLower(text::TrimSpace(s.Source));
    if (!first.emplace(id, &s).second) continue;
    Software t = Sw(name, std::string(text::TrimSpace(s.Version)), std::string(text::TrimSpace(s.Publisher)),
                    std::string(text::TrimSpace(s.Source)));
    t.Evidence = s.Evidence;
    want.push_back(t);
  }
  std::sort(want.begin(), want.end(), [](const Software& a, const Software& b) {
    return std::tie(a.Name, a.Version, a.Source, a.Publisher) < std::tie(b.Name, b.Version, b.Source, b.Publisher);
  });

  std::vector<Software> got = dedupe(in);
  ASSERT_EQ(Names(got), Names(want));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Evidence, want[i].Evidence) << i;
}

TEST(Dedupe, EmptyInputs) {
  EXPECT_TRUE(dedupe({}).empty());
  EXPECT_TRUE(dedupe({Sw(" "), Sw("\t\r\n")}).empty());
}

}  // namespace
}  // namespace qm::agent
