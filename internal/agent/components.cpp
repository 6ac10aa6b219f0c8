// Component rules, identity, anchors, file probing and merging.
#include "internal/agent/components.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "internal/agent/component_patterns.h"
#include "internal/base/json_read.h"
#include "internal/base/json_write.h"
#include "internal/base/text.h"
#include "internal/base/winglob.h"
#include "internal/base/winpath.h"
#include "internal/platform/files.h"

namespace qm::agent {

// ------------------------------------------------------------ rules

const std::vector<std::string_view> nmapPublishers = {"Nmap Project", "Nmap Software LLC",
                                                      "Insecure.Com LLC"};

const std::vector<componentRule> componentRules = {
    {"ncat", "Ncat", "Nmap Project", {"Ncat"}, nmapPublishers, {"ncat.exe"}},
    {"nping", "Nping", "Nmap Project", {"Nping"}, nmapPublishers, {"nping.exe"}},
    {"openssl",
     "OpenSSL",
     "OpenSSL Project",
     {"OpenSSL", "The OpenSSL Toolkit"},
     {"OpenSSL Project", "The OpenSSL Project", "OpenSSL Software Foundation",
      "OpenSSL Software Foundation Inc."},
     {"libcrypto*.dll", "libssl*.dll", "libeay32.dll", "ssleay32.dll"}},
    {"python",
     "Python",
     "Python Software Foundation",
     {"Python", "Python Interpreter", "Python Core"},
     {"Python Software Foundation"},
     {"python3*.dll", "python.exe", "pythonw.exe"}},
    {"sqlite",
     "SQLite",
     "SQLite",
     {"SQLite", "SQLite3"},
     {"SQLite", "SQLite Development Team", "SQLite Developers"},
     {"sqlite3.dll"}},
};

namespace {

// Only componentIdentity knows Zenmap as a rule; its files are found by
// their own search.
const componentRule& zenmapIdentityRule() {
  static const componentRule rule{"", "Zenmap", "Nmap Project", {"Zenmap", "Nmap - Zenmap GUI"},
                                  nmapPublishers, {}};
  return rule;
}

std::string identityKey(const componentRule& rule, std::string_view version) {
  std::string key = componentWord(rule.Name);
  key.push_back('\0');
  key += componentWord(rule.Publisher);
  key.push_back('\0');
  key += normalizedComponentVersion(version);
  return key;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string componentWord(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// componentWord(a) == componentWord(b), without building either.
bool sameComponentWord(std::string_view a, std::string_view b) {
  auto next = [](std::string_view s, size_t& i) -> int {  // the next kept character, or -1
    while (i < s.size()) {
      const char c = s[i++];
      if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    }
    return -1;
  };
  size_t i = 0, j = 0;
  for (;;) {
    const int x = next(a, i), y = next(b, j);
    if (x != y) return false;
    if (x < 0) return true;
  }
}

}  // namespace

bool containsComponentWord(const std::vector<std::string_view>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view item) { return sameComponentWord(item, s); });
}

std::string normalizedComponentVersion(std::string_view v) {
  std::string out = text::ToLower(text::TrimSpace(v));
  if (patterns::MatchNumericComponentVersion(out)) {
    while (endsWith(out, ".0")) out.resize(out.size() - 2);
  }
  return out;
}

std::optional<std::string> componentIdentity(const Software& entry) {
  std::string name = text::ToLower(text::TrimSpace(entry.Name));
  const std::string_view version = text::TrimSpace(entry.Version);
  const size_t arch = patterns::FindComponentArchitecture(name);
  if (arch != std::string_view::npos) name.resize(arch);
  if (!version.empty()) {
    const std::string suffix = " " + text::ToLower(version);
    if (endsWith(name, suffix)) name.resize(name.size() - suffix.size());
    name = std::string(text::TrimSpace(name));
  }
  auto matches = [&](const componentRule& rule) {
    return containsComponentWord(rule.Products, name) &&
           containsComponentWord(rule.Publishers, entry.Publisher);
  };
  if (matches(zenmapIdentityRule())) return identityKey(zenmapIdentityRule(), entry.Version);
  for (const componentRule& rule : componentRules) {
    if (matches(rule)) return identityKey(rule, entry.Version);
  }
  return std::nullopt;
}

// ----------------------------------------------------------- merging

std::vector<Software> mergeComponentInventory(const std::vector<Software>& platform,
                                              const std::vector<Software>& components) {
  // The first two pieces of an identity key.
  auto namePublisher = [](const std::string& key) { return key.substr(0, key.find('\0', key.find('\0') + 1)); };

  std::vector<Software> out = platform;
  std::unordered_set<std::string> known, knownNames;
  for (const Software& s : platform) {
    if (std::optional<std::string> key = componentIdentity(s)) {
      knownNames.insert(namePublisher(*key));
      known.insert(std::move(*key));
    }
  }
  std::vector<const Software*> ordered;
  ordered.reserve(components.size());
  for (const Software& s : components) ordered.push_back(&s);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Software* a, const Software* b) {
    return !a->Version.empty() && b->Version.empty();
  });
  for (const Software* s : ordered) {
    std::optional<std::string> key = componentIdentity(*s);
    if (!key || known.count(*key) != 0) continue;
    std::string names = namePublisher(*key);
    if (s->Version.empty() && knownNames.count(names) != 0) continue;
    known.insert(std::move(*key));
    knownNames.insert(std::move(names));
    out.push_back(*s);
  }
  return out;
}

