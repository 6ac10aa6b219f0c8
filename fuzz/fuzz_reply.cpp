// Decoding the service's replies into the three reply records.
#include <cstddef>
#include <cstdint>

#include "internal/service/enrollment.h"
#include "internal/service/heartbeat.h"
#include "internal/service/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  qm::agent::registrationReply reg;
  qm::agent::inventoryReply inv;
  qm::agent::heartbeatReply hb;
  (void)qm::agent::decodeRegistration(reg)(in);
  (void)qm::agent::decodeInventoryReply(inv)(in);
  (void)qm::agent::decodeHeartbeat(hb)(in);
  return 0;
}
