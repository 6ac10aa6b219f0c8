// Sharing a bounded list between the machine and its user hives.
#include "internal/inventory/origin_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::agent {
namespace {

// Items written as one character each: '.' machine-wide, a letter the user
// hive of that name; the result as '1' kept and '0' dropped.
std::string shared(const std::string& items, originLimits limits) {
  std::vector<std::string> names;
  for (char c : items) names.push_back(c == '.' ? "" : std::string(1, c));
  std::vector<std::string_view> origins(names.begin(), names.end());
  std::string out;
  for (bool keep : shareByOrigin(origins, limits)) out += keep ? '1' : '0';
  return out;
}

TEST(ShareByOrigin, MachineFirstThenEqualShares) {
  struct Case {
    const char* name;
    std::string items;
    originLimits limits;
    std::string want;
  };
  const Case cases[] = {
      {"nothing", "", {4, 4}, ""},
      {"all fit", ".a.b", {4, 4}, "1111"},
      {"machine beyond the total", "......", {4, 4}, "111100"},
      {"machine before a hive that sorts first", "aaaaaa...", {4, 4}, "100000111"},
      {"the hive's first items", "aaa.aaa", {4, 4}, "1111000"},
      {"per-hive cap", "aaaaab", {10, 3}, "111001"},
      {"small hive whole, big one the rest", "aaaaaaab.", {4, 4}, "110000011"},
      {"equal shares", "aaaabbbb", {4, 4}, "11001100"},
      {"what cannot be split stays unused", "aaabbbccc", {5, 5}, "100100100"},
      {"a small hive's unused share goes to the others", "aaaaabcccccc", {8, 8}, "111001111000"},
      {"no room left for the hives", "..ab", {2, 2}, "1100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shared(c.items, c.limits), c.want);
  }
}

TEST(ShareByOrigin, KeepsTheItemsInOrder) {
  struct Item {
    std::string Hive;
    int id;
  };
  std::vector<Item> items = {{"u", 0}, {"", 1}, {"u", 2}, {"v", 3}, {"", 4}, {"u", 5}};
  std::vector<int> ids;
  for (const Item& i : keepByOrigin(items, {4, 4})) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 4}));
}

}  // namespace
}  // namespace qm::agent
