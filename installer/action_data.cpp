#include "installer/action_data.h"

#include "internal/base/json_read.h"
#include "internal/base/json_write.h"

namespace qm::installer {

namespace {

const json::Bindings<actionData>& bindings() {
  static const json::Bindings<actionData> b{
      {"api_base_url", &actionData::APIBaseURL},
      {"enrollment_token", &actionData::EnrollmentToken},
      {"agent", &actionData::AgentPath},
  };
  return b;
}

}  // namespace

std::string encodeActionData(const actionData& d) {
  std::string out;
  json::Writer w(out, {/*indent=*/false, /*escapeHTML=*/true});
  w.BeginObject();
  for (const auto& b : bindings().list) {
    const std::string& v = d.*(b.text);
    if (!v.empty()) w.Member(b.key, v);
  }
  w.EndObject();
  return out;
}

Result<actionData> decodeActionData(std::string_view text) {
  actionData d;
  if (Error e = json::DecodeObject(text, bindings(), d)) return Errorf("installer action data: %w", {&e});
  return d;
}

}  // namespace qm::installer
