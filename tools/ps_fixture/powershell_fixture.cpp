// powershell.exe of a simulated machine whose scripts the real PowerShell
// runs: it takes the agent's command line, puts the encoded script into the
// fixture's text (fixture_script.h), encodes that as the agent does, and
// becomes PowerShell 7 with the same arguments, standard streams and
// environment (less its network, offline_env.h). The fixture is the file
// named by QM_PS_FIXTURE; QM_PS_LANGUAGE names the language mode the script
// runs in (FullLanguage when unset, or ConstrainedLanguage); QM_PWSH and
// QM_PS_PRELUDE are fixed when this program is built.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal/powershell/powershell.h"
#include "tools/encoded_command.h"
#include "tools/ps_fixture/fixture_script.h"
#include "tools/ps_fixture/offline_env.h"

int main(int argc, char** argv) {
  const char* language = std::getenv("QM_PS_LANGUAGE");
  std::optional<qm::testing::LanguageMode> mode = qm::testing::languageModeNamed(language ? language : "");
  if (!mode) {
    std::fprintf(stderr, "powershell fixture: unknown language mode %s\n", language);
    return 126;
  }
  std::vector<std::string> args(argv, argv + argc);
  args[0] = QM_PWSH;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-EncodedCommand") {
      std::string script = qm::testing::fixtureScript(qm::testing::DecodedCommand(args[i + 1]), QM_PS_PRELUDE, *mode);
      args[i + 1] = qm::agent::encodedPowerShellScript(script);
    }
  }
  for (const auto& [name, value] : qm::testing::kOfflinePowerShell) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  ::execv(QM_PWSH, argp.data());
  std::fprintf(stderr, "powershell fixture: cannot run %s: %s\n", QM_PWSH, std::strerror(errno));
  return 127;
}
