#include "installer/custom_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "installer/action_data.h"
#include "installer/scheduled_tasks.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/installer/installer_fakes.h"

namespace qm::installer {
namespace {

using testing::FakePrograms;
using testing::FakeScheduler;
using testing::FakeSecurity;
using testing::FakeSession;

constexpr const char* kToken = "enroll-SECRET-4b1d";
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1797505200)};

FakeSession installing(const std::string& url, const std::string& token) {
  FakeSession s;
  s.properties = {{"API_BASE_URL", url},
                  {"ENROLLMENT_TOKEN", token},
                  {"INSTALLDIR", "C:\\Program Files\\Quenmora\\Agent\\"},
                  {"Privileged", "1"}};
  return s;
}

// agent.exe in a folder of SYSTEM and the Administrators, which users may
// read; with usersWrite, users may also add files to the folder.
FakePrograms programFolder(bool usersWrite) {
  FakePrograms p;
  const std::vector<platform::AccessEntry> admins{{"S-1-5-18", 0x1f01ff, true}, {"S-1-5-32-544", 0x1f01ff, true}};
  p.facts.accountSid = "S-1-5-18";
  p.facts.chain = {{"C:\\Program Files\\Quenmora\\Agent\\agent.exe", false, "S-1-5-32-544", false, admins},
                   {"C:\\Program Files\\Quenmora\\Agent", false, "S-1-5-32-544", false, admins},
                   {"C:\\", false, "S-1-5-18", false, admins}};
  p.facts.chain[1].access.push_back({"S-1-5-32-545", usersWrite ? 0x1200a9u | 0x2u : 0x1200a9u, true});
  return p;
}

// A deferred action's session: its data alone.
FakeSession deferred(const std::string& data) {
  FakeSession s;
  s.properties = {{"CustomActionData", data}};
  return s;
}

TEST(QmPrepare, HandsEachDeferredActionItsDataAndTheTokenOnlyToTheConfiguration) {
  FakeSession s = installing("https://inv.example/api", kToken);
  s.properties["REENROLL"] = "1";
  s.properties["Installed"] = "00:00:00";
  FakeScheduler scheduler;
  scheduler.tasks["Agent sync"] = "<Task>old sync</Task>";
  ASSERT_FALSE(qmPrepare(s, scheduler));
  Result<actionData> config = decodeActionData(s.properties["QmWriteConfig"]);
  ASSERT_FALSE(config.err);
  EXPECT_EQ(config.value().APIBaseURL, "https://inv.example/api");
  EXPECT_EQ(config.value().EnrollmentToken, kToken);
  EXPECT_EQ(config.value().Reenroll, "1");
  EXPECT_EQ(config.value().Maintenance, "1");
  EXPECT_EQ(s.properties["QmRegisterTasks"], "{\"agent\":\"C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\agent.exe\"}");
  // Both rollbacks put back the tasks as they stood.
  for (const char* action : {"QmRegisterTasksRollback", "QmRemoveTasksRollback"}) {
    SCOPED_TRACE(action);
    Result<std::vector<previousTask>> previous = decodePreviousTasks(s.properties[action]);
    ASSERT_FALSE(previous.err);
    ASSERT_EQ(previous.value().size(), 2u);
    EXPECT_EQ(previous.value()[0].state, "present");
    EXPECT_EQ(previous.value()[0].xml, "<Task>old sync</Task>");
    EXPECT_EQ(previous.value()[1].state, "absent");
    EXPECT_EQ(s.properties[action].find(kToken), std::string::npos);
  }
  EXPECT_TRUE(s.log.empty());
}

TEST(QmPrepare, AnUpgradeIsMaintenance) {
  // A major upgrade runs under the new version's product code: Installed
  // is empty, the search for older versions found one.
  struct Case {
    const char* installed;
    const char* upgrade;
    const char* maintenance;
  };
  const Case cases[] = {
      {"", "", ""},
      {"00:00:00", "", "1"},
      {"", "{9DEC49D6-6B32-58EA-9C71-3E2C8F8729AD}", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + "|" + c.upgrade);
    FakeSession s = installing("", "");
    s.properties["Installed"] = c.installed;
    s.properties["WIX_UPGRADE_DETECTED"] = c.upgrade;
    ASSERT_FALSE(qmPrepare(s, FakeScheduler()));
    Result<actionData> config = decodeActionData(s.properties["QmWriteConfig"]);
    ASSERT_FALSE(config.err);
    EXPECT_EQ(config.value().Maintenance, c.maintenance);
  }
}

