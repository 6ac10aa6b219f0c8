// What the installer's first action, which reads the package's properties,
// hands to the actions that change the machine: one text (the action's
// data), a small JSON object of texts.
//
// The enrollment token travels only this way. The package lists the data
// of the configuration action among its hidden properties, and that action
// hides its target, so Windows Installer keeps it out of its logs; no
// command line ever carries it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::installer {

struct actionData {
  std::string APIBaseURL;       // api_base_url, as the administrator gave it
  std::string EnrollmentToken;  // enrollment_token
  std::string AgentPath;        // agent, the installed agent.exe
  std::string Reenroll;         // reenroll: "1" when the administrator asks to enroll again
  std::string Maintenance;      // maintenance: "1" when the product or an older version was installed
  std::string ProxyURL = {};    // proxy_url, as the administrator gave it
};

// A task as it stood before the installation changed it, which the
// rollback puts back.
struct previousTask {
  std::string name;
  std::string state;  // "present" (xml holds its definition), "absent", or "unknown" (unreadable: left alone)
  std::string xml;
};

// A compact object; empty members are left out. Neither form holds a
// bracket.
std::string encodeActionData(const actionData& d);
// The object back; members it does not name are ignored, a member that is
// not a text fails the decoding.
Result<actionData> decodeActionData(std::string_view text);

// The tasks before the installation, one JSON object a line, and back.
std::string encodePreviousTasks(const std::vector<previousTask>& tasks);
Result<std::vector<previousTask>> decodePreviousTasks(std::string_view text);

}  // namespace qm::installer
