#include "internal/components/component_entries.h"

#include <unordered_map>
#include <unordered_set>

#include "internal/components/component_patterns.h"
#include "internal/components/component_rules.h"
#include "internal/base/json_read.h"
#include "internal/base/json_write.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"

namespace qm::agent {

Result<std::vector<fileMetadata>> parseComponentMetadata(std::string_view data) {
  static const json::Bindings<fileMetadata> bindings = {
      {"path", &fileMetadata::Path},       {"product", &fileMetadata::Product}, {"company", &fileMetadata::Company},
      {"version", &fileMetadata::Version}, {"error", &fileMetadata::Error},
  };
  std::vector<fileMetadata> rows;
  if (Error err = json::DecodeArray(data, bindings, rows)) return err;
  return rows;
}

std::vector<std::string> componentMetadataPaths(const std::vector<componentFile>& files) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const componentFile& f : files) {
    if (seen.insert(text::ToLower(f.Path)).second) paths.push_back(f.Path);
  }
  return paths;
}

componentPathsByOrigin componentMetadataPathsByOrigin(const std::vector<componentFile>& files) {
  componentPathsByOrigin out;
  std::unordered_set<std::string> seen;
  for (const bool user : {false, true}) {
    std::vector<std::string>& paths = user ? out.User : out.Machine;
    for (const componentFile& f : files) {
      if (f.Anchor.Hive.empty() != user && seen.insert(text::ToLower(f.Path)).second) paths.push_back(f.Path);
    }
  }
  return out;
}

std::string componentMetadataRequest(const std::vector<std::string>& paths) {
  std::string out;
  // ASCII: PowerShell may read its standard input in the console's code
  // page, and cannot be told otherwise in Constrained Language mode.
  json::Writer w(out, {/*indent=*/false, /*escapeHTML=*/false, /*asciiOnly=*/true});
  w.BeginArray();
  for (const std::string& p : paths) w.String(p);
  w.EndArray();
  return out;
}

Error checkComponentMetadata(const std::vector<std::string>& paths, const std::vector<fileMetadata>& rows) {
  std::unordered_set<std::string> requested, returned;
  for (const std::string& p : paths) requested.insert(text::ToLower(p));
  for (const fileMetadata& row : rows) {
    std::string key = text::ToLower(row.Path);
    if (requested.count(key) == 0 || !returned.insert(std::move(key)).second) {
      return Error::New("unexpected component metadata; retry full inventory");
    }
  }
  if (returned.size() != paths.size()) return Error::New("incomplete component metadata; retry full inventory");
  return Error();
}

Error recheckComponentFiles(std::vector<componentFile>& files, const std::vector<fileMetadata>& metadata,
                            componentTrust& trust) {
  std::unordered_set<std::string> undescribed;
  for (const fileMetadata& row : metadata) {
    if (!row.Error.empty()) undescribed.insert(text::ToLower(row.Path));
  }
  size_t kept = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    componentFile& f = files[i];
    const bool holds = undescribed.count(text::ToLower(f.Path)) == 0 && trust.validAnchorOnce(f.Anchor) &&
                       isPEFile(f.Anchor.Root, f.Path, trust);
    if (!holds && f.Anchor.Hive.empty()) {
      return Error::New("component changed during collection; retry full inventory");
    }
    if (!holds) continue;
    if (kept != i) files[kept] = std::move(f);
    ++kept;
  }
  files.resize(kept);
  return Error();
}

std::string parseZenmapVersion(std::string_view text) {
  std::vector<std::string_view> found = patterns::FindVersionLiterals(text);
  return found.size() == 1 ? std::string(found[0]) : std::string();
}

namespace {

constexpr std::string_view kPEVersionSource = "PE ProductVersion";

// Version and its source for a Zenmap launcher: the version file's
// declaration, else the launcher's own product version when it names
// itself Zenmap from the Nmap project.
void zenmapVersion(const componentFile& f, const fileMetadata& meta, componentTrust& trust, std::string& version,
                   std::string& source) {
  if (!f.VersionFile.empty() && safeLocalFile(f.Anchor.Root, f.VersionFile, trust)) {
    version = parseZenmapVersion(f.VersionText);
    source = f.VersionFile;
  }
  if (version.empty() && containsComponentWord({"Zenmap"}, meta.Product) &&
      containsComponentWord(nmapPublishers, meta.Company)) {
    version = std::string(text::TrimSpace(meta.Version));
    source = std::string(kPEVersionSource);
  }
}

// Whether a file's company names one of the rule's publishers: as a whole,
// or by the text before its first comma. Projects stamp their builds with
// the company and their address ("The OpenSSL Project,
// https://www.openssl.org/"), which folds to no publisher as a whole.
bool companyOfRule(const componentRule& rule, std::string_view company) {
  if (containsComponentWord(rule.Publishers, company)) return true;
  const size_t comma = company.find(',');
  return comma != std::string_view::npos && containsComponentWord(rule.Publishers, company.substr(0, comma));
}

const componentRule* ruleFor(std::string_view kind, const fileMetadata& meta) {
  for (const componentRule& rule : componentRules) {
    if (rule.Kind == kind && containsComponentWord(rule.Products, meta.Product) && companyOfRule(rule, meta.Company)) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<Software> componentsFromFiles(const std::vector<componentFile>& files,
                                          const std::vector<fileMetadata>& metadata, componentTrust& trust) {
  auto key = [](std::string_view path) { return text::ToLower(winpath::Clean(path)); };
  std::unordered_map<std::string, const fileMetadata*> byPath;
  for (const fileMetadata& row : metadata) byPath[key(row.Path)] = &row;
  static const fileMetadata kNoMetadata;

  std::vector<Software> out;
  for (const componentFile& f : files) {
    if (!trust.validAnchorOnce(f.Anchor) || !isPEFile(f.Anchor.Root, f.Path, trust)) continue;
    auto it = byPath.find(key(f.Path));
    const fileMetadata& meta = it == byPath.end() ? kNoMetadata : *it->second;

    Software s;
    std::string source;
    if (f.Kind == "zenmap" && nmapAnchor(f.Anchor)) {
      zenmapVersion(f, meta, trust, s.Version, source);
      s.Name = "Zenmap";
      s.Publisher = "Nmap Project";
    } else {
      const componentRule* rule = ruleFor(f.Kind, meta);
      if (rule == nullptr) continue;
      s.Name = std::string(rule->Name);
      s.Publisher = std::string(rule->Publisher);
      s.Version = std::string(text::TrimSpace(meta.Version));
      source = std::string(kPEVersionSource);
    }
    if (!patterns::MatchComponentVersion(s.Version)) {
      s.Version.clear();
      source = "unavailable";
    }
    s.Source = "component_file";
    s.Hive = f.Anchor.Hive;  // a package a user registered is that user's
    s.Evidence = std::make_shared<const FileEvidence>(FileEvidence{f.Anchor.Name, f.Path, std::move(source)});
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qm::agent
