#include "internal/inventory/inventory_dedupe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/base/sha256.h"
#include "internal/base/text.h"

namespace qm::agent {

namespace {

// The bytes whose digest is the identity of an entry.
void identityBytes(std::string& buf, std::string_view name, std::string_view version, std::string_view publisher,
                   std::string_view source) {
  buf.clear();
  text::AppendLower(buf, name);
  buf.push_back('\0');
  text::AppendLower(buf, version);
  buf.push_back('\0');
  text::AppendLower(buf, publisher);
  buf.push_back('\0');
  text::AppendLower(buf, source);
}

// A set of digests sized once for its largest possible content: open
// addressing with linear probing, never grown. An empty slot holds zero
// bytes; the all-zero digest itself is kept aside.
class DigestSet {
 public:
  explicit DigestSet(size_t capacity) {
    size_t size = 16;
    while (size < capacity * 2) size <<= 1;
    slots_.resize(size);
    values_.resize(size);
    mask_ = size - 1;
  }
  // Asks for the slot where d's search starts, ahead of Insert.
  void Prefetch(const Sha256::Digest& d) const { __builtin_prefetch(&slots_[Home(d)]); }
  // Adds d with the value v and returns v; when d was there already, returns
  // the value it was added with.
  std::uint32_t Insert(const Sha256::Digest& d, std::uint32_t v) {
    if (d == Sha256::Digest{}) {
      if (!hasZero_) zeroValue_ = v;
      hasZero_ = true;
      return zeroValue_;
    }
    for (size_t i = Home(d);; i = (i + 1) & mask_) {
      if (slots_[i] == Sha256::Digest{}) {
        slots_[i] = d;
        values_[i] = v;
        return v;
      }
      if (slots_[i] == d) return values_[i];
    }
  }

 private:
  size_t Home(const Sha256::Digest& d) const {
    std::uint64_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h & mask_;
  }
  std::vector<Sha256::Digest> slots_;
  std::vector<std::uint32_t> values_;
  size_t mask_ = 0;
  bool hasZero_ = false;
  std::uint32_t zeroValue_ = 0;
};

// The first 16 bytes of a name as two big-endian numbers, padded with
// zero bytes. When two keys differ, their names compare the same way, since
// a name that ends early is a prefix of the other and sorts first; equal
// keys fall back to comparing the entries.
struct SortKey {
  std::uint64_t hi, lo;
  std::uint32_t index;
  bool machine = false;  // a dropped duplicate was machine-wide

  static SortKey Of(std::string_view name, std::uint32_t index) {
    unsigned char b[16] = {};
    std::memcpy(b, name.data(), std::min<size_t>(name.size(), sizeof b));
    std::uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | b[i];
    for (int i = 8; i < 16; ++i) lo = (lo << 8) | b[i];
    return {hi, lo, index, false};
  }
};

// Compares two entries by their trimmed texts, in the document's order.
bool trimmedLess(const Software& a, const Software& b) {
  using text::TrimSpace;
  if (int c = TrimSpace(a.Name).compare(TrimSpace(b.Name))) return c < 0;
  if (int c = TrimSpace(a.Version).compare(TrimSpace(b.Version))) return c < 0;
  if (int c = TrimSpace(a.Source).compare(TrimSpace(b.Source))) return c < 0;
  return TrimSpace(a.Publisher) < TrimSpace(b.Publisher);
}

// How many digests wait between their computation and their insertion, so
// that the set's memory is fetched while later entries are hashed. They
// are inserted in the order of the list, so the first of equal entries
// still wins.
constexpr size_t kInsertLag = 8;

}  // namespace

std::string fingerprint(const Software& s) {
  std::string buf;
  identityBytes(buf, s.Name, s.Version, s.Publisher, s.Source);
  return Sha256::Hex(Sha256::Sum(buf));
}

std::vector<Software> dedupe(const std::vector<Software>& list) {
  // The entries that stay, as sort keys pointing into the list: nothing is
  // copied until the order is known.
  std::vector<SortKey> order;
  order.reserve(list.size());
  {
    DigestSet seen(list.size());
    struct Pending {
      Sha256::Digest digest;
      SortKey key;
    };
    Pending ring[kInsertLag];
    size_t queued = 0;  // entries hashed so far; the last kInsertLag wait in ring
    size_t inserted = 0;
    // A duplicate that is machine-wide makes the kept entry machine-wide:
    // what the machine holds keeps its place in the upload, whichever
    // registration came first.
    auto insertOldest = [&] {
      Pending& p = ring[inserted++ % kInsertLag];
      const auto next = static_cast<std::uint32_t>(order.size());
      const std::uint32_t kept = seen.Insert(p.digest, next);
      if (kept == next) {
        order.push_back(p.key);
      } else if (list[p.key.index].Hive.empty()) {
        order[kept].machine = true;
      }
    };
    std::string buf;
    for (size_t i = 0; i < list.size(); ++i) {
      const Software& in = list[i];
      std::string_view name = text::TrimSpace(in.Name);
      if (name.empty()) continue;
      identityBytes(buf, name, text::TrimSpace(in.Version), text::TrimSpace(in.Publisher), text::TrimSpace(in.Source));
      if (queued - inserted == kInsertLag) insertOldest();
      Pending& p = ring[queued++ % kInsertLag];
      p.digest = Sha256::Sum(buf);
      p.key = SortKey::Of(name, static_cast<std::uint32_t>(i));
      seen.Prefetch(p.digest);
    }
    while (inserted < queued) insertOldest();
  }

  // Sort the small keys, which carry the first 16 bytes of the name, so
  // that most comparisons never reach the entries themselves.
  std::sort(order.begin(), order.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    return trimmedLess(list[a.index], list[b.index]);
  });

  // Copy the kept entries in their final order, so that their texts lie in
  // memory in the order they are written. The entries are read far apart:
  // ask for an entry, and then for its texts, a few steps ahead.
  constexpr size_t kEntryAhead = 16, kTextAhead = 8;
  std::vector<Software> out;
  out.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + kEntryAhead < order.size()) __builtin_prefetch(&list[order[i + kEntryAhead].index]);
    if (i + kTextAhead < order.size()) {
      const Software& ahead = list[order[i + kTextAhead].index];
      __builtin_prefetch(ahead.Name.data());
      __builtin_prefetch(ahead.Publisher.data());
      __builtin_prefetch(ahead.Version.data());
    }
    const Software& in = list[order[i].index];
    Software& s = out.emplace_back();
    s.Evidence = in.Evidence;
    s.Name = text::TrimSpace(in.Name);
    s.Version = text::TrimSpace(in.Version);
    s.Publisher = text::TrimSpace(in.Publisher);
    s.Source = text::TrimSpace(in.Source);
    if (!order[i].machine) s.Hive = in.Hive;
  }
  return out;
}

}  // namespace qm::agent
