// Scheduled tasks, registered through the Task Scheduler 2.0 interface
// from a definition in the task XML schema.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace qm::platform {

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Creates or replaces the task name in folder ("\\Quenmora", created
  // when missing) with the definition xml, run as the account accountSid
  // (a service account: no password).
  virtual Error Register(const std::string& folder, const std::string& name, const std::string& xml,
                         const std::string& accountSid) const = 0;
  // Deletes the task; a missing task or folder is no error. The folder
  // goes too once it holds no task.
  virtual Error Remove(const std::string& folder, const std::string& name) const = 0;
};

// The running system's Task Scheduler. The development host has none: its
// stand-in refuses every call.
const TaskScheduler& SystemTaskScheduler();

}  // namespace qm::platform
