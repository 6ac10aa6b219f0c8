// Component discovery on disk, and the run of its PowerShell scripts.
#include "internal/components/components_windows.h"

#include <algorithm>
#include <chrono>

#include "internal/components/component_anchors.h"
#include "internal/components/component_entries.h"
#include "internal/powershell/component_errors.h"
#include "internal/components/component_probe.h"
#include "internal/components/component_trust.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "internal/powershell/powershell.h"
#include "internal/platform/process.h"

namespace qm::agent {

Result<std::string> componentPowerShell(const Deadline& deadline, std::string_view stage, std::string_view script,
                                        const std::optional<std::string>& input) {
  const Result<PowerShellCommand> command = powerShellCommand(wrapComponentScript(script));
  if (command.err) return componentRunError(deadline, stage, command.err);
  Result<std::string> run = platform::runProcess(command.value().program, command.value().args, deadline, input);
  if (run.err) return componentRunError(deadline, stage, run.err);
  return std::string(cleanComponentOutput(run.value()));
}

namespace {

// The metadata of these paths from one run of the metadata script, checked
// against the request.
Result<std::vector<fileMetadata>> describeFiles(const Deadline& deadline, const componentScriptRunner& run,
                                                std::string_view script, const std::vector<std::string>& paths) {
  Result<std::string> out = run(deadline, "file_metadata", script, componentMetadataRequest(paths));
  if (out.err) return out.err;
  Result<std::vector<fileMetadata>> rows = parseComponentMetadata(out.value());
  if (rows.err) return Errorf("invalid component metadata: %w", {&rows.err});
  if (Error err = checkComponentMetadata(paths, rows.value())) return err;
  return rows;
}

}  // namespace

Result<std::vector<Software>> collectComponentsWith(const Deadline& deadline, const componentScriptRunner& run) {
  Result<std::string> anchorsOut = run(deadline, "installation_anchors", kInstallationAnchorsScript, std::nullopt);
  if (anchorsOut.err) return anchorsOut.err;
  Result<std::vector<installationAnchor>> anchors = parseInstallationAnchors(anchorsOut.value());
  if (anchors.err) return Errorf("invalid component anchors: %w", {&anchors.err});

  // Probing, the re-check and the building of entries are three passes
  // over the files, each trusting only what it proved itself.
  componentTrust probing;
  Result<std::vector<componentFile>> files = probeComponentFiles(deadline, anchors.value(), probing);
  if (files.err) return files.err;
  if (deadline.Done()) return deadline.Err();

  // The machine-wide files are described first, and their failures fail
  // the collection. The user hives' files apart, in a run whose own
  // deadline ends kUserMetadataReserve before the collection's: a user's
  // file that holds the script (an oplock on it, say) ends only that run,
  // which then costs the user hives' files alone.
  std::vector<fileMetadata> metadata;
  const componentPathsByOrigin paths = componentMetadataPathsByOrigin(files.value());
  if (!paths.Machine.empty()) {
    Result<std::vector<fileMetadata>> rows = describeFiles(deadline, run, kFileMetadataScript, paths.Machine);
    if (rows.err) return rows.err;
    metadata = std::move(rows.value());
  }
  if (!paths.User.empty()) {
    const Deadline userRun = Deadline::At(deadline.When() - kUserMetadataReserve);
    if (deadline.Done()) userRun.Cancel();
    Result<std::vector<fileMetadata>> rows = describeFiles(userRun, run, kUserFileMetadataScript, paths.User);
    if (rows.err) {
      std::vector<componentFile>& all = files.value();
      all.erase(std::remove_if(all.begin(), all.end(), [](const componentFile& f) { return !f.Anchor.Hive.empty(); }),
                all.end());
    } else {
      metadata.insert(metadata.end(), rows.value().begin(), rows.value().end());
    }
  }
  componentTrust recheck;
  if (Error err = recheckComponentFiles(files.value(), metadata, recheck)) return err;
  componentTrust entries;
  return componentsFromFiles(files.value(), metadata, entries);
}

Result<std::vector<Software>> collectComponentsWithin(const Deadline& deadline) {
  return collectComponentsWith(deadline, componentPowerShell);
}

Result<std::vector<Software>> collectComponentPlatform() {
  const ScopedDeadline deadline(kComponentCollectionTime);
  return collectComponentsWithin(deadline);
}

}  // namespace qm::agent
