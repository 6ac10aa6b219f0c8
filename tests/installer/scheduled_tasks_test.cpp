#include "installer/scheduled_tasks.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm::installer {
namespace {

// The element's text, or "(none)".
std::string element(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  size_t a = xml.find(open);
  if (a == std::string::npos) return "(none)";
  a += open.size();
  return xml.substr(a, xml.find("</" + tag + ">", a) - a);
}

// 2026-12-17T11:00:00Z
const std::chrono::system_clock::time_point kRegistered{std::chrono::seconds(1797505200)};

TEST(ScheduledTasks, TheTwoTasksAndTheirSchedule) {
  const std::vector<scheduledTask> tasks = agentTasks("C:\\Program Files\\Quenmora\\Agent\\agent.exe", kRegistered);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(agentTaskNames(), (std::vector<std::string>{"Agent sync", "Agent heartbeat"}));

  struct Want {
    const char* name;
    const char* arguments;
    const char* start;
    const char* randomDelay;
    const char* interval;
    const char* timeLimit;
  };
  const Want want[] = {
      {"Agent sync", "-sync", "2026-12-17T11:05:00Z", "PT3H", "(none)", "PT30M"},
      {"Agent heartbeat", "-heartbeat", "2026-12-17T11:15:00Z", "PT5M", "PT1H", "PT5M"},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].name);
    const std::string& x = tasks[i].xml;
    EXPECT_EQ(tasks[i].name, want[i].name);
    EXPECT_EQ(element(x, "Command"), "C:\\Program Files\\Quenmora\\Agent\\agent.exe");
    EXPECT_EQ(element(x, "Arguments"), want[i].arguments);
    // One daily trigger: the first start a few minutes after registration,
    // then every day, each start delayed at random.
    EXPECT_EQ(element(x, "StartBoundary"), want[i].start);
    EXPECT_EQ(element(x, "DaysInterval"), "1");
    EXPECT_EQ(element(x, "RandomDelay"), want[i].randomDelay);
    EXPECT_EQ(element(x, "Interval"), want[i].interval);
    if (std::string(want[i].interval) != "(none)") {
      EXPECT_EQ(element(x, "Duration"), "P1D");
      EXPECT_EQ(element(x, "StopAtDurationEnd"), "false");
    }
    EXPECT_EQ(x.find("<TimeTrigger>"), std::string::npos);
    // SYSTEM, one run at a time, a missed start made up, a time limit.
    EXPECT_EQ(element(x, "UserId"), "S-1-5-18");
    EXPECT_EQ(element(x, "RunLevel"), "HighestAvailable");
    EXPECT_EQ(element(x, "MultipleInstancesPolicy"), "IgnoreNew");
    EXPECT_EQ(element(x, "StartWhenAvailable"), "true");
    EXPECT_EQ(element(x, "DisallowStartIfOnBatteries"), "false");
    EXPECT_EQ(element(x, "ExecutionTimeLimit"), want[i].timeLimit);
    EXPECT_EQ(x.rfind("<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n", 0),
              0u);
    EXPECT_EQ(x.substr(x.size() - 8), "</Task>\n");
  }
}

TEST(ScheduledTasks, ThePathIsEscapedAsXMLText) {
  const std::vector<scheduledTask> tasks = agentTasks("D:\\A&B <x>\\'q\"\\agent.exe", kRegistered);
  EXPECT_EQ(element(tasks[0].xml, "Command"), "D:\\A&amp;B &lt;x&gt;\\&apos;q&quot;\\agent.exe");
}

}  // namespace
}  // namespace qm::installer
