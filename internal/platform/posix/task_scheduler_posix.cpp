// The development host has no Task Scheduler.

#include "internal/platform/task_scheduler.h"

namespace qm::platform {

namespace {

class noTaskScheduler : public TaskScheduler {
 public:
  Error Register(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&) const override {
    return Error::New("Task Scheduler: only on Windows");
  }
  Result<std::optional<std::string>> Definition(const std::string&, const std::string&) const override {
    return Error::New("Task Scheduler: only on Windows");
  }
  Error Stop(const std::string&, const std::string&) const override {
    return Error::New("Task Scheduler: only on Windows");
  }
  Error Remove(const std::string&, const std::string&) const override {
    return Error::New("Task Scheduler: only on Windows");
  }
};

}  // namespace

const TaskScheduler& SystemTaskScheduler() {
  static const noTaskScheduler scheduler;
  return scheduler;
}

}  // namespace qm::platform