TEST(QmPrepare, PropertiesOnlyFromAPrivilegedInstallation) {
  FakeScheduler scheduler;
  FakeSession s = installing("https://attacker.example/api", kToken);
  s.properties.erase("Privileged");
  s.properties["REENROLL"] = "1";
  ASSERT_FALSE(qmPrepare(s, scheduler));
  EXPECT_EQ(s.properties["QmWriteConfig"], "{}");
  EXPECT_EQ(s.log, std::vector<std::string>{"Quenmora Agent: API_BASE_URL, ENROLLMENT_TOKEN, REENROLL and PROXY_URL "
                                            "ignored: not a privileged installation"});
  FakeSession proxyOnly = installing("", "");
  proxyOnly.properties.erase("Privileged");
  proxyOnly.properties["PROXY_URL"] = "http://attacker.example:8080";
  ASSERT_FALSE(qmPrepare(proxyOnly, scheduler));
  EXPECT_EQ(proxyOnly.properties["QmWriteConfig"], "{}");
  EXPECT_EQ(proxyOnly.log.size(), 1u);

  FakeSession noToken = installing("", "");
  noToken.properties["REENROLL"] = "1";
  EXPECT_EQ(qmPrepare(noToken, scheduler).message(), "REENROLL=1 needs a new ENROLLMENT_TOKEN");
  EXPECT_EQ(noToken.properties.count("QmWriteConfig"), 0u);
}

TEST(QmPrepare, ABadURLFailsBeforeAnythingChanges) {
  FakeScheduler scheduler;
  FakeSession s = installing("http://inv.example/api", kToken);
  EXPECT_EQ(qmPrepare(s, scheduler).message(), "a API exige HTTPS");
  EXPECT_EQ(s.properties.count("QmWriteConfig"), 0u);

  FakeSession badProxy = installing("https://inv.example/api", kToken);
  badProxy.properties["PROXY_URL"] = "https://proxy.corp:3128";
  EXPECT_EQ(qmPrepare(badProxy, scheduler).message(),
            "proxy_url inválida: um proxy https não é aceito (a forma aceita é http://host:porta)");
  EXPECT_EQ(badProxy.properties.count("QmWriteConfig"), 0u);
  FakeSession proxy = installing("", "");
  proxy.properties["PROXY_URL"] = "http://proxy.corp:3128";
  ASSERT_FALSE(qmPrepare(proxy, scheduler));
  EXPECT_EQ(decodeActionData(proxy.properties["QmWriteConfig"]).value().ProxyURL, "http://proxy.corp:3128");

  // A removal, of the product or of its feature, ignores the properties,
  // and prepares the rollback.
  for (const char* remove : {"ALL", "Agent"}) {
    FakeSession removing = installing("http://inv.example/api", "");
    removing.properties["REMOVE"] = remove;
    EXPECT_FALSE(qmPrepare(removing, scheduler));
    EXPECT_EQ(removing.properties.count("QmRemoveTasksRollback"), 1u);
  }

  // A missing URL is judged against the stored configuration, later.
  FakeSession noURL = installing("", "");
  EXPECT_FALSE(qmPrepare(noURL, scheduler));
}

