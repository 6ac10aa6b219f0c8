#include "internal/service/enrollment.h"

#include <algorithm>

#include "internal/service/address.h"
#include "internal/base/text.h"

namespace qm::agent {

namespace {

constexpr size_t kMinDeviceTokenBytes = 32;

// A run waiting for the configuration outlasts another run's enrollment.
static_assert(kConfigLockWait > kExchangeLimit);

// Stores a new device identifier and enrolls when due, storing the device
// token, on the record c read under the configuration's lock.
Error enroll(Config& c, const configSave& save, const Inventory& inventory) {
  if (Error e = validateEndpoint(c.APIBaseURL)) return e;

  if (c.DeviceID.empty()) {
    Result<std::string> id = newUUID();
    if (id.err) return id.err;
    c.DeviceID = id.value();
    // Stored before any exchange, so that later runs reuse it.
    if (Error e = save(c)) return e;
  }

  if (c.DeviceToken.empty() || !c.EnrollmentToken.empty()) {
    if (c.EnrollmentToken.empty()) return Error::New("agente sem credencial: configure enrollment_token");
    const std::string body = encodeTextMap({
        {"arch", inventory.Arch},
        {"device_id", c.DeviceID},
        {"hostname", inventory.Hostname},
        {"os", inventory.OS},
        {"os_build", inventory.OSBuild},
        {"os_name", inventory.OSName},
        {"os_version", inventory.OSVersion},
    });
    registrationReply reg;
    if (Error e = postJSON(c, "integracao_registro.php", c.EnrollmentToken, body, decodeRegistration(reg))) {
      return Errorf("registro inicial: %w", {&e});
    }
    // Checked before anything is stored: the enrollment token stays, so
    // the next run enrolls again. Stored exactly as received (every later
    // read trims it); only when that record would be past the file's
    // bound, trimmed, which is the same credential. Never a record the
    // next run could not read.
    const std::string trimmed(text::TrimSpace(reg.DeviceToken));
    if (!validDeviceToken(trimmed)) return Error::New("API não forneceu credencial válida");
    Config enrolled = c;
    enrolled.DeviceToken = reg.DeviceToken;
    enrolled.EnrollmentToken.clear();
    if (checkStorable(enrolled)) enrolled.DeviceToken = trimmed;
    if (checkStorable(enrolled)) return Error::New("API não forneceu credencial válida");
    if (Error e = save(enrolled)) return Errorf("guardar token do dispositivo: %w", {&e});
    // This run goes on with the token as every later run reads it.
    enrolled.DeviceToken = trimmed;
    c = std::move(enrolled);
  }
  return {};
}

}  // namespace

bool validDeviceToken(std::string_view trimmed) {
  if (trimmed.size() < kMinDeviceTokenBytes) return false;
  return std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

replyDecoder decodeRegistration(registrationReply& r) {
  static const json::Bindings<registrationReply> b{{"device_token", &registrationReply::DeviceToken}};
  return decoderFor(r, b);
}

bool writesConfig(const Config& c) { return c.DeviceID.empty() || c.DeviceToken.empty() || !c.EnrollmentToken.empty(); }

Result<Config> enrolledConfig(const std::string& configPath, const Inventory& inventory) {
  return updateConfig(configPath,
                      [&inventory](Config& c, const configSave& save) { return enroll(c, save, inventory); });
}

}  // namespace qm::agent
