// Enrollment: the device identifier the agent makes, the exchange that
// trades the enrollment token for a device token, and the configuration
// that stores both.
#pragma once

#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/service/exchange.h"
#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// Whether a device token, trimmed of white space at both ends, can be
// stored and sent back byte for byte in the Authorization header: at least
// 32 bytes, all of them printable ASCII (a space inside included). A
// control character breaks the header; any other character would not go
// out as the service sent it (WinHTTP sends a header's characters as
// ISO-8859-1, not UTF-8). Whether the configuration holding it stays
// within its bound is checked apart (checkStorable).
bool validDeviceToken(std::string_view trimmed);

// The service's reply to an enrollment.
struct registrationReply {
  std::string DeviceToken;
};
replyDecoder decodeRegistration(registrationReply& r);

// Whether a run rewrites the configuration c: a device identifier to
// make, or an enrollment due.
bool writesConfig(const Config& c);

// The configuration at configPath once a new device identifier is stored
// and the device is enrolled when due, its device token stored: one
// update of the configuration (updateConfig), so that the sequence does
// not interleave with another run's. The enrollment describes the machine
// by inventory's host and system names.
Result<Config> enrolledConfig(const std::string& configPath, const Inventory& inventory);

}  // namespace qm::agent
