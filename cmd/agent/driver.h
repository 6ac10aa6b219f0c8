// The command-line driver: reads the command line, runs one operation,
// prints its result or the one error line, and returns the exit status.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::driver {

// What the driver calls; replaceable for tests.
struct Operations {
  std::string defaultConfigPath;
  // The inventory of the collector named; forUpload: for -sync.
  std::function<Result<agent::Inventory>(const std::string& collector, bool forUpload)> collect;
  std::function<Error(const std::string& configPath, agent::Inventory inventory)> sync;
  std::function<Error(const std::string& configPath)> heartbeat;
};
Operations defaultOperations();

struct Streams {
  std::function<Error(std::string_view)> out;
  std::function<Error(std::string_view)> err;
};

// Runs the agent for args (program name first) and returns the exit
// status: 0 success or help, 1 an error line, 2 a malformed command line.
int runAgent(const std::vector<std::string>& args, const Operations& ops, const Streams& io);

// The component report: indented, HTML escaping on, one line feed.
std::string componentReport(const agent::Inventory& inv);

}  // namespace qm::driver
