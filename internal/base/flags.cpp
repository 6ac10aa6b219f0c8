#include "internal/base/flags.h"

#include <algorithm>

#include "internal/base/error.h"
#include "internal/base/text.h"

namespace qm::flags {

void FlagSet::Text(std::string name, std::string def, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.usage = std::move(usage);
  f.text = def;
  f.def = std::move(def);
  flags_.push_back(std::move(f));
}

void FlagSet::Switch(std::string name, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.isSwitch = true;
  f.usage = std::move(usage);
  f.def = "false";
  flags_.push_back(std::move(f));
}

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const { return const_cast<FlagSet*>(this)->Find(name); }

const std::string& FlagSet::TextValue(std::string_view name) const { return Find(name)->text; }

bool FlagSet::SwitchValue(std::string_view name) const { return Find(name)->on; }

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (!f->isSwitch) line += " string";
    // A one-letter switch keeps its help on the same line.
    line += (line.size() <= 4) ? "\t" : "\n    \t";
    std::string usage = f->usage;
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) {
      usage.replace(p, 1, "\n    \t");
    }
    line += usage;
    if (!f->isSwitch && !f->def.empty()) line += " (default " + text::Quote(f->def) + ")";
    out += line + "\n";
  }
  return out;
}

namespace {
// The twelve accepted switch values; anything else is a parse error.
bool ParseSwitch(std::string_view v, bool& on) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return on = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return on = false, true;
  }
  return false;
}
}  // namespace

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string& diag) {
  auto fail = [&](const std::string& message) {
    diag += message + "\n" + Usage();
    return Outcome::Error;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') return Outcome::Ok;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) return Outcome::Ok;  // "--" ends the flags
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(Sprintf("bad flag syntax: %s", {s}));
    }
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* f = Find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") {
        diag += Usage();
        return Outcome::Help;
      }
      return fail(Sprintf("flag provided but not defined: -%s", {name}));
    }
    if (f->isSwitch) {
      if (hasValue) {
        if (!ParseSwitch(value, f->on)) {
          return fail(Sprintf("invalid boolean value %q for -%s: %v", {value, name, "parse error"}));
        }
      } else {
        f->on = true;
      }
      continue;
    }
    if (!hasValue && i + 1 < args.size()) {
      value = args[++i];
      hasValue = true;
    }
    if (!hasValue) return fail(Sprintf("flag needs an argument: -%s", {name}));
    f->text = value;
  }
  return Outcome::Ok;
}

}  // namespace qm::flags