// ---------------------------------------------------------- anchors

Result<std::vector<installationAnchor>> parseInstallationAnchors(std::string_view data) {
  static const json::Bindings<installationAnchor> bindings = {
      {"name", &installationAnchor::Name},
      {"publisher", &installationAnchor::Publisher},
      {"root", &installationAnchor::Root},
      {"marker", &installationAnchor::Marker},
  };
  std::vector<installationAnchor> anchors;
  if (Error err = json::DecodeArray(data, bindings, anchors)) return err;
  if (anchors.size() > kMaxInstallationAnchors) return Error::New("too many component anchors");
  return anchors;
}

bool nmapAnchor(const installationAnchor& anchor) {
  static const std::vector<std::string_view> publishers = [] {
    std::vector<std::string_view> list = nmapPublishers;
    list.push_back("Nmap");
    return list;
  }();
  const std::string name = componentWord(anchor.Name);
  if (name != "nmap" && !patterns::MatchNmapReleaseName(name)) return false;
  return containsComponentWord(publishers, anchor.Publisher);
}

// ---------------------------------------------------------- probing

componentProbeCounters& probeCounters() {
  static componentProbeCounters counters;
  return counters;
}

namespace {

// The platform calls that probing makes, counted.
Result<platform::FileStatus> lstatCounted(const std::string& path) {
  ++probeCounters().statQueries;
  return platform::Lstat(path);
}
Result<platform::FileStatus> statCounted(const std::string& path) {
  ++probeCounters().statQueries;
  return platform::Stat(path);
}
Result<std::unique_ptr<platform::ReadOnlyFile>> openCounted(const std::string& path) {
  ++probeCounters().opens;
  return platform::OpenRead(path);
}
Result<std::vector<std::string>> listCounted(const std::string& path) {
  ++probeCounters().listings;
  return platform::ReadDirNames(path);
}

// Folders that the current pass over the files (probing, the re-test after
// the metadata stage, or building the entries) has already walked up to
// the volume root and found to be folders reached without links. The pass
// trusts them for its remaining files, so that a folder level costs one
// status query per pass instead of one per file; each pass starts afresh,
// so a change between passes is still seen.
class SafeFolderPass {
 public:
  SafeFolderPass() : previous_(current_) { current_ = this; }
  ~SafeFolderPass() { current_ = previous_; }
  SafeFolderPass(const SafeFolderPass&) = delete;
  SafeFolderPass& operator=(const SafeFolderPass&) = delete;

