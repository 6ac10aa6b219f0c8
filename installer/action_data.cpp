#include "installer/action_data.h"

#include "internal/base/json_read.h"
#include "internal/base/json_write.h"

namespace qm::installer {

namespace {

const json::Bindings<actionData>& bindings() {
  static const json::Bindings<actionData> b{
      {"api_base_url", &actionData::APIBaseURL}, {"enrollment_token", &actionData::EnrollmentToken},
      {"agent", &actionData::AgentPath},         {"reenroll", &actionData::Reenroll},
      {"maintenance", &actionData::Maintenance}, {"proxy_url", &actionData::ProxyURL},
  };
  return b;
}

const json::Bindings<previousTask>& taskBindings() {
  static const json::Bindings<previousTask> b{
      {"name", &previousTask::name},
      {"state", &previousTask::state},
      {"xml", &previousTask::xml},
  };
  return b;
}

// Windows Installer reads "[...]" in a text as a reference to resolve
// (Wine's does so in an action's data): the data holds no bracket, those
// inside texts written as JSON escapes.
std::string withoutBrackets(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (c == '[') {
      out += "\\u005b";
    } else if (c == ']') {
      out += "\\u005d";
    } else {
      out.push_back(c);
    }
  }
  return out;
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
  return withoutBrackets(out);
}

Result<actionData> decodeActionData(std::string_view text) {
  actionData d;
  if (Error e = json::DecodeObject(text, bindings(), d)) return Errorf("installer action data: %w", {&e});
  return d;
}

std::string encodePreviousTasks(const std::vector<previousTask>& tasks) {
  std::string out;
  for (const previousTask& t : tasks) {
    std::string one;
    json::Writer w(one, {/*indent=*/false, /*escapeHTML=*/true});
    w.BeginObject();
    for (const auto& b : taskBindings().list) w.Member(b.key, t.*(b.text));
    w.EndObject();
    out += withoutBrackets(one) + "\n";
  }
  return out;
}

Result<std::vector<previousTask>> decodePreviousTasks(std::string_view text) {
  std::vector<previousTask> tasks;
  // One object a line: a line feed inside a text is written escaped.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return Error::New("installer action data: unfinished line");
    previousTask t;
    if (Error e = json::DecodeObject(text.substr(0, end), taskBindings(), t)) {
      return Errorf("installer action data: %w", {&e});
    }
    tasks.push_back(std::move(t));
    text.remove_prefix(end + 1);
  }
  return tasks;
}

}  // namespace qm::installer
