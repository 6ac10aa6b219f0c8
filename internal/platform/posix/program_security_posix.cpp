// The development host: files have no owners or access lists of the
// Windows kind, so there is nothing to report.
#include "internal/platform/program_security.h"

namespace qm::platform {

namespace {

class HostProgramSecurity : public ProgramSecurity {
 public:
  Result<ProgramFacts> Read(const std::string& /*path*/) const override { return ProgramFacts{}; }
};

}  // namespace

const ProgramSecurity& SystemProgramSecurity() {
  static const HostProgramSecurity system;
  return system;
}

}  // namespace qm::platform
