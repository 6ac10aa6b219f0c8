#include "installer/task_upkeep.h"

#include <algorithm>
#include <map>

namespace qm::installer {

namespace {

// What the administrator or Task Scheduler itself may set without the
// task ceasing to be the package's.
constexpr std::string_view kKept[] = {
    "Task/Settings/Enabled",
    "Task/Triggers/CalendarTrigger/StartBoundary",
    "Task/Triggers/CalendarTrigger/Enabled",
};

// The task schema's defaults for the elements the package sets, which
// Task Scheduler may leave out of a definition it hands back.
const std::map<std::string_view, std::string_view>& schemaDefaults() {
  static const std::map<std::string_view, std::string_view> d{
      {"Task/Settings/MultipleInstancesPolicy", "IgnoreNew"},
      {"Task/Settings/DisallowStartIfOnBatteries", "true"},
      {"Task/Settings/StopIfGoingOnBatteries", "true"},
      {"Task/Settings/StartWhenAvailable", "false"},
      {"Task/Settings/AllowStartOnDemand", "true"},
      {"Task/Settings/ExecutionTimeLimit", "PT72H"},
      {"Task/Principals/Principal/RunLevel", "LeastPrivilege"},
      {"Task/Triggers/CalendarTrigger/Repetition/StopAtDurationEnd", "false"},
  };
  return d;
}

bool kept(std::string_view path) { return std::find(std::begin(kKept), std::end(kKept), path) != std::end(kKept); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The five named entities and character references below 128; anything
// else is refused rather than guessed.
Result<std::string> decoded(std::string_view s) {
  static const std::pair<std::string_view, char> named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  while (!s.empty()) {
    if (s.front() != '&') {
      out.push_back(s.front());
      s.remove_prefix(1);
      continue;
    }
    const size_t end = s.find(';');
    if (end == std::string_view::npos) return Error::New("task definition: unfinished entity");
    const std::string_view name = s.substr(1, end - 1);
    bool found = false;
    for (const auto& [n, c] : named) {
      if (name == n) {
        out.push_back(c);
        found = true;
      }
    }
    if (!found && name.size() > 1 && name.front() == '#') {
      const bool hex = name[1] == 'x';
      const std::string digits(name.substr(hex ? 2 : 1));
      if (digits.empty() || digits.size() > 4 ||
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
        return Error::New("task definition: bad character reference");
      }
      const unsigned long v = std::stoul(digits, nullptr, hex ? 16 : 10);
      if (v == 0 || v > 127) return Error::New("task definition: character reference outside ASCII");
      out.push_back(static_cast<char>(v));
      found = true;
    }
    if (!found) return Error::New("task definition: unknown entity");
    s.remove_prefix(end + 1);
  }
  return out;
}

// The element name of a tag's inside, its namespace prefix removed.
std::string_view localName(std::string_view inside) {
  size_t end = 0;
  while (end < inside.size() && !isSpace(inside[end]) && inside[end] != '/') ++end;
  std::string_view name = inside.substr(0, end);
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The elements of a definition, by path.
std::multimap<std::string, std::string> byPath(const std::vector<taskElement>& elements) {
  std::multimap<std::string, std::string> m;
  for (const taskElement& e : elements) m.emplace(e.path, e.text);
  return m;
}

std::vector<std::string> valuesAt(const std::multimap<std::string, std::string>& m, const std::string& path) {
  std::vector<std::string> v;
  for (auto [a, b] = m.equal_range(path); a != b; ++a) v.push_back(a->second);
  return v;
}

// The triggers and actions, in order: another one, or one of another
// kind, makes another task.
std::vector<std::string> triggersAndActions(const std::vector<taskElement>& elements) {
  std::vector<std::string> out;
  for (const taskElement& e : elements) {
    if (std::count(e.path.begin(), e.path.end(), '/') == 2 &&
        (e.path.rfind("Task/Triggers/", 0) == 0 || e.path.rfind("Task/Actions/", 0) == 0)) {
      out.push_back(e.path);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<taskElement>> readTaskElements(std::string_view xml) {
  std::vector<taskElement> out;
  std::vector<size_t> open;  // indexes into out
  std::string path;
  bool rootSeen = false;
  while (!xml.empty()) {
    const size_t lt = xml.find('<');
    const std::string_view text = xml.substr(0, lt);
    if (!trimmed(text).empty()) {
      if (open.empty()) return Error::New("task definition: text outside the root element");
      Result<std::string> t = decoded(trimmed(text));
      if (t.err) return t.err;
      out[open.back()].text += t.value();
    }
    if (lt == std::string_view::npos) break;
    xml.remove_prefix(lt);
    std::string_view close = ">";
    if (xml.rfind("<?", 0) == 0) close = "?>";
    if (xml.rfind("<!--", 0) == 0) close = "-->";
    const size_t gt = xml.find(close);
    if (gt == std::string_view::npos) return Error::New("task definition: unfinished tag");
    const std::string_view inside = xml.substr(1, gt - 1);
    xml.remove_prefix(gt + close.size());
    if (close != ">") continue;
    if (!inside.empty() && inside.front() == '!') return Error::New("task definition: declarations not read");
    if (!inside.empty() && inside.front() == '/') {
      const std::string_view name = localName(inside.substr(1));
      if (open.empty()) return Error::New("task definition: closing tag without its opening");
      const std::string& mine = out[open.back()].path;
      if (mine.size() < name.size() || mine.compare(mine.size() - name.size(), name.size(), name) != 0 ||
          (mine.size() > name.size() && mine[mine.size() - name.size() - 1] != '/')) {
        return Error::New("task definition: mismatched closing tag");
      }
      out[open.back()].text = std::string(trimmed(out[open.back()].text));
      open.pop_back();
      path = open.empty() ? std::string() : out[open.back()].path;
      continue;
    }
    const std::string_view name = localName(inside);
    if (name.empty()) return Error::New("task definition: tag without a name");
    if (open.empty() && rootSeen) return Error::New("task definition: a second root element");
    rootSeen = true;
    out.push_back({path.empty() ? std::string(name) : path + "/" + std::string(name), ""});
    if (inside.back() == '/') continue;
    open.push_back(out.size() - 1);
    path = out.back().path;
  }
  if (!open.empty() || !rootSeen) return Error::New("task definition: unfinished document");
  return out;
}

bool sameTaskButScheduleAndState(std::string_view registered, std::string_view package) {
  Result<std::vector<taskElement>> theirs = readTaskElements(registered);
  Result<std::vector<taskElement>> ours = readTaskElements(package);
  if (theirs.err || ours.err) return false;
  if (triggersAndActions(theirs.value()) != triggersAndActions(ours.value())) return false;
  const auto theirsByPath = byPath(theirs.value());
  const auto oursByPath = byPath(ours.value());
  for (const taskElement& e : ours.value()) {
    // Elements that hold others are compared through their own.
    if (e.text.empty() || kept(e.path) || e.path.rfind("Task/RegistrationInfo/", 0) == 0) continue;
    std::vector<std::string> have = valuesAt(theirsByPath, e.path);
    if (have.empty()) {
      const auto d = schemaDefaults().find(e.path);
      if (d != schemaDefaults().end()) have.emplace_back(d->second);
    }
    if (have != valuesAt(oursByPath, e.path)) return false;
  }
  return true;
}

}  // namespace qm::installer
