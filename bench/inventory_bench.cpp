// De-duplication, sorting and writing of the inventory document.
//
// Reports, besides the time, the document's size and the peak of heap
// memory in use while the work runs, as the input held before the work
// plus what the work added at its highest ("peak_total"), and the two
// ratios to the document's size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#include "internal/inventory/inventory_dedupe.h"
#include "internal/inventory/inventory_json.h"

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void Track(size_t n) {
  size_t now = gLive.fetch_add(n) + n;
  size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front, so that the live total is
// exact. (The compiler cannot see that these replace the global operators,
// and takes the free() below for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  auto* p = static_cast<size_t*>(std::malloc(n + 16));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  Track(n);
  return reinterpret_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = reinterpret_cast<size_t*>(static_cast<char*>(p) - 16);
  gLive.fetch_sub(*base);
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using qm::agent::Inventory;
using qm::agent::Software;

// Names, versions and publishers as a machine shows them, with about one
// entry in ten repeated in other letter case or with stray spaces.
std::vector<Software> Synthetic(size_t n) {
  std::mt19937 rng(42);
  // clang-format off
  const char* publishers[] = {"Microsoft Corporation", "Adobe Inc.", "Google LLC", "Mozilla",
                              "The Document Foundation", "Oracle Corporation", "Python Software Foundation"};
  // clang-format on
  std::vector<Software> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Software s;
    if (i > 0 && rng() % 10 == 0) {
      s = list[rng() % list.size()];
      for (char& c : s.Name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      s.Name = " " + s.Name + "\t";
    } else {
      s.Name = "Product " + std::to_string(rng() % (n * 4)) + " Runtime (x64)";
      s.Version = std::to_string(rng() % 30) + "." + std::to_string(rng() % 10) + "." + std::to_string(rng() % 50000);
      s.Publisher = publishers[rng() % 7];
      s.Source = "registry";
    }
    list.push_back(std::move(s));
  }
  return list;
}

void BM_DedupeAndWrite(benchmark::State& state) {
  const std::vector<Software> input = Synthetic(static_cast<size_t>(state.range(0)));
  Inventory base;
  base.Hostname = "bench-host";
  base.OS = "windows";
  base.Arch = "amd64";
  base.CollectedAt = "2026-12-16T00:00:00Z";
  base.AgentVersion = "0.5.9";
  size_t docBytes = 0;
  size_t before = 0, peak = 0, entries = 0;
  for (auto _ : state) {
    before = gLive.load();
    gPeak.store(before);
    Inventory inv = base;
    inv.Software = qm::agent::dedupe(input);
    std::string doc = qm::agent::inventoryDocument(inv);
    peak = gPeak.load();
    docBytes = doc.size();
    entries = inv.Software.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.counters["entries_out"] = static_cast<double>(entries);
  state.counters["doc_MB"] = docBytes / 1e6;
  state.counters["input_MB"] = before / 1e6;
  state.counters["peak_added_MB"] = (peak - before) / 1e6;
  state.counters["peak_added_per_doc"] = static_cast<double>(peak - before) / docBytes;
  state.counters["peak_total_per_doc"] = static_cast<double>(peak) / docBytes;
}
BENCHMARK(BM_DedupeAndWrite)->Arg(5000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Fingerprint(benchmark::State& state) {
  Software s;
  s.Name = "Microsoft Visual C++ 2015-2022 Redistributable (x64)";
  s.Version = "14.38.33135";
  s.Publisher = "Microsoft Corporation";
  s.Source = "registry";
  for (auto _ : state) benchmark::DoNotOptimize(qm::agent::fingerprint(s));
}
BENCHMARK(BM_Fingerprint);

}  // namespace

BENCHMARK_MAIN();
