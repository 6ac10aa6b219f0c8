#include "installer/task_upkeep.h"

#include <gtest/gtest.h>

#include <chrono>

#include "installer/scheduled_tasks.h"

namespace qm::installer {
namespace {

const std::chrono::system_clock::time_point kFirst{std::chrono::seconds(1797505200)};
const std::chrono::system_clock::time_point kLater = kFirst + std::chrono::hours(24 * 40);
constexpr const char* kAgent = "C:\\Program Files\\Quenmora\\Agent\\agent.exe";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The sync task as Task Scheduler hands it back after registration, in
// the form of its documented examples: its own declaration, the task's
// URI and date added, settings at their schema default left out, its own
// settings added.
std::string asTaskSchedulerKeepsIt(const std::string& ours) {
  std::string x =
      replaced(ours, "<Task version=\"1.2\"", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\"");
  x = replaced(x, "<Author>Quenmora</Author>",
               "<Date>2026-12-17T11:00:01.1234567</Date><Author>Quenmora</Author><URI>\\Quenmora\\Agent sync</URI>");
  x = replaced(x, "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>", "");
  x = replaced(x, "<AllowStartOnDemand>true</AllowStartOnDemand>",
               "<IdleSettings><StopOnIdleEnd>true</StopOnIdleEnd></IdleSettings><Priority>7</Priority>");
  return replaced(x, "<Principal id=\"Author\">", "<Principal id=\"Author\">\r\n<LogonType>ServiceAccount</LogonType>");
}

TEST(TaskUpkeep, AnotherStartTimeOrADisabledTaskIsStillThePackages) {
  const std::string sync = agentTasks(kAgent, kLater)[0].xml;
  const std::string registered = agentTasks(kAgent, kFirst)[0].xml;
  ASSERT_NE(sync, registered);
  struct Case {
    const char* label;
    std::string registered;
    bool same;
  };
  const Case cases[] = {
      {"as registered earlier", registered, true},
      {"disabled by an administrator",
       replaced(registered, "<Enabled>true</Enabled>\n    <ExecutionTimeLimit>",
                "<Enabled>false</Enabled>\n    <ExecutionTimeLimit>"),
       true},
      {"its trigger disabled", replaced(registered, "<Enabled>true</Enabled>", "<Enabled>false</Enabled>"), true},
      {"in Task Scheduler's own form", asTaskSchedulerKeepsIt(registered), true},
      {"another program", replaced(registered, kAgent, "C:\\Custom\\agent.exe"), false},
      {"another argument", replaced(registered, "-sync", "-heartbeat"), false},
      {"another delay", replaced(registered, "PT3H", "PT1M"), false},
      {"no delay", replaced(registered, "<RandomDelay>PT3H</RandomDelay>", ""), false},
      {"another account", replaced(registered, "S-1-5-18", "S-1-5-21-1-2-3-1001"), false},
      {"a missed start not made up", replaced(registered, "<StartWhenAvailable>true", "<StartWhenAvailable>false"),
       false},
      // Left out, a setting is the schema's default, not the package's.
      {"batteries at their default",
       replaced(registered, "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>", ""), false},
      {"a second trigger",
       replaced(registered, "</Triggers>", "<BootTrigger><Enabled>true</Enabled></BootTrigger></Triggers>"), false},
      {"a second action", replaced(registered, "</Actions>", "<Exec><Command>C:\\x.exe</Command></Exec></Actions>"),
       false},
      {"not well-formed", replaced(registered, "</Task>", ""), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sameTaskButScheduleAndState(c.registered, sync), c.same);
  }
}

TEST(TaskUpkeep, ReadsElementsByPathWithTheirText) {
  Result<std::vector<taskElement>> e = readTaskElements(
      "<?xml version=\"1.0\"?><!-- c --><t:Task xmlns:t=\"x\"><A b=\"1\"> a &amp; &#x41; </A><B/><C><D>d</D></C>"
      "</t:Task>");
  ASSERT_FALSE(e.err) << e.err.message();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Task", ""}, {"Task/A", "a & A"}, {"Task/B", ""}, {"Task/C", ""}, {"Task/C/D", "d"}};
  ASSERT_EQ(e.value().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e.value()[i].path, want[i].first);
    EXPECT_EQ(e.value()[i].text, want[i].second);
  }
  for (const char* bad : {"<A><B></A></B>", "<A>", "<A></A><B></B>", "text<A/>", "<A>&nope;</A>", "<A>&#0;</A>",
                          "<!DOCTYPE A><A/>", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(readTaskElements(bad).err);
  }
}

}  // namespace
}  // namespace qm::installer