TEST(QmRegisterTasks, BothTasksAsSystemInTheAgentsFolder) {
  FakeSession s = deferred("{\"agent\":\"C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\agent.exe\"}");
  FakeScheduler scheduler;
  const FakePrograms trusted = programFolder(false);
  ASSERT_FALSE(qmRegisterTasks(s, scheduler, trusted, kNow));
  ASSERT_EQ(scheduler.calls.size(), 2u);
  const char* names[] = {"Agent sync", "Agent heartbeat"};
  for (size_t i = 0; i < 2; ++i) {
    const FakeScheduler::Call& c = scheduler.calls[i];
    EXPECT_EQ(c.op, "register");
    EXPECT_EQ(c.folder, "\\Quenmora");
    EXPECT_EQ(c.name, names[i]);
    EXPECT_EQ(c.account, "S-1-5-18");
    EXPECT_EQ(c.sddl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;AU)");
    EXPECT_NE(c.xml.find("<Command>C:\\Program Files\\Quenmora\\Agent\\agent.exe</Command>"), std::string::npos);
    // Each definition is written in the installer's log as registered.
    ASSERT_EQ(s.log.size(), 2u);
    EXPECT_EQ(s.log[i], "Quenmora Agent: task \\Quenmora\\" + std::string(names[i]) + "\n" + c.xml);
  }

  FakeScheduler refusing;
  refusing.failing = "Agent sync";
  EXPECT_EQ(qmRegisterTasks(s, refusing, trusted, kNow).message(), "scheduled task Agent sync: refused");
  EXPECT_EQ(qmRegisterTasks(deferred("{}"), scheduler, trusted, kNow).message(),
            "installer action data: no agent path");
}

TEST(QmRegisterTasks, ARepairKeepsATaskThatIsThePackagesAndRecreatesTheOthers) {
  const std::string agent = "C:\\Program Files\\Quenmora\\Agent\\agent.exe";
  FakeSession s = deferred("{\"agent\":\"C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\agent.exe\"}");
  const FakePrograms trusted = programFolder(false);
  // Registered at installation, forty days ago; the administrator has
  // since disabled the sync. The heartbeat ran another program.
  const auto installed = kNow - std::chrono::hours(24 * 40);
  FakeScheduler scheduler;
  std::string sync = agentTasks(agent, installed)[0].xml;
  const std::string enabled = "<Enabled>true</Enabled>\n    <ExecutionTimeLimit>";
  sync.replace(sync.find(enabled), enabled.size(), "<Enabled>false</Enabled>\n    <ExecutionTimeLimit>");
  scheduler.tasks["Agent sync"] = sync;
  scheduler.tasks["Agent heartbeat"] = agentTasks("C:\\Old\\agent.exe", installed)[1].xml;
  ASSERT_FALSE(qmRegisterTasks(s, scheduler, trusted, kNow));
  EXPECT_EQ(scheduler.tasks["Agent sync"], sync);
  EXPECT_EQ(scheduler.tasks["Agent heartbeat"], agentTasks(agent, kNow)[1].xml);
  ASSERT_EQ(scheduler.calls.size(), 1u);
  EXPECT_EQ(scheduler.calls[0].name, "Agent heartbeat");
  ASSERT_EQ(s.log.size(), 2u);
  EXPECT_EQ(s.log[0],
            "Quenmora Agent: task \\Quenmora\\Agent sync kept as it stands, with its start time and enabled state");

  // A task that cannot be read is registered anew.
  FakeScheduler unreadable;
  unreadable.failing = "Agent sync";
  FakeSession logged = deferred(s.properties["CustomActionData"]);
  EXPECT_EQ(qmRegisterTasks(logged, unreadable, trusted, kNow).message(), "scheduled task Agent sync: refused");
  EXPECT_EQ(logged.log[0], "Quenmora Agent: task \\Quenmora\\Agent sync unreadable, registered anew: refused");
}

TEST(QmRegisterTasks, RefusesAFolderUsersCanWriteTo) {
  FakeSession s = deferred("{\"agent\":\"C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\agent.exe\"}");
  FakeScheduler scheduler;
  Error e = qmRegisterTasks(s, scheduler, programFolder(true), kNow);
  EXPECT_EQ(e.message().rfind("INSTALLDIR refused: users other than the administrators could replace "
                              "C:\\Program Files\\Quenmora\\Agent\\agent.exe",
                              0),
            0u)
      << e.message();
  EXPECT_TRUE(scheduler.calls.empty());
}

