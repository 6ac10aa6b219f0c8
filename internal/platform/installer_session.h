// The Windows Installer session a custom action of the agent's package
// runs in, as the action sees it: the properties, and the installer's log
// and error messages. The Windows side wraps the session handle it is
// given; tests give their own.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace qm::platform {

class InstallerSession {
 public:
  virtual ~InstallerSession() = default;
  // A property's value; empty when it is not set. A deferred action sees
  // only CustomActionData (its data).
  virtual Result<std::string> Property(const std::string& name) const = 0;
  virtual Error SetProperty(const std::string& name, const std::string& value) const = 0;
  // A line in the installer's log.
  virtual void Log(const std::string& line) const = 0;
  // The message of a failed installation: shown by the installer's
  // interface when it has one, and written in its log.
  virtual void ShowError(const std::string& message) const = 0;
};

}  // namespace qm::platform
