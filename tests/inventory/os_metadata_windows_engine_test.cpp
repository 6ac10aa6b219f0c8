// The OS metadata script in a real PowerShell, its output read back by the
// agent's parser.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "internal/inventory/os_metadata.h"
#include "tests/script_engine.h"

namespace qm::agent {
namespace {

const std::string kCurrentVersion = kMachine + "\\Microsoft\\Windows NT\\CurrentVersion";

struct OSCase {
  std::string name;
  Fixture fixture;
  OSMetadata want;  // all empty when the collection gives nothing
  bool scriptFails = false;
};
void PrintTo(const OSCase& c, std::ostream* os) { *os << c.name; }

Fixture Values(Fixture values) { return {{"keys", {{kCurrentVersion, std::move(values)}}}}; }

std::vector<OSCase> Cases() {
  // clang-format off
  return {
      {"Windows10",
       Values({{"ProductName", "Windows 10 Pro"}, {"CurrentVersion", "6.3"}, {"CurrentBuild", "19045"},
               {"CurrentBuildNumber", "19045"}, {"CurrentMajorVersionNumber", 10}, {"CurrentMinorVersionNumber", 0},
               {"UBR", 5011}}),
       {"Windows 10 Pro", "10.0.19045.5011", "19045"}},
      // Windows 11 still calls itself Windows 10 in the registry.
      {"Windows11",
       Values({{"ProductName", "Windows 10 Enterprise"}, {"CurrentBuildNumber", "22631"},
               {"CurrentMajorVersionNumber", 10}, {"CurrentMinorVersionNumber", 0}, {"UBR", 4317}}),
       {"Windows 11 Enterprise", "10.0.22631.4317", "22631"}},
      {"RevisionMissing",
       Values({{"ProductName", "Windows 10 Pro"}, {"CurrentBuildNumber", "22000"},
               {"CurrentMajorVersionNumber", 10}, {"CurrentMinorVersionNumber", 0}}),
       {"Windows 11 Pro", "10.0.22000", "22000"}},
      {"RevisionZero",
       Values({{"ProductName", "Windows 10 Pro"}, {"CurrentBuildNumber", "19041"},
               {"CurrentMajorVersionNumber", 10}, {"CurrentMinorVersionNumber", 0}, {"UBR", 0}}),
       {"Windows 10 Pro", "10.0.19041.0", "19041"}},
      // Before the numeric version values: CurrentVersion, CurrentBuild.
      {"OlderShape",
       Values({{"ProductName", "Windows 8.1 Pro"}, {"CurrentVersion", "6.3"}, {"CurrentBuild", "9600"}, {"UBR", 21563}}),
       {"Windows 8.1 Pro", "6.3.9600.21563", "9600"}},
      {"ValuesOfOtherKindsReadAsText",
       Values({{"ProductName", {{"multi", {"Windows 10", "Pro"}}}}, {"CurrentBuildNumber", 22631},
               {"CurrentMajorVersionNumber", "10"}, {"CurrentMinorVersionNumber", {{"qword", 0}}}, {"UBR", "4317"}}),
       {"Windows 11 Pro", "10.0.22631.4317", "22631"}},
      {"RevisionOfAnotherKind",
       Values({{"ProductName", "Windows 10 Pro"}, {"CurrentBuildNumber", "22631"},
               {"CurrentMajorVersionNumber", 10}, {"CurrentMinorVersionNumber", 0}, {"UBR", {{"binary", {1, 2}}}}}),
       {}},
      {"KeyMissing", {{"keys", {{kMachine + "\\Microsoft\\Windows NT", Fixture::object()}}}}, {}, true},
      {"KeyDenied", {{"keys", Fixture::object()}, {"denied", {kCurrentVersion}}}, {}, true},
  };
  // clang-format on
}

class OSMetadataScriptEngineTest : public ScriptEngineTest,
                                   public ::testing::WithParamInterface<std::tuple<OSCase, LanguageMode>> {};

// As collectOSMetadata reads it: a failed run or a refused output gives
// three empty texts.
TEST_P(OSMetadataScriptEngineTest, ReadBack) {
  const OSCase& c = std::get<0>(GetParam());
  UseMode(std::get<1>(GetParam()));
  Serve(c.fixture);
  Result<std::string> run = PlainRun(osMetadataScript);
  OSMetadata got;
  if (!run.err) {
    Result<OSMetadata> parsed = parseWindowsOSMetadata(run.value());
    if (!parsed.err) got = parsed.value();
  }
  EXPECT_EQ(std::vector<std::string>({got.name, got.version, got.build}),
            std::vector<std::string>({c.want.name, c.want.version, c.want.build}))
      << (run.err ? run.err.message() : run.value());
  // The script fails when it cannot read the key, and only then.
  EXPECT_EQ(bool(run.err), c.scriptFails);
}

INSTANTIATE_TEST_SUITE_P(Cases, OSMetadataScriptEngineTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kLanguageModes)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + ModeSuffix(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace qm::agent
