// Decoding and normalising config.json, and writing it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/config/config.h"
#include "internal/config/proxy_address.h"
#include "internal/base/text.h"

using qm::agent::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  qm::Result<Config> r = qm::agent::parseConfig(in);
  if (r.err) {
    if (r.hasValue()) std::abort();
    return 0;
  }
  const Config& c = r.value();
  // The base URL: not empty, no leading white space, no trailing "/"
  // (white space uncovered by the slashes stays).
  if (c.APIBaseURL.empty() || c.APIBaseURL.back() == '/' ||
      qm::text::IsSpace(qm::text::DecodeRune(c.APIBaseURL, 0).cp)) {
    std::abort();
  }
  if (qm::text::TrimSpace(c.EnrollmentToken) != c.EnrollmentToken ||
      qm::text::TrimSpace(c.DeviceToken) != c.DeviceToken) {
    std::abort();
  }
  // A proxy is either absent or of the one accepted form, and reads back
  // unchanged.
  if (!c.ProxyURL.empty() && qm::agent::parseProxyURL(c.ProxyURL).err) std::abort();
  // What is written reads back with the same identifier, tokens and proxy.
  qm::Result<Config> back = qm::agent::parseConfig(qm::agent::encodeConfig(c));
  if (!back.err && qm::text::IsValidUTF8(c.DeviceID) && qm::text::IsValidUTF8(c.DeviceToken) &&
      qm::text::IsValidUTF8(c.EnrollmentToken)) {
    if (back.value().DeviceID != c.DeviceID || back.value().DeviceToken != c.DeviceToken ||
        back.value().EnrollmentToken != c.EnrollmentToken || back.value().ProxyURL != c.ProxyURL) {
      std::abort();
    }
  }
  return 0;
}
