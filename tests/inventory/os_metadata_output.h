// What the OS metadata script prints, for tests.
#pragma once

#include <string>

namespace qm::agent {

// The script's one line of JSON with these texts.
inline std::string OSMetadataOutput(const std::string& name, const std::string& major, const std::string& minor,
                                    const std::string& build, const std::string& revision) {
  return "{\"os_name\":\"" + name + "\",\"os_major\":\"" + major + "\",\"os_minor\":\"" + minor + "\",\"os_build\":\"" +
         build + "\",\"os_revision\":\"" + revision + "\"}";
}

}  // namespace qm::agent