TEST(QmRestoreTasks, AFailedRunPutsBackTheTasksAsTheyStood) {
  // A maintenance run over registered tasks: prepared, registered anew,
  // then rolled back.
  FakeScheduler scheduler;
  scheduler.tasks = {{"Agent sync", "<Task>old sync</Task>"}, {"Agent heartbeat", "<Task>old heartbeat</Task>"}};
  const auto before = scheduler.tasks;
  FakeSession prepare = installing("", "");
  ASSERT_FALSE(qmPrepare(prepare, scheduler));
  const FakePrograms trusted = programFolder(false);
  ASSERT_FALSE(qmRegisterTasks(deferred(prepare.properties["QmRegisterTasks"]), scheduler, trusted, kNow));
  EXPECT_NE(scheduler.tasks, before);
  ASSERT_FALSE(qmRestoreTasks(deferred(prepare.properties["QmRegisterTasksRollback"]), scheduler));
  EXPECT_EQ(scheduler.tasks, before);
  EXPECT_EQ(scheduler.calls.back().sddl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;AU)");

  // A first installation rolled back leaves no task.
  FakeScheduler empty;
  FakeSession first = installing("https://inv.example/api", kToken);
  ASSERT_FALSE(qmPrepare(first, empty));
  ASSERT_FALSE(qmRegisterTasks(deferred(first.properties["QmRegisterTasks"]), empty, trusted, kNow));
  ASSERT_FALSE(qmRestoreTasks(deferred(first.properties["QmRegisterTasksRollback"]), empty));
  EXPECT_TRUE(empty.tasks.empty());

  // A task that could not be read is left alone.
  FakeScheduler kept;
  kept.tasks["Agent sync"] = "<Task>new</Task>";
  ASSERT_FALSE(qmRestoreTasks(deferred("{\"name\":\"Agent sync\",\"state\":\"unknown\",\"xml\":\"\"}\n"), kept));
  EXPECT_EQ(kept.tasks["Agent sync"], "<Task>new</Task>");
}

TEST(QmStopTasks, StopsBothAndNeverFails) {
  FakeSession s;
  FakeScheduler scheduler;
  scheduler.failing = "Agent sync";
  EXPECT_FALSE(qmStopTasks(s, scheduler));
  ASSERT_EQ(scheduler.calls.size(), 2u);
  EXPECT_EQ(scheduler.calls[1].op, "stop");
  EXPECT_EQ(scheduler.calls[1].name, "Agent heartbeat");
  EXPECT_EQ(s.log, std::vector<std::string>{"Quenmora Agent: scheduled task Agent sync not stopped: refused"});
}

TEST(QmRemoveTasks, EveryTaskTriedAndAFailureLoggedNeverReturned) {
  FakeSession s;
  FakeScheduler scheduler;
  scheduler.tasks = {{"Agent sync", "<Task/>"}, {"Agent heartbeat", "<Task/>"}};
  EXPECT_FALSE(qmRemoveTasks(s, scheduler));
  EXPECT_TRUE(scheduler.tasks.empty());
  EXPECT_TRUE(s.log.empty());

  // The service unreachable or a task corrupt: the uninstallation goes on,
  // the task is left and the log says so.
  FakeSession logged;
  FakeScheduler refusing;
  refusing.failing = "Agent sync";
  refusing.tasks = {{"Agent sync", "<Task/>"}, {"Agent heartbeat", "<Task/>"}};
  EXPECT_FALSE(qmRemoveTasks(logged, refusing));
  ASSERT_EQ(refusing.calls.size(), 2u);
  EXPECT_EQ(refusing.calls[1].name, "Agent heartbeat");
  EXPECT_EQ(refusing.calls[1].op, "remove");
  EXPECT_EQ(refusing.tasks.count("Agent heartbeat"), 0u);
  EXPECT_EQ(logged.log,
            std::vector<std::string>{"Quenmora Agent: scheduled task Agent sync not removed, left as it is: refused"});
}

