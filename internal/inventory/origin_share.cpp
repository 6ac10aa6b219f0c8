#include "internal/inventory/origin_share.h"

#include <algorithm>
#include <unordered_map>

namespace qm::agent {

namespace {

// The largest level such that every count cut to it still fits into budget
// (counts are cut to perHive already); the largest count when all fit.
size_t shareLevel(std::vector<size_t> counts, size_t budget) {
  std::sort(counts.begin(), counts.end());
  size_t left = counts.size();
  for (size_t c : counts) {
    if (c > budget / left) return budget / left;
    budget -= c;
    --left;
  }
  return counts.empty() ? 0 : counts.back();
}

}  // namespace

std::vector<bool> shareByOrigin(const std::vector<std::string_view>& origins, originLimits limits) {
  std::vector<bool> keep(origins.size(), false);
  size_t budget = limits.total;
  std::unordered_map<std::string_view, size_t> perHive;
  for (size_t i = 0; i < origins.size(); ++i) {
    if (!origins[i].empty()) {
      size_t& n = perHive[origins[i]];
      n = std::min(n + 1, limits.perHive);
    } else if (budget > 0) {
      keep[i] = true;
      --budget;
    }
  }
  std::vector<size_t> counts;
  counts.reserve(perHive.size());
  for (const auto& [hive, n] : perHive) counts.push_back(n);
  const size_t level = std::min(shareLevel(std::move(counts), budget), limits.perHive);

  std::unordered_map<std::string_view, size_t> taken;
  for (size_t i = 0; i < origins.size(); ++i) {
    if (origins[i].empty()) continue;
    size_t& n = taken[origins[i]];
    if (n < level) {
      keep[i] = true;
      ++n;
    }
  }
  return keep;
}

}  // namespace qm::agent
