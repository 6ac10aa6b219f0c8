// Scheduled tasks, registered through the Task Scheduler 2.0 interface
// from a definition in the task XML schema.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"

namespace qm::platform {

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Creates or replaces the task name in folder ("\\Quenmora", created
  // when missing) with the definition xml, run as the account accountSid
  // (a service account: no password). Folder and task get the security
  // descriptor sddl, the folder also when it was there already.
  virtual Error Register(const std::string& folder, const std::string& name, const std::string& xml,
                         const std::string& accountSid, const std::string& sddl) const = 0;
  // The task's registered definition; none when the task or its folder is
  // missing.
  virtual Result<std::optional<std::string>> Definition(const std::string& folder, const std::string& name) const = 0;
  // Stops every running instance of the task; a missing task is no error.
  virtual Error Stop(const std::string& folder, const std::string& name) const = 0;
  // Deletes the task; a missing task or folder is no error. The folder
  // goes too once it holds no task.
  virtual Error Remove(const std::string& folder, const std::string& name) const = 0;
};

// The running system's Task Scheduler. The development host has none: its
// stand-in refuses every call.
const TaskScheduler& SystemTaskScheduler();

}  // namespace qm::platform
