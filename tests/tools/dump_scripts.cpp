// Writes every PowerShell script the agent carries into a folder, one
// file each, as PowerShell receives them (component scripts wrapped).
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "internal/agent/collectors.h"
#include "internal/agent/component_errors.h"
#include "internal/agent/components_anchors_script.h"
#include "internal/agent/components_metadata_script.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_scripts FOLDER\n");
    return 2;
  }
  using namespace qm::agent;
  const std::pair<const char*, std::string> scripts[] = {
      {"registry_inventory.ps1", std::string(registryInventoryScript)},
      {"os_metadata.ps1", std::string(osMetadataScript)},
      {"installation_anchors.ps1", std::string(kInstallationAnchorsScript)},
      {"component_installation_anchors.ps1", wrapComponentScript(kInstallationAnchorsScript)},
      {"file_metadata.ps1", std::string(kFileMetadataScript)},
      {"component_file_metadata.ps1", wrapComponentScript(kFileMetadataScript)},
      // The error trap around a script that ends with a line feed.
      {"component_wrapper.ps1", wrapComponentScript("\n$x = Get-Item -Path 'C:\\'\n")},
  };
  for (const auto& [name, text] : scripts) {
    std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
