// How a bounded list is shared between the machine and its users: what the
// machine-wide registry keys (both views), osquery and the packages they
// register report comes first, and the loaded hive of each user account
// gets an equal share of what is left, so that no user can push the
// machine's software, or another user's, out of the list.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::agent {

// The limits of one list: at most total items, at most perHive of them
// from any one user hive.
struct originLimits {
  size_t total;
  size_t perHive;
};

// Which items to keep, given each item's origin in list order (empty for
// machine-wide, else the user hive's name):
//   1. machine-wide items, in list order, until total is reached;
//   2. the rest of the budget goes to the user hives by equal shares: each
//      hive keeps its first min(count, perHive, level) items in list order,
//      where level is the largest number for which these amounts fit into
//      what step 1 left. A hive with fewer items than the level keeps all of
//      them, and what it leaves unused goes to the others; what cannot be
//      split equally stays unused.
// The result has one flag per item; the kept items keep their order.
std::vector<bool> shareByOrigin(const std::vector<std::string_view>& origins, originLimits limits);

// The items that shareByOrigin keeps, by their Hive, in their order.
template <class T>
std::vector<T> keepByOrigin(std::vector<T> items, originLimits limits) {
  std::vector<std::string_view> origins;
  origins.reserve(items.size());
  for (const T& item : items) origins.push_back(item.Hive);
  const std::vector<bool> keep = shareByOrigin(origins, limits);
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
  return items;
}

}  // namespace qm::agent
