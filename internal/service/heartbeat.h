// The heartbeat: an enrolled device tells the service that it is alive.
#pragma once

#include <string>

#include "internal/service/exchange.h"
#include "internal/base/error.h"

namespace qm::agent {

// Tells the service that an enrolled device is alive.
Error Heartbeat(const std::string& configPath);

// The service's reply to a heartbeat.
struct heartbeatReply {
  bool OK = false;
};
replyDecoder decodeHeartbeat(heartbeatReply& r);

}  // namespace qm::agent
