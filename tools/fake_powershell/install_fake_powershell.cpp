// Puts the powershell stand-in where the agent runs Windows PowerShell
// from, for the scripts that run the real agent: on the development host
// into the simulated machine that QUENMORA_SIM_ROOT names, under Wine into
// the prefix it runs in. Takes no arguments; exits 1 with a message when
// the copy cannot be made.
#include <cstdio>

#include "tests/fake_ps.h"

int main() {
  qm::Error err = qm::testing::InstallFakePowerShell();
  if (err) {
    std::fprintf(stderr, "install_fake_powershell: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
