#include "installer/scheduled_tasks.h"

#include "internal/collection/collection.h"

namespace qm::installer {

namespace {

// One task's schedule. Durations are the schema's (ISO 8601).
struct taskSchedule {
  std::string_view name;
  std::string_view argument;
  std::string_view description;
  std::chrono::minutes firstStart;  // after registration
  std::string_view randomDelay;
  std::string_view repeatEvery;  // empty: once per day
  std::string_view timeLimit;
};

// The sync spreads a fleet over three hours of each day; the agent's own
// deadlines add up to about six minutes (collection, two exchanges of 40
// seconds), the heartbeat's to one exchange.
constexpr taskSchedule kSchedules[] = {
    {"Agent sync", "-sync", "Uploads this computer's software inventory to the inventory service.",
     std::chrono::minutes(5), "PT3H", "", "PT30M"},
    {"Agent heartbeat", "-heartbeat", "Tells the inventory service that this computer is alive.",
     std::chrono::minutes(15), "PT5M", "PT1H", "PT5M"},
};

std::string xmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The definition's text, one element a line, indented by two spaces.
class xmlLines {
 public:
  xmlLines& open(std::string_view tag) {
    line("<" + std::string(tag) + ">");
    ++depth_;
    return *this;
  }
  xmlLines& close(std::string_view tag) {
    --depth_;
    return line("</" + std::string(tag) + ">");
  }
  xmlLines& leaf(std::string_view tag, std::string_view value) {
    return line("<" + std::string(tag) + ">" + xmlText(value) + "</" + std::string(tag) + ">");
  }
  std::string text() const { return out_; }

 private:
  xmlLines& line(const std::string& s) {
    out_.append(2 * depth_, ' ').append(s).push_back('\n');
    return *this;
  }
  std::string out_;
  size_t depth_ = 0;
};

std::string taskXml(const taskSchedule& s, const std::string& agentPath,
                    std::chrono::system_clock::time_point registeredAt) {
  xmlLines x;
  x.open("Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"");
  x.open("RegistrationInfo").leaf("Author", "Quenmora").leaf("Description", s.description).close("RegistrationInfo");
  x.open("Triggers").open("CalendarTrigger");
  if (!s.repeatEvery.empty()) {
    // A daily trigger repeated all day: hourly starts from the one kind of
    // trigger every Task Scheduler implements.
    x.open("Repetition").leaf("Interval", s.repeatEvery).leaf("Duration", "P1D");
    x.leaf("StopAtDurationEnd", "false").close("Repetition");
  }
  x.leaf("StartBoundary", agent::formatCollectedAt(registeredAt + s.firstStart));
  x.leaf("Enabled", "true").leaf("RandomDelay", s.randomDelay);
  x.open("ScheduleByDay").leaf("DaysInterval", "1").close("ScheduleByDay");
  x.close("CalendarTrigger").close("Triggers");
  x.open("Principals").open("Principal id=\"Author\"");
  x.leaf("UserId", kTaskAccountSid).leaf("RunLevel", "HighestAvailable");
  x.close("Principal").close("Principals");
  x.open("Settings");
  x.leaf("MultipleInstancesPolicy", "IgnoreNew");
  x.leaf("DisallowStartIfOnBatteries", "false").leaf("StopIfGoingOnBatteries", "false");
  x.leaf("StartWhenAvailable", "true").leaf("AllowStartOnDemand", "true").leaf("Enabled", "true");
  x.leaf("ExecutionTimeLimit", s.timeLimit);
  x.close("Settings");
  x.open("Actions Context=\"Author\"").open("Exec");
  x.leaf("Command", agentPath).leaf("Arguments", s.argument);
  x.close("Exec").close("Actions");
  x.close("Task");
  return x.text();
}

}  // namespace

std::vector<std::string> agentTaskNames() {
  std::vector<std::string> names;
  for (const taskSchedule& s : kSchedules) names.emplace_back(s.name);
  return names;
}

std::vector<scheduledTask> agentTasks(const std::string& agentPath,
                                      std::chrono::system_clock::time_point registeredAt) {
  std::vector<scheduledTask> tasks;
  for (const taskSchedule& s : kSchedules) tasks.push_back({std::string(s.name), taskXml(s, agentPath, registeredAt)});
  return tasks;
}

}  // namespace qm::installer
