// The OS metadata collector, with the powershell stand-in as the machine's
// Windows PowerShell.
#include "internal/inventory/os_metadata_windows.h"

#include <gtest/gtest.h>

#include "tests/inventory/os_metadata_output.h"
#include "tests/constrained_language.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using testing::FakeMachine;
using testing::ScopedEnv;

TEST(OSMetadataScriptTest, ConstrainedLanguageOnly) { ExpectConstrainedLanguageOnly(osMetadataScript); }

TEST(CollectOSMetadataTest, BestEffort) {
  FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  {
    ScopedEnv env{{"FAKE_PS_OSMETA_STDOUT", OSMetadataOutput("Windows 10 Pro", "10", "0", "22631", "4317") + "\\r\\n"}};
    OSMetadata m = collectOSMetadata();
    EXPECT_EQ(m.name, "Windows 11 Pro");
    EXPECT_EQ(m.version, "10.0.22631.4317");
    EXPECT_EQ(m.build, "22631");
  }
  struct Case {
    std::string out, exit;
  } failures[] = {
      {OSMetadataOutput("Windows 10 Pro", "10", "0", "22631", "1"), "1"},  // the script failed
      {OSMetadataOutput("Windows 10 Pro", "10", "0", "0", "1"), "0"},      // invalid build
      {"", "0"},                                                           // the stub
  };
  for (const Case& c : failures) {
    ScopedEnv env{{"FAKE_PS_OSMETA_STDOUT", c.out}, {"FAKE_PS_OSMETA_EXIT", c.exit}};
    OSMetadata m = collectOSMetadata();
    EXPECT_EQ(m.name + m.version + m.build, "") << c.out;
  }
#ifndef _WIN32
  // No PowerShell to run: SystemRoot names no folder of the machine.
  ScopedEnv env{{"FAKE_PS_OSMETA_STDOUT", OSMetadataOutput("Windows 10 Pro", "10", "0", "22631", "1")},
                {"SystemRoot", "Windows"}};
  OSMetadata m = collectOSMetadata();
  EXPECT_EQ(m.name + m.version + m.build, "");
#endif
}

}  // namespace
}  // namespace qm::agent
