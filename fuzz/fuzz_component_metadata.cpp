// The metadata script's output is read from another process: any bytes
// must decode or fail cleanly. Decoded rows are then checked against a
// request made of their own paths, and each path must survive the way the
// request is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/components/component_entries.h"
#include "internal/base/text.h"

namespace {

// A path written as the request writes it reads back the same.
void CheckRoundTrip(const std::string& path) {
  const std::string request = qm::agent::componentMetadataRequest({path});
  if (request.size() < 2 || request.front() != '[' || request.back() != ']') std::abort();
  const std::string row = "[{\"path\":" + request.substr(1, request.size() - 2) + "}]";
  qm::Result<std::vector<qm::agent::fileMetadata>> back = qm::agent::parseComponentMetadata(row);
  if (back.err || back.value().size() != 1 || back.value()[0].Path != path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  qm::Result<std::vector<qm::agent::fileMetadata>> r = qm::agent::parseComponentMetadata(input);
  if (r.err) {
    if (r.hasValue() || r.err.message().empty()) std::abort();
    return 0;
  }
  std::vector<qm::agent::componentFile> files;
  std::unordered_set<std::string> keys;
  bool repeated = false;
  for (const qm::agent::fileMetadata& row : r.value()) {
    if (!qm::text::IsValidUTF8(row.Path) || !qm::text::IsValidUTF8(row.Version)) std::abort();
    CheckRoundTrip(row.Path);
    files.push_back({{}, row.Path, "python", "", ""});
    if (!keys.insert(qm::text::ToLower(row.Path)).second) repeated = true;
  }
  // The rows answer the request of their own paths exactly when no path
  // repeats, letter case aside.
  const std::vector<std::string> paths = qm::agent::componentMetadataPaths(files);
  if (paths.size() != keys.size()) std::abort();
  const qm::Error err = qm::agent::checkComponentMetadata(paths, r.value());
  if (bool(err) != repeated) std::abort();
  if (err && err.message() != "unexpected component metadata; retry full inventory") std::abort();
  return 0;
}
