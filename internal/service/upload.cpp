#include "internal/service/upload.h"

#include "internal/service/address.h"
#include "internal/service/enrollment.h"
#include "internal/inventory/inventory_json.h"
#include "internal/inventory/inventory_schema.h"

namespace qm::agent {

replyDecoder decodeInventoryReply(inventoryReply& r) {
  static const json::Bindings<inventoryReply> b{
      {"ok", nullptr, &inventoryReply::OK},
      {"software_count", nullptr, nullptr, &inventoryReply::SoftwareCount},
  };
  return decoderFor(r, b);
}

Error Sync(const std::string& configPath, Inventory inventory) {
  // Read once before any lock: a missing or malformed configuration fails
  // as it does for a heartbeat, and a run that only reads takes no lock, so
  // an enrolled device uploads from a folder it cannot write (a read-only
  // volume), as its heartbeat does.
  Result<Config> cfg = readValidConfig(configPath);
  if (cfg.err) return cfg.err;
  if (writesConfig(cfg.value())) {
    // Read again, decided and rewritten in one update of the
    // configuration, before the upload: another run may have enrolled
    // meanwhile. The file is no longer read or written after this.
    cfg = enrolledConfig(configPath, inventory);
    if (cfg.err) return cfg.err;
  }
  const Config& c = cfg.value();
  inventory.DeviceID = c.DeviceID;

  inventory.Software = normalizeInventoryForAPI(inventory.Software);
  if (inventory.Software.empty()) return Error::New("no valid software entries to send");

  inventoryReply rep;
  if (Error e = postJSON(c, "integracao_inventario.php", c.DeviceToken, inventoryUploadBody(inventory),
                         decodeInventoryReply(rep))) {
    return e;
  }
  if (!rep.OK) return Error::New("a API não confirmou o inventário");
  return {};
}

}  // namespace qm::agent
