#include "internal/components/component_probe.h"

#include <algorithm>
#include <map>
#include <optional>

#include "internal/components/component_rules.h"
#include "internal/base/text.h"
#include "internal/base/winglob.h"
#include "internal/base/winpath.h"

namespace qm::agent {

namespace {

// A pattern's folder part with its trailing separator, except at a volume
// root ("C:\").
std::string folderOf(const std::string& pattern, size_t lastSep) {
  const size_t vol = winpath::VolumeNameLen(pattern);
  return pattern.substr(0, lastSep + 1 > vol + 1 ? lastSep : lastSep + 1);
}

// Sorted folder listings kept while the same folders are searched with
// several patterns; a folder that cannot be listed is remembered as such.
using folderListings = std::map<std::string, std::optional<std::vector<std::string>>>;

const std::optional<std::vector<std::string>>& sortedNames(const std::string& dir, folderListings& cache,
                                                           componentTrust& trust) {
  auto it = cache.find(dir);
  if (it != cache.end()) return it->second;
  Result<std::vector<std::string>> names = trust.readDirNames(dir);
  std::optional<std::vector<std::string>> entry;
  if (!names.err) {
    std::sort(names.value().begin(), names.value().end());
    entry = std::move(names.value());
  }
  return cache.emplace(dir, std::move(entry)).first->second;
}

// Where a pattern's own elements begin: its first `literal` bytes (an
// installation root) are a name, not a pattern, whatever characters the
// folder's name holds ("Tool [x64]").
size_t patternStart(const std::string& pattern, size_t literal) {
  return std::max(winpath::VolumeNameLen(pattern), literal);
}

// Expansion of a pattern whose elements all compiled. A plain path is
// taken as its own match, tested with a status query only when
// checkPlain is set.
void expand(const std::string& pattern, size_t literal, bool checkPlain, folderListings& cache, componentTrust& trust,
            std::vector<std::string>& out) {
  const size_t vol = patternStart(pattern, literal);
  if (!winglob::HasPatternChars(std::string_view(pattern).substr(vol))) {
    if (!checkPlain || !trust.lstat(pattern).err) out.push_back(pattern);
    return;
  }
  const size_t lastSep = pattern.rfind('\\');
  if (lastSep == std::string::npos || lastSep < vol) return;  // no folder to list
  const std::string folder = folderOf(pattern, lastSep);
  const std::optional<winglob::Element> last = winglob::Element::Compile(std::string_view(pattern).substr(lastSep + 1));
  if (!last) return;
  std::vector<std::string> folders;
  if (winglob::HasPatternChars(std::string_view(folder).substr(vol))) {
    expand(folder, literal, true, cache, trust, folders);
  } else {
    folders.push_back(folder);
  }
  for (const std::string& dir : folders) {
    const std::optional<std::vector<std::string>>& names = sortedNames(dir, cache, trust);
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
std::vector<std::string> probeMatches(const std::string& pattern, size_t literal, folderListings& cache,
                                      componentTrust& trust) {
  std::vector<std::string> out;
  const size_t start = patternStart(pattern, literal);
  if (!winglob::WellFormed(std::string_view(pattern).substr(start))) return out;
  const bool plain = !winglob::HasPatternChars(std::string_view(pattern).substr(start));
  if (plain && listedAbsent(pattern, cache)) return out;
  expand(pattern, literal, false, cache, trust, out);
  return out;
}

// Root, folder and file pattern written with forward slashes, joined.
std::string underRoot(const std::string& root, std::string_view rel) {
  std::string r(rel);
  std::replace(r.begin(), r.end(), '/', '\\');
  return winpath::Join({root, r});
}

// The matches of a rule's pattern below an installation root, the root
// taken literally: only the rule's own elements are patterns. The literal
// part ends before the separator that follows the root, which a volume
// root ("C:\") carries at its end: the pattern's folders are split there.
std::vector<std::string> matchesUnder(const std::string& root, std::string_view rel, folderListings& cache,
                                      componentTrust& trust) {
  std::string literal = winpath::Clean(root);
  if (!literal.empty() && literal.back() == '\\') literal.pop_back();
  return probeMatches(underRoot(root, rel), literal.size(), cache, trust);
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

Error searchZenmap(const Deadline& deadline, const installationAnchor& anchor, componentTrust& trust,
                   componentFileSet& found) {
  const std::string& root = anchor.Root;
  bool versioned = false;
  for (std::string_view versionPattern : kZenmapVersionFiles) {
    folderListings cache;
    for (const std::string& match : matchesUnder(root, versionPattern, cache, trust)) {
      if (deadline.Done()) return deadline.Err();
      // Opened once, without following a link at its name: its type and
      // size are those of the opened file, and its text is read from it
      // (bounded, should it have grown since), whatever the name leads to
      // by then. A pipe or device is refused before anything waits on it.
      std::unique_ptr<platform::ReadOnlyFile> file = openSafeLocalFile(root, match, trust);
      if (!file) continue;
      Result<std::uint64_t> size = file->Size();
      if (size.err || size.value() > kMaxVersionFileSize) continue;
      const std::string core = winpath::Dir(winpath::Dir(match));
      if (!safeLocalFile(root, winpath::Join({core, "zenmapGUI", "App.py"}), trust)) continue;
      for (std::string_view launcher : kZenmapLaunchers) {
        const std::string candidate = underRoot(root, launcher);
        if (!isPEFile(root, candidate, trust)) continue;
        Result<std::string> text = file->ReadAtMost(kMaxVersionFileSize);
        if (text.err) return Errorf("cannot read component version: %w", {&text.err});
        if (Error err = found.record({anchor, candidate, "zenmap", match, std::move(text.value())})) return err;
        versioned = true;
        break;
      }
    }
  }
  if (versioned) return Error();
  for (std::string_view launcher : kZenmapFallbackLaunchers) {
    const std::string candidate = underRoot(root, launcher);
    if (!isPEFile(root, candidate, trust)) continue;
    if (Error err = found.record({anchor, candidate, "zenmap", "", ""})) return err;
  }
  return Error();
}

Error scanFolders(const Deadline& deadline, const installationAnchor& anchor, bool nmap, componentTrust& trust,
                  componentFileSet& found) {
  // The anchor's folders, each listed once for all the rules' patterns;
  // the root's listing also tells which of the other folders are missing.
  folderListings cache;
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
    if (!trust.knownFolder(dir)) {  // a folder this pass walked is known to be one
      Result<platform::FileStatus> st = trust.lstat(dir);
      if (st.err || st.value().type != platform::FileType::Directory) continue;
    }
    sortedNames(dir, cache, trust);
    for (const componentRule& rule : componentRules) {
      if ((rule.Kind == "ncat" || rule.Kind == "nping") && !nmap) continue;
      for (std::string_view pattern : rule.Patterns) {
        const std::string rel = std::string(folder) + "/" + std::string(pattern);
        for (const std::string& match : matchesUnder(anchor.Root, rel, cache, trust)) {
          // Each file may cost an open: a folder of many is ended by the
          // deadline, not after it.
          if (deadline.Done()) return deadline.Err();
          if (!isPEFile(anchor.Root, match, trust)) continue;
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
  componentTrust fresh;
  if (winglob::WellFormed(pattern)) expand(pattern, 0, true, cache, fresh, out);
  return out;
}

namespace {

std::string recordKey(const componentFile& file) {
  std::string key = text::ToLower(winpath::Clean(file.Path));
  key.push_back('\0');
  key += file.Kind;
  return key;
}

// The anchors of one origin: the machine's (empty hive) or one user hive's.
struct originGroup {
  std::string_view hive;
  std::vector<const installationAnchor*> anchors;
};

// The machine's anchors first, then each hive's, in the order the hives
// first appear; within a group the anchors keep their order.
std::vector<originGroup> groupByOrigin(const std::vector<installationAnchor>& anchors) {
  std::vector<originGroup> groups{{std::string_view(), {}}};
  std::map<std::string_view, size_t> index{{std::string_view(), 0}};
  for (const installationAnchor& a : anchors) {
    auto [it, added] = index.emplace(a.Hive, groups.size());
    if (added) groups.push_back({a.Hive, {}});
    groups[it->second].anchors.push_back(&a);
  }
  return groups;
}

// The anchors of one group under its deadline. Roots probed already (in
// `probed`, letter case aside, with whether the Nmap search ran there) are
// passed over: every file they hold is a repeat.
Error probeGroup(const Deadline& deadline, const originGroup& group, componentTrust& trust, componentFileSet& found,
                 std::map<std::string, bool>& probed) {
  for (const installationAnchor* anchor : group.anchors) {
    if (deadline.Done()) return deadline.Err();
    if (!validAnchor(*anchor, trust)) continue;
    const bool nmap = nmapAnchor(*anchor);
    const std::string root = text::ToLower(winpath::Clean(anchor->Root));
    auto seen = probed.find(root);
    if (seen != probed.end() && (seen->second || !nmap)) continue;
    if (nmap) {
      if (Error err = searchZenmap(deadline, *anchor, trust, found)) return err;
    }
    if (Error err = scanFolders(deadline, *anchor, nmap, trust, found)) return err;
    probed[root] = nmap;
  }
  return Error();
}

}  // namespace

Error componentFileSet::record(componentFile file) {
  std::string key = recordKey(file);
  if (keys_.count(key) != 0) return Error();
  if (files_.size() >= limit_) {
    return Error::New("component discovery exceeds 2048 files; full inventory not sent");
  }
  keys_.insert(std::move(key));
  files_.push_back(std::move(file));
  return Error();
}

void componentFileSet::dropFrom(size_t mark) {
  for (size_t i = mark; i < files_.size(); ++i) keys_.erase(recordKey(files_[i]));
  if (mark < files_.size()) files_.resize(mark);
}

Result<std::vector<componentFile>> probeComponentFiles(const Deadline& deadline,
                                                       const std::vector<installationAnchor>& anchors,
                                                       componentTrust& trust) {
  const std::vector<originGroup> groups = groupByOrigin(anchors);
  componentFileSet found;
  std::map<std::string, bool> probed;
  if (Error err = probeGroup(deadline, groups[0], trust, found, probed)) return err;

  // Each user hive in turn: what it finds is kept only when the whole turn
  // kept its bounds, and its roots count as probed only then.
  for (size_t g = 1; g < groups.size(); ++g) {
    const Deadline::Clock::time_point now = Deadline::Clock::now();
    const Deadline::Clock::time_point end = deadline.When();
    Deadline::Clock::duration share = Deadline::Clock::duration::zero();
    if (!deadline.Done() && end - now > kMetadataStageReserve) {
      share = (end - now - kMetadataStageReserve) / static_cast<int>(groups.size() - g);
    }
    const Deadline turn = Deadline::At(now + share);
    const size_t mark = found.size();
    found.limitTo(mark + kMaxHiveComponentFiles);
    std::map<std::string, bool> roots = probed;
    if (probeGroup(turn, groups[g], trust, found, roots)) {
      found.dropFrom(mark);
    } else {
      probed = std::move(roots);
    }
  }
  found.limitTo(kMaxComponentFiles);
  return found.take();
}

}  // namespace qm::agent
