// Command-line flags with the classic rules: "-name" or "--name", text
// values after "=" or in the next argument, switches set by name or by
// "=value", parsing stops at the first non-flag argument or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::flags {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Text(std::string name, std::string def, std::string usage);
  void Switch(std::string name, std::string usage);

  enum class Outcome {
    Ok,
    Help,   // -h or -help: the usage listing was written; exit 0
    Error,  // a parse error: its line and the usage listing were written; exit 2
  };
  // Parses args (without the program name). What the parser has to say
  // goes to `diagnostics`, which the caller writes to standard error.
  Outcome Parse(const std::vector<std::string>& args, std::string& diagnostics);

  std::string Usage() const;

  const std::string& TextValue(std::string_view name) const;
  bool SwitchValue(std::string_view name) const;

 private:
  struct Flag {
    std::string name;
    bool isSwitch = false;
    std::string usage;
    std::string def;
    std::string text;
    bool on = false;
  };
  Flag* Find(std::string_view name);
  const Flag* Find(std::string_view name) const;

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace qm::flags