TEST(QmWriteConfig, WritesWithTheAgentsCodeAndLogsTheAccessListsNeverTheToken) {
  Result<std::string> scratch = platform::testing::NewScratchFolder();
  ASSERT_FALSE(scratch.err) << scratch.err.message();
  const std::string path = scratch.value() + "\\config.json";
  FakeSession first = installing("https://inv.example/api", kToken);
  ASSERT_FALSE(qmPrepare(first, FakeScheduler()));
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

TEST(QmPrepare, AsksForThePurgeOnlyOnAnAdministratorsUninstallationWithPurgeConfig) {
  struct {
    std::map<std::string, std::string> props;
    std::string want;
    bool ignoredNote;
  } cases[] = {
      {{{"REMOVE", "ALL"}, {"PURGE_CONFIG", "1"}, {"Privileged", "1"}}, "1", false},
      {{{"REMOVE", "ALL"}, {"Privileged", "1"}}, "", false},
      {{{"REMOVE", "ALL"}, {"PURGE_CONFIG", "1"}}, "", true},
      {{{"REMOVE", "ALL"}, {"PURGE_CONFIG", "1"}, {"Privileged", "1"}, {"UPGRADINGPRODUCTCODE", "{X}"}}, "", true},
      {{{"PURGE_CONFIG", "1"}, {"Privileged", "1"}, {"API_BASE_URL", "https://inv.example/api"}}, "", true},
  };
  for (const auto& c : cases) {
    FakeSession s;
    s.properties = c.props;
    s.properties["INSTALLDIR"] = "C:\\Program Files\\Quenmora\\Agent\\";
    ASSERT_FALSE(qmPrepare(s, FakeScheduler()));
    EXPECT_EQ(s.properties["QmPurgeConfig"], c.want);
    const bool noted = std::find(s.log.begin(), s.log.end(),
                                 "Quenmora Agent: PURGE_CONFIG ignored: only an administrator's uninstallation "
                                 "(REMOVE=ALL) with PURGE_CONFIG=1 removes the configuration") != s.log.end();
    EXPECT_EQ(noted, c.ignoredNote) << s.properties["REMOVE"] << s.properties["Privileged"];
  }
}

TEST(QmPurgeConfig, KeepsTheFolderUnlessAskedAndNeverFails) {
  Result<std::string> scratch = platform::testing::NewScratchFolder();
  ASSERT_FALSE(scratch.err) << scratch.err.message();
  const std::string agent = scratch.value() + "\\Agent";
  ASSERT_FALSE(platform::testing::MakeDirs(agent));
  ASSERT_FALSE(platform::testing::WriteFileBytes(agent + "\\config.json", "{}"));
  ASSERT_FALSE(platform::testing::WriteFileBytes(agent + "\\" + FakeSecurity::kMadeBefore, ""));

  FakeSession kept = deferred("");
  EXPECT_FALSE(qmPurgeConfig(kept, agent, FakeSecurity(agent, "S-1-5-32-544", false)));
  EXPECT_FALSE(platform::Lstat(agent + "\\config.json").err);
  EXPECT_EQ(kept.log, std::vector<std::string>{"Quenmora Agent: configuration folder " + agent +
                                               " kept, with the device's identity (PURGE_CONFIG=1 on the "
                                               "uninstall command line removes it)"});

  // A folder of another owner: left, the uninstallation goes on.
  FakeSession refused = deferred("1");
  EXPECT_FALSE(qmPurgeConfig(refused, agent, FakeSecurity(agent, "S-1-5-21-7-8-9-1001", false)));
  EXPECT_FALSE(platform::Lstat(agent + "\\config.json").err);
  EXPECT_EQ(refused.log, std::vector<std::string>{"Quenmora Agent: configuration folder " + agent +
                                                  " not removed, left as it is: pasta de configuração " + agent +
                                                  " recusada: o dono não é SYSTEM, Administradores nem o usuário "
                                                  "atual"});

  FakeSession purged = deferred("1");
  EXPECT_FALSE(qmPurgeConfig(purged, agent, FakeSecurity(agent, "S-1-5-32-544", false)));
  EXPECT_TRUE(platform::Lstat(agent).err);
  EXPECT_EQ(purged.log,
            std::vector<std::string>{"Quenmora Agent: configuration folder " + agent + " removed (PURGE_CONFIG=1)"});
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
