// Probing 5,000 installation anchors on a simulated machine: how many
// candidate files are tested per second, and how many status queries each
// costs. Probing may spend at most one status query per folder level on a
// candidate (plus one size query per Zenmap version file); the run fails
// when it spends more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/components/component_probe.h"
#include "internal/base/winpath.h"
#include "internal/platform/testing/scratch_fs.h"

namespace {

using qm::agent::installationAnchor;
namespace fs = qm::platform::testing;

constexpr int kAnchors = 5000;

void Must(const qm::Error& err) {
  if (err) {
    std::fprintf(stderr, "setup: %s\n", err.message().c_str());
    std::exit(1);
  }
}

// Every anchor has a marker, a bin folder with an unrelated library and an
// empty lib folder; every third also carries SQLite, every hundredth is an
// Nmap package with Ncat and a versioned Zenmap.
struct Machine {
  std::string base;
  std::vector<installationAnchor> anchors;

  Machine() {
    qm::Result<std::string> folder = fs::NewScratchFolder();
    Must(folder.err);
    base = folder.value();
    const std::string mz = "MZ\x90";
    for (int i = 0; i < kAnchors; ++i) {
      const bool nmap = i % 100 == 0;
      const std::string root = qm::winpath::Join({base, "Programs", "Pkg" + std::to_string(i)});
      Must(fs::MakeDirs(root + "\\bin"));
      Must(fs::MakeDirs(root + "\\lib"));
      Must(fs::WriteFileBytes(root + "\\app.exe", mz));
      Must(fs::WriteFileBytes(root + "\\bin\\app.dll", mz));
      if (i % 3 == 0) Must(fs::WriteFileBytes(root + "\\bin\\sqlite3.dll", mz));
      if (nmap) {
        Must(fs::WriteFileBytes(root + "\\ncat.exe", mz));
        Must(fs::MakeDirs(root + "\\zenmap\\bin"));
        Must(fs::MakeDirs(root + "\\zenmapCore"));
        Must(fs::MakeDirs(root + "\\zenmapGUI"));
        Must(fs::WriteFileBytes(root + "\\zenmap\\bin\\pythonw.exe", mz));
        Must(fs::WriteFileBytes(root + "\\zenmapCore\\Version.py", "VERSION = '7.95'\n"));
        Must(fs::WriteFileBytes(root + "\\zenmapGUI\\App.py", ""));
      }
      anchors.push_back({nmap ? "Nmap 7.95" : "Package " + std::to_string(i), nmap ? "Nmap Project" : "Acme", root,
                         root + "\\app.exe"});
    }
  }
  ~Machine() { fs::RemoveScratchFolder(base); }
};

// Folder levels of a path up to and including the volume root.
size_t Levels(const std::string& path) {
  size_t n = 1;
  for (std::string p = path, up = qm::winpath::Dir(p); up != p; p = up, up = qm::winpath::Dir(p)) ++n;
  return n;
}

void BM_ProbeComponentFiles(benchmark::State& state) {
  static Machine machine;
  // The deepest candidate: a file in zenmap\bin or a version file.
  const size_t maxLevels = Levels(machine.anchors[0].Root + "\\zenmap\\lib\\python3\\site-packages\\zenmapCore\\V.py");
  size_t found = 0;
  qm::agent::componentProbeCounters total;
  for (auto _ : state) {
    qm::agent::componentTrust trust;
    qm::Result<std::vector<qm::agent::componentFile>> r =
        qm::agent::probeComponentFiles(qm::Deadline::Never(), machine.anchors, trust);
    if (r.err) {
      state.SkipWithError(r.err.message().c_str());
      return;
    }
    found = r.value().size();
    const qm::agent::componentProbeCounters& c = trust.counters;
    total.candidates += c.candidates;
    total.statQueries += c.statQueries;
    total.listings += c.listings;
    total.opens += c.opens;
    const std::uint64_t versionFiles = kAnchors / 100;
    if (c.statQueries > c.candidates * maxLevels + versionFiles) {
      state.SkipWithError("more than one status query per folder level of a candidate");
      return;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(total.candidates));
  state.counters["anchors"] = kAnchors;
  state.counters["found_files"] = static_cast<double>(found);
  state.counters["candidates"] = static_cast<double>(total.candidates) / iterations;
  state.counters["candidates_per_s"] =
      benchmark::Counter(static_cast<double>(total.candidates), benchmark::Counter::kIsRate);
  state.counters["stat_per_candidate"] = static_cast<double>(total.statQueries) / static_cast<double>(total.candidates);
  state.counters["stat_per_found_file"] =
      static_cast<double>(total.statQueries) / (static_cast<double>(found) * iterations);
  state.counters["max_levels"] = static_cast<double>(maxLevels);
  state.counters["listings"] = static_cast<double>(total.listings) / iterations;
  state.counters["opens"] = static_cast<double>(total.opens) / iterations;
}
BENCHMARK(BM_ProbeComponentFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
