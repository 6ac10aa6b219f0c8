#include "installer/config_change.h"

#include "internal/service/address.h"
#include "internal/base/text.h"

namespace qm::installer {

bool sameService(const std::string& a, const std::string& b) {
  Result<agent::parsedURL> x = agent::parseURL(a);
  Result<agent::parsedURL> y = agent::parseURL(b);
  if (x.err || y.err) return false;
  const auto port = [](const agent::parsedURL& u) { return u.port.empty() ? std::string("443") : u.port; };
  return text::ToLower(x.value().hostname) == text::ToLower(y.value().hostname) && port(x.value()) == port(y.value());
}

Error givenValuesError(const actionData& given) {
  if (given.Reenroll == "1" && given.EnrollmentToken.empty()) {
    return Error::New("REENROLL=1 needs a new ENROLLMENT_TOKEN");
  }
  return {};
}

Result<configChange> plannedConfig(const std::optional<agent::Config>& stored, const actionData& given) {
  const bool reenroll = given.Reenroll == "1";
  if (Error e = givenValuesError(given)) return e;
  configChange out;
  if (!stored) {
    if (given.APIBaseURL.empty()) {
      if (given.Maintenance == "1" && given.EnrollmentToken.empty()) return out;
      return Error::New("api_base_url não configurada");
    }
    out.write = true;
    out.record.APIBaseURL = given.APIBaseURL;
    out.record.EnrollmentToken = given.EnrollmentToken;
    out.record.ProxyURL = given.ProxyURL;
    return out;
  }

  agent::Config cfg = *stored;
  const bool enrolled = !stored->DeviceToken.empty();
  if (!given.APIBaseURL.empty() && enrolled && !sameService(stored->APIBaseURL, given.APIBaseURL)) {
    if (!reenroll) {
      return Error::New("this device is enrolled with the service at " + stored->APIBaseURL + "; moving it to " +
                        given.APIBaseURL + " needs REENROLL=1 and a new ENROLLMENT_TOKEN");
    }
    // Never sent to another service: the new one issues its own.
    cfg.DeviceToken.clear();
  }
  if (!given.APIBaseURL.empty()) cfg.APIBaseURL = given.APIBaseURL;
  if (!given.ProxyURL.empty()) cfg.ProxyURL = given.ProxyURL;
  if (!given.EnrollmentToken.empty()) {
    if (!enrolled || reenroll) {
      cfg.EnrollmentToken = given.EnrollmentToken;
    } else {
      out.note = "ENROLLMENT_TOKEN not stored: this device is enrolled (REENROLL=1 enrolls it again)";
    }
  }
  out.write = !agent::sameConfig(cfg, *stored);
  out.record = std::move(cfg);
  return out;
}

}  // namespace qm::installer