  static SafeFolderPass* current() { return current_; }
  // validAnchor, asked once per anchor in this pass.
  bool validAnchorOnce(const installationAnchor& a) {
    std::string key = a.Name + '\0' + a.Publisher + '\0' + a.Root + '\0' + a.Marker;
    auto it = anchors_.find(key);
    if (it == anchors_.end()) it = anchors_.emplace(std::move(key), validAnchor(a)).first;
    return it->second;
  }
  bool known(const std::string& folder) const { return folders_.count(folder) != 0; }
  void remember(std::vector<std::string>& folders) {
    for (std::string& f : folders) folders_.insert(std::move(f));
  }

 private:
  static inline SafeFolderPass* current_ = nullptr;
  SafeFolderPass* previous_;
  std::unordered_set<std::string> folders_;
  std::unordered_map<std::string, bool> anchors_;
};

// A pattern's folder part with its trailing separator, except at a volume
// root ("C:\").
std::string folderOf(const std::string& pattern, size_t lastSep) {
  const size_t vol = winpath::VolumeNameLen(pattern);
  return pattern.substr(0, lastSep + 1 > vol + 1 ? lastSep : lastSep + 1);
}

// Sorted folder listings kept while the same folders are searched with
// several patterns; a folder that cannot be listed is remembered as such.
using folderListings = std::map<std::string, std::optional<std::vector<std::string>>>;

const std::optional<std::vector<std::string>>& sortedNames(const std::string& dir, folderListings& cache) {
  auto it = cache.find(dir);
  if (it != cache.end()) return it->second;
  Result<std::vector<std::string>> names = listCounted(dir);
  std::optional<std::vector<std::string>> entry;
  if (!names.err) {
    std::sort(names.value.begin(), names.value.end());
    entry = std::move(names.value);
  }
  return cache.emplace(dir, std::move(entry)).first->second;
}

// Expansion of a pattern whose elements all compiled. A plain path is
// taken as its own match, tested with a status query only when
// checkPlain is set.
void expand(const std::string& pattern, bool checkPlain, folderListings& cache, std::vector<std::string>& out) {
  const size_t vol = winpath::VolumeNameLen(pattern);
  if (!winglob::HasPatternChars(std::string_view(pattern).substr(vol))) {
    if (!checkPlain || !lstatCounted(pattern).err) out.push_back(pattern);
    return;
  }
  const size_t lastSep = pattern.rfind('\\');
  if (lastSep == std::string::npos || lastSep < vol) return;  // no folder to list
  const std::string folder = folderOf(pattern, lastSep);
  const std::optional<winglob::Element> last =
      winglob::Element::Compile(std::string_view(pattern).substr(lastSep + 1));
  if (!last) return;
  std::vector<std::string> folders;
  if (winglob::HasPatternChars(std::string_view(folder).substr(vol))) {
    expand(folder, true, cache, folders);
  } else {
    folders.push_back(folder);
  }
  for (const std::string& dir : folders) {
    const std::optional<std::vector<std::string>>& names = sortedNames(dir, cache);
    if (!names) continue;
    for (const std::string& name : *names) {
      if (last->Match(name)) out.push_back(winpath::Join({dir, name}));
    }
  }
}

// Whether a folder listing already in the cache shows that a plain path
// does not exist: its folder was listed and none of the entries can be its
// last element under the file system's rules for letter case. Only ASCII
// names are judged, where those rules are plain; a listing holding any
// other name proves nothing.
bool listedAbsent(const std::string& path, const folderListings& cache) {
  const size_t vol = winpath::VolumeNameLen(path);
  const size_t lastSep = path.rfind('\\');
  if (lastSep == std::string::npos || lastSep < vol) return false;
  auto it = cache.find(folderOf(path, lastSep));
  if (it == cache.end() || !it->second) return false;
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const std::string_view name = std::string_view(path).substr(lastSep + 1);
  if (name.empty() || !ascii(name)) return false;
  for (const std::string& entry : *it->second) {
    if (!ascii(entry)) return false;
    if (entry.size() == name.size() &&
        std::equal(entry.begin(), entry.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return false;
    }
  }
  return true;
}

// The matches of a pattern for probing. Every match is then tested with
// safeLocalFile, whose first status query is the one that decides whether
// a plain path exists, so a plain path costs no query here.
std::vector<std::string> probeMatches(const std::string& pattern, folderListings& cache) {
  std::vector<std::string> out;
  if (!winglob::WellFormed(pattern)) return out;
  const bool plain = !winglob::HasPatternChars(std::string_view(pattern).substr(winpath::VolumeNameLen(pattern)));
  if (plain && listedAbsent(pattern, cache)) return out;
  expand(pattern, false, cache, out);
  return out;
}

// Root, folder and file pattern written with forward slashes, joined.
std::string underRoot(const std::string& root, std::string_view rel) {
  std::string r(rel);
  std::replace(r.begin(), r.end(), '/', '\\');
  return winpath::Join({root, r});
}

constexpr std::string_view kZenmapVersionFiles[] = {
    "zenmap/lib/python*/site-packages/zenmapCore/Version.py",
    "zenmap/Lib/site-packages/zenmapCore/Version.py",
    "zenmap/lib/site-packages/zenmapCore/Version.py",
    "zenmap/share/zenmap/zenmapCore/Version.py",
    "zenmap/zenmapCore/Version.py",
    "zenmapCore/Version.py",
    "share/zenmap/zenmapCore/Version.py",
};
constexpr std::string_view kZenmapLaunchers[] = {"zenmap/bin/pythonw.exe", "zenmap/bin/python.exe", "zenmap.exe",
                                                 "zenmap/zenmap.exe"};
constexpr std::string_view kZenmapFallbackLaunchers[] = {"zenmap.exe", "zenmap/zenmap.exe"};
constexpr std::string_view kScannedFolders[] = {".", "bin", "lib", "lib64", "zenmap/bin"};

// The bounded text of a version file that passed its size test (the file
// may have grown since).
Result<std::string> readVersionFile(const std::string& path) {
  Result<std::unique_ptr<platform::ReadOnlyFile>> f = openCounted(path);
  if (f.err) return f.err;
  return f.value->ReadAtMost(kMaxVersionFileSize);
}

Error searchZenmap(const installationAnchor& anchor, componentFileSet& found) {
  const std::string& root = anchor.Root;
  bool versioned = false;
  for (std::string_view versionPattern : kZenmapVersionFiles) {
    folderListings cache;
    for (const std::string& match : probeMatches(underRoot(root, versionPattern), cache)) {
      if (!safeLocalFile(root, match)) continue;
      Result<platform::FileStatus> st = statCounted(match);
      if (st.err || st.value.size > kMaxVersionFileSize) continue;
      const std::string core = winpath::Dir(winpath::Dir(match));
      if (!safeLocalFile(root, winpath::Join({core, "zenmapGUI", "App.py"}))) continue;
      for (std::string_view launcher : kZenmapLaunchers) {
        const std::string candidate = underRoot(root, launcher);
        if (!isPEFile(root, candidate)) continue;
        Result<std::string> text = readVersionFile(match);
        if (text.err) return Errorf("cannot read component version: %w", {&text.err});
        if (Error err = found.record({anchor, candidate, "zenmap", match, std::move(text.value)})) return err;
        versioned = true;
        break;
      }
    }
  }
  if (versioned) return Error();
  for (std::string_view launcher : kZenmapFallbackLaunchers) {
    const std::string candidate = underRoot(root, launcher);
    if (!isPEFile(root, candidate)) continue;
    if (Error err = found.record({anchor, candidate, "zenmap", "", ""})) return err;
  }
  return Error();
}

Error scanFolders(const Deadline& deadline, const installationAnchor& anchor, bool nmap,
                  componentFileSet& found) {
  // The anchor's folders, each listed once for all the rules' patterns;
  // the root's listing also tells which of the other folders are missing.
  folderListings cache;
  SafeFolderPass* pass = SafeFolderPass::current();
  for (std::string_view folder : kScannedFolders) {
    if (deadline.Done()) return deadline.Err();
    // A folder that is missing, a link or no folder at all holds no file
    // that safeLocalFile would accept: its patterns are not tried.
    const std::string dir = underRoot(anchor.Root, folder);
    bool missing = false;
    for (size_t sep = 0; !missing && sep != std::string_view::npos && folder != ".";) {
      sep = folder.find('/', sep + 1);
      missing = listedAbsent(underRoot(anchor.Root, folder.substr(0, sep)), cache);
    }
    if (missing) continue;
    if (pass == nullptr || !pass->known(dir)) {  // a folder this pass walked is known to be one
      Result<platform::FileStatus> st = lstatCounted(dir);
      if (st.err || st.value.type != platform::FileType::Directory) continue;
    }
    sortedNames(dir, cache);
    for (const componentRule& rule : componentRules) {
      if ((rule.Kind == "ncat" || rule.Kind == "nping") && !nmap) continue;
      for (std::string_view pattern : rule.Patterns) {
        std::string joined = underRoot(anchor.Root, std::string(folder) + "/" + std::string(pattern));
        for (const std::string& match : probeMatches(joined, cache)) {
          if (!isPEFile(anchor.Root, match)) continue;
          if (Error err = found.record({anchor, match, std::string(rule.Kind), "", ""})) return err;
        }
      }
    }
  }
  return Error();
}

}  // namespace

std::vector<std::string> expandComponentPattern(const std::string& pattern) {
  std::vector<std::string> out;
  folderListings cache;
  if (winglob::WellFormed(pattern)) expand(pattern, true, cache, out);
  return out;
}

Error componentFileSet::record(componentFile file) {
  std::string key = text::ToLower(winpath::Clean(file.Path));
  key.push_back('\0');
  key += file.Kind;
  if (keys_.count(key) != 0) return Error();
  if (files_.size() >= kMaxComponentFiles) {
    return Error::New("component discovery exceeds 2048 files; full inventory not sent");
  }
  keys_.insert(std::move(key));
  files_.push_back(std::move(file));
  return Error();
}

namespace {

// The cleaned path when both it and the root are absolute drive paths and
// the path lies inside the root, ignoring letter case.
std::optional<std::string> pathInsideRoot(const std::string& rootPath, const std::string& filePath) {
  const std::string root = winpath::Clean(rootPath);
  std::string path = winpath::Clean(filePath);
  if (!winpath::IsAbs(root) || !winpath::IsAbs(path)) return std::nullopt;
  if (root.size() >= 2 && root[0] == '\\' && root[1] == '\\') return std::nullopt;
  const std::optional<std::string> rel = winpath::Rel(root, path);
  if (!rel || *rel == ".." || rel->compare(0, 3, "..\\") == 0) return std::nullopt;
  return path;
}

// Whether every folder above a cleaned path, up to its volume root, is a
// folder and no link.
bool foldersWithoutLinks(const std::string& path) {
  SafeFolderPass* pass = SafeFolderPass::current();
  std::vector<std::string> folders;  // walked in this call, remembered once the walk succeeds
  std::string current = winpath::Dir(path);
  for (;;) {
    if (pass != nullptr && pass->known(current)) break;
    Result<platform::FileStatus> st = lstatCounted(current);
    if (st.err || st.value.type != platform::FileType::Directory) return false;  // links included
    std::string parent = winpath::Dir(current);
    folders.push_back(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  if (pass != nullptr) pass->remember(folders);
  return true;
}

}  // namespace

bool safeLocalFile(const std::string& rootPath, const std::string& filePath) {
  ++probeCounters().candidates;
  const std::optional<std::string> path = pathInsideRoot(rootPath, filePath);
  if (!path) return false;
  Result<platform::FileStatus> st = lstatCounted(*path);
  if (st.err || st.value.type != platform::FileType::Regular) return false;
  return foldersWithoutLinks(*path);
}

bool validAnchor(const installationAnchor& anchor) {
  return !text::TrimSpace(anchor.Name).empty() && !text::TrimSpace(anchor.Publisher).empty() &&
         safeLocalFile(anchor.Root, anchor.Marker);
}

bool isPEFile(const std::string& root, const std::string& filePath) {
  // safeLocalFile's test of the file itself and the opening of the file
  // are one step: what is read is the file that was tested.
  ++probeCounters().candidates;
  const std::optional<std::string> path = pathInsideRoot(root, filePath);
  if (!path || !foldersWithoutLinks(*path)) return false;
  ++probeCounters().opens;
  Result<std::unique_ptr<platform::ReadOnlyFile>> f = platform::OpenRegularNoFollow(*path);
  if (f.err) return false;
  Result<std::string> head = f.value->ReadAtMost(2);
  return !head.err && head.value == "MZ";
}

Result<std::vector<componentFile>> probeComponentFiles(const Deadline& deadline,
                                                       const std::vector<installationAnchor>& anchors) {
  SafeFolderPass pass;
  componentFileSet found;
  for (const installationAnchor& anchor : anchors) {
    if (deadline.Done()) return deadline.Err();
    if (!validAnchor(anchor)) continue;
    const bool nmap = nmapAnchor(anchor);
    if (nmap) {
      if (Error err = searchZenmap(anchor, found)) return err;
    }
    if (Error err = scanFolders(deadline, anchor, nmap, found)) return err;
  }
  return found.take();
}

// -------------------------------------------------------- collection

Result<std::vector<fileMetadata>> parseComponentMetadata(std::string_view data) {
  static const json::Bindings<fileMetadata> bindings = {
      {"path", &fileMetadata::Path},
      {"product", &fileMetadata::Product},
      {"company", &fileMetadata::Company},
      {"version", &fileMetadata::Version},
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

std::string componentMetadataRequest(const std::vector<std::string>& paths) {
  std::string out;
  json::Writer w(out, {});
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

Error recheckComponentFiles(const std::vector<componentFile>& files) {
  SafeFolderPass pass;
  for (const componentFile& f : files) {
    if (!pass.validAnchorOnce(f.Anchor) || !isPEFile(f.Anchor.Root, f.Path)) {
      return Error::New("component changed during collection; retry full inventory");
    }
  }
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
void zenmapVersion(const componentFile& f, const fileMetadata& meta, std::string& version, std::string& source) {
  if (!f.VersionFile.empty() && safeLocalFile(f.Anchor.Root, f.VersionFile)) {
    version = parseZenmapVersion(f.VersionText);
    source = f.VersionFile;
  }
  if (version.empty() && containsComponentWord({"Zenmap"}, meta.Product) &&
      containsComponentWord(nmapPublishers, meta.Company)) {
    version = std::string(text::TrimSpace(meta.Version));
    source = std::string(kPEVersionSource);
  }
}

const componentRule* ruleFor(std::string_view kind, const fileMetadata& meta) {
  for (const componentRule& rule : componentRules) {
    if (rule.Kind == kind && containsComponentWord(rule.Products, meta.Product) &&
        containsComponentWord(rule.Publishers, meta.Company)) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<Software> componentsFromFiles(const std::vector<componentFile>& files,
                                          const std::vector<fileMetadata>& metadata) {
  SafeFolderPass pass;
  auto key = [](std::string_view path) { return text::ToLower(winpath::Clean(path)); };
  std::unordered_map<std::string, const fileMetadata*> byPath;
  for (const fileMetadata& row : metadata) byPath[key(row.Path)] = &row;
  static const fileMetadata kNoMetadata;

  std::vector<Software> out;
  for (const componentFile& f : files) {
    if (!pass.validAnchorOnce(f.Anchor) || !isPEFile(f.Anchor.Root, f.Path)) continue;
    auto it = byPath.find(key(f.Path));
    const fileMetadata& meta = it == byPath.end() ? kNoMetadata : *it->second;

    Software s;
    std::string source;
    if (f.Kind == "zenmap" && nmapAnchor(f.Anchor)) {
      zenmapVersion(f, meta, s.Version, source);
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
    s.Evidence = std::make_shared<const FileEvidence>(FileEvidence{f.Anchor.Name, f.Path, std::move(source)});
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qm::agent
