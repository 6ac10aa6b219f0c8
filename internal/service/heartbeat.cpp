#include "internal/service/heartbeat.h"

#include "internal/service/address.h"

namespace qm::agent {

replyDecoder decodeHeartbeat(heartbeatReply& r) {
  static const json::Bindings<heartbeatReply> b{{"ok", nullptr, &heartbeatReply::OK}};
  return decoderFor(r, b);
}

Error Heartbeat(const std::string& configPath) {
  // Only reads: no lock, since every rewrite replaces the file in one step.
  Result<Config> cfg = readValidConfig(configPath);
  if (cfg.err) return cfg.err;
  const Config& c = cfg.value();
  if (c.DeviceToken.empty() || c.DeviceID.empty()) return {};
  heartbeatReply rep;
  if (Error e = postJSON(c, "integracao_heartbeat.php", c.DeviceToken, encodeTextMap({{"device_id", c.DeviceID}}),
                         decodeHeartbeat(rep))) {
    return e;
  }
  if (!rep.OK) return Error::New("heartbeat was not confirmed by the API");
  return {};
}

}  // namespace qm::agent
