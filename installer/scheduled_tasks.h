// The agent's two scheduled tasks, as Task Scheduler definitions (the
// task XML schema), built the same way on every host so that the
// schedule can be read and tested anywhere.
//
//   \Quenmora\Agent sync       agent.exe -sync, daily: first start 5 minutes
//                              after registration, then every 24 hours, each
//                              start delayed at random by up to 3 hours
//   \Quenmora\Agent heartbeat  agent.exe -heartbeat, hourly: first start 15
//                              minutes after registration, then every hour
//                              (a daily trigger repeated every hour for a
//                              day); Task Scheduler delays each day's first
//                              start at random by up to 5 minutes, and the
//                              hourly repetitions follow from it
//
// Both run as SYSTEM with the highest rights, start as soon as possible
// after a missed start, never run twice at once (a start while one runs is
// dropped), run on batteries, and are stopped after a time well above the
// agent's own deadlines (sync 30 minutes, heartbeat 5 minutes).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qm::installer {

// The folder of the agent's tasks, and the account they run as.
inline constexpr std::string_view kTaskFolder = "\\Quenmora";
inline constexpr std::string_view kTaskAccountSid = "S-1-5-18";
// Who may do what with the folder and each task: SYSTEM and the
// Administrators everything; authenticated users read them (see the tasks,
// their state and history) and nothing more: they cannot run, stop,
// change, disable or delete them. Not inherited from the root folder.
inline constexpr std::string_view kTaskSecurity = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;AU)";

struct scheduledTask {
  std::string name;  // within kTaskFolder
  std::string xml;   // the definition registered
};

// The names of the agent's tasks, in registration order.
std::vector<std::string> agentTaskNames();

// The two tasks for the agent installed at agentPath, first starting
// relative to registeredAt.
std::vector<scheduledTask> agentTasks(const std::string& agentPath, std::chrono::system_clock::time_point registeredAt);

}  // namespace qm::installer
