#include "installer/custom_actions.h"

#include <gtest/gtest.h>

#include "installer/action_data.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/installer/installer_fakes.h"

namespace qm::installer {
namespace {

using testing::FakeScheduler;
using testing::FakeSecurity;
using testing::FakeSession;

constexpr const char* kToken = "enroll-SECRET-4b1d";
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1797505200)};

FakeSession installing(const std::string& url, const std::string& token) {
  FakeSession s;
  s.properties = {
      {"API_BASE_URL", url}, {"ENROLLMENT_TOKEN", token}, {"INSTALLDIR", "C:\\Program Files\\Quenmora\\Agent\\"}};
  return s;
}

// A deferred action's session: its data alone.
FakeSession deferred(const std::string& data) {
  FakeSession s;
  s.properties = {{"CustomActionData", data}};
  return s;
}

TEST(QmPrepare, HandsEachDeferredActionItsDataAndTheTokenOnlyToTheConfiguration) {
  FakeSession s = installing("https://inv.example/api", kToken);
  ASSERT_FALSE(qmPrepare(s));
  Result<actionData> config = decodeActionData(s.properties["QmWriteConfig"]);
  ASSERT_FALSE(config.err);
  EXPECT_EQ(config.value().APIBaseURL, "https://inv.example/api");
  EXPECT_EQ(config.value().EnrollmentToken, kToken);
  for (const char* action : {"QmRegisterTasks", "QmRemoveTasksRollback"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(s.properties[action], "{\"agent\":\"C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\agent.exe\"}");
  }
  EXPECT_TRUE(s.log.empty());
}

TEST(QmPrepare, ABadURLFailsBeforeAnythingChanges) {
  FakeSession s = installing("http://inv.example/api", kToken);
  EXPECT_EQ(qmPrepare(s).message(), "a API exige HTTPS");
  EXPECT_EQ(s.properties.count("QmWriteConfig"), 0u);

  // An uninstallation ignores the properties, and prepares the rollback.
  FakeSession removing = installing("http://inv.example/api", "");
  removing.properties["REMOVE"] = "ALL";
  EXPECT_FALSE(qmPrepare(removing));
  EXPECT_EQ(removing.properties.count("QmRemoveTasksRollback"), 1u);

  // A missing URL is judged against the stored configuration, later.
  FakeSession noURL = installing("", "");
  EXPECT_FALSE(qmPrepare(noURL));
}

TEST(QmRegisterTasks, BothTasksAsSystemInTheAgentsFolder) {
  FakeSession s = deferred("{\"agent\":\"C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\agent.exe\"}");
  FakeScheduler scheduler;
  ASSERT_FALSE(qmRegisterTasks(s, scheduler, kNow));
  ASSERT_EQ(scheduler.calls.size(), 2u);
  const char* names[] = {"Agent sync", "Agent heartbeat"};
  for (size_t i = 0; i < 2; ++i) {
    const FakeScheduler::Call& c = scheduler.calls[i];
    EXPECT_EQ(c.op, "register");
    EXPECT_EQ(c.folder, "\\Quenmora");
    EXPECT_EQ(c.name, names[i]);
    EXPECT_EQ(c.account, "S-1-5-18");
    EXPECT_NE(c.xml.find("<Command>C:\\Program Files\\Quenmora\\Agent\\agent.exe</Command>"), std::string::npos);
    // Each definition is written in the installer's log as registered.
    ASSERT_EQ(s.log.size(), 2u);
    EXPECT_EQ(s.log[i], "Quenmora Agent: task \\Quenmora\\" + std::string(names[i]) + "\n" + c.xml);
  }

  FakeScheduler refusing;
  refusing.failing = "Agent sync";
  EXPECT_EQ(qmRegisterTasks(s, refusing, kNow).message(), "scheduled task Agent sync: refused");
  EXPECT_EQ(qmRegisterTasks(deferred("{}"), scheduler, kNow).message(), "installer action data: no agent path");
}

TEST(QmRemoveTasks, EveryTaskTriedAndTheFirstFailureReported) {
  FakeScheduler scheduler;
  EXPECT_FALSE(qmRemoveTasks(scheduler));
  FakeScheduler refusing;
  refusing.failing = "Agent sync";
  EXPECT_EQ(qmRemoveTasks(refusing).message(), "scheduled task Agent sync: refused");
  ASSERT_EQ(refusing.calls.size(), 2u);
  EXPECT_EQ(refusing.calls[1].name, "Agent heartbeat");
  EXPECT_EQ(refusing.calls[1].op, "remove");
}

TEST(QmWriteConfig, WritesWithTheAgentsCodeAndLogsTheAccessListsNeverTheToken) {
  Result<std::string> scratch = platform::testing::NewScratchFolder();
  ASSERT_FALSE(scratch.err) << scratch.err.message();
  const std::string path = scratch.value() + "\\config.json";
  FakeSession first = installing("https://inv.example/api", kToken);
  ASSERT_FALSE(qmPrepare(first));
  FakeSession s = deferred(first.properties["QmWriteConfig"]);
  FakeSecurity security(scratch.value(), "S-1-5-32-544", false);
  ASSERT_FALSE(qmWriteConfig(s, path, security));
  EXPECT_EQ(platform::ReadWholeFile(path).value(),
            "{\n  \"api_base_url\": \"https://inv.example/api\",\n  \"enrollment_token\": \"" + std::string(kToken) +
                "\"\n}\n");
  // The folder before its lock file is made, the lock file, the folder as
  // written and as read back, and the file: every list the agent's own code
  // sets, in its order.
  const std::string folderList = "Quenmora Agent: access list " + platform::OwnerOnlySDDL(FakeSecurity::kAccount, true);
  const std::string fileList = "Quenmora Agent: access list " + platform::OwnerOnlySDDL(FakeSecurity::kAccount, false);
  EXPECT_EQ(s.log, (std::vector<std::string>{folderList + " on " + scratch.value(),
                                             fileList + " on " + scratch.value() + "\\.quenmora-config.lock",
                                             folderList + " on " + scratch.value(),
                                             folderList + " on " + scratch.value(), fileList + " on " + path}));
  platform::testing::RemoveScratchFolder(scratch.value());
}

TEST(ActionResult, AFailureIsShownWithTheAgentsNameAndEndsTheInstallation) {
  FakeSession s;
  EXPECT_EQ(actionResult(s, Error()), 0u);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(actionResult(s, Error::New("a API exige HTTPS")), 1603u);
  EXPECT_EQ(s.errors, std::vector<std::string>{"Quenmora Agent: a API exige HTTPS"});
}

}  // namespace
}  // namespace qm::installer
