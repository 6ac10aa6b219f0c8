#include "internal/agent/inventory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/agent/collectors.h"
#include "internal/base/json_write.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/platform/platform.h"

namespace qm::agent {

// ---------------------------------------------------------------- JSON forms

namespace {

void writeInventory(json::Writer& w, const Inventory& inv) {
  w.BeginObject();
  if (!inv.DeviceID.empty()) w.Member("device_id", inv.DeviceID);
  w.Member("hostname", inv.Hostname);
  w.Member("os", inv.OS);
  w.Member("arch", inv.Arch);
  if (!inv.OSName.empty()) w.Member("os_name", inv.OSName);
  if (!inv.OSVersion.empty()) w.Member("os_version", inv.OSVersion);
  if (!inv.OSBuild.empty()) w.Member("os_build", inv.OSBuild);
  w.Member("collected_at", inv.CollectedAt);
  w.Member("agent_version", inv.AgentVersion);
  w.Key("software");
  w.BeginArray();
  const json::Writer::StringObjectLayout entry(w, {"name", "version", "publisher", "source"});
  for (const Software& s : inv.Software) w.StringObject(entry, {s.Name, s.Version, s.Publisher, s.Source});
  w.EndArray();
  w.EndObject();
}

size_t estimatedSize(const Inventory& inv, bool indent) {
  size_t n = 512;
  for (const Software& s : inv.Software) {
    n += s.Name.size() + s.Version.size() + s.Publisher.size() + s.Source.size() + (indent ? 110 : 52);
  }
  return n;
}

}  // namespace

std::string inventoryDocument(const Inventory& inv) {
  std::string out;
  out.reserve(estimatedSize(inv, true));
  json::Writer w(out, {/*indent=*/true, /*escapeHTML=*/false});
  writeInventory(w, inv);
  out.push_back('\n');
  return out;
}

std::string inventoryUploadBody(const Inventory& inv) {
  std::string out;
  out.reserve(estimatedSize(inv, false));
  json::Writer w(out, {/*indent=*/false, /*escapeHTML=*/true});
  writeInventory(w, inv);
  return out;
}

// ------------------------------------------------------------ de-duplication

namespace {

// The bytes whose digest is the identity of an entry.
void identityBytes(std::string& buf, std::string_view name, std::string_view version,
                   std::string_view publisher, std::string_view source) {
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
    mask_ = size - 1;
  }
  // Asks for the slot where d's search starts, ahead of Insert.
  void Prefetch(const Sha256::Digest& d) const { __builtin_prefetch(&slots_[Home(d)]); }
  // Adds d; false when it was there already.
  bool Insert(const Sha256::Digest& d) {
    if (d == Sha256::Digest{}) {
      bool fresh = !hasZero_;
      hasZero_ = true;
      return fresh;
    }
    for (size_t i = Home(d);; i = (i + 1) & mask_) {
      if (slots_[i] == Sha256::Digest{}) {
        slots_[i] = d;
        return true;
      }
      if (slots_[i] == d) return false;
    }
  }

 private:
  size_t Home(const Sha256::Digest& d) const {
    std::uint64_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h & mask_;
  }
  std::vector<Sha256::Digest> slots_;
  size_t mask_ = 0;
  bool hasZero_ = false;
};

// The first 16 bytes of a name as two big-endian numbers, padded with
// zero bytes. When two keys differ, their names compare the same way, since
// a name that ends early is a prefix of the other and sorts first; equal
// keys fall back to comparing the entries.
struct SortKey {
  std::uint64_t hi, lo;
  std::uint32_t index;

  static SortKey Of(std::string_view name, std::uint32_t index) {
    unsigned char b[16] = {};
    std::memcpy(b, name.data(), std::min<size_t>(name.size(), sizeof b));
    std::uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | b[i];
    for (int i = 8; i < 16; ++i) lo = (lo << 8) | b[i];
    return {hi, lo, index};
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
    auto insertOldest = [&] {
      Pending& p = ring[inserted++ % kInsertLag];
      if (seen.Insert(p.digest)) order.push_back(p.key);
    };
    std::string buf;
    for (size_t i = 0; i < list.size(); ++i) {
      const Software& in = list[i];
      std::string_view name = text::TrimSpace(in.Name);
      if (name.empty()) continue;
      identityBytes(buf, name, text::TrimSpace(in.Version), text::TrimSpace(in.Publisher),
                    text::TrimSpace(in.Source));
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
  }
  return out;
}

// ------------------------------------------------------------------ pipeline

std::string formatCollectedAt(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Whole seconds: the fraction is dropped, not rounded.
  std::int64_t secs = duration_cast<seconds>(t.time_since_epoch()).count();
  if (system_clock::time_point(seconds(secs)) > t) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

CollectionStages defaultCollectionStages() {
  CollectionStages s;
  s.hostName = [] { return platform::HostName(); };
  s.platform = [](const std::string& c) { return collectPlatformWithCollector(c); };
  s.components = [] { return collectComponentPlatform(); };
  s.osMetadata = [] { return collectOSMetadata(); };
  s.now = [] { return std::chrono::system_clock::now(); };
  return s;
}

Result<Inventory> collectWithStages(const std::string& collector, const CollectionStages& stages) {
  Result<std::string> host = stages.hostName();
  if (host.err) return host.err;
  Result<std::vector<Software>> platformList = stages.platform(collector);
  if (platformList.err) return platformList.err;
  Result<std::vector<Software>> components = stages.components();
  if (components.err) return components.err;

  std::vector<Software> list = dedupe(mergeComponentInventory(platformList.value, components.value));
  if (list.empty()) {
    return Error::New("nenhum software encontrado; inventário vazio não será enviado");
  }
  OSMetadata os = stages.osMetadata();

  Inventory inv;
  inv.Hostname = std::move(host.value);
  inv.OS = kAgentOS;
  inv.Arch = kAgentArch;
  inv.OSName = std::move(os.name);
  inv.OSVersion = std::move(os.version);
  inv.OSBuild = std::move(os.build);
  inv.CollectedAt = formatCollectedAt(stages.now());  // after every collector has finished
  inv.Software = std::move(list);
  return inv;
}

Result<Inventory> CollectWithCollector(const std::string& collector) {
  return collectWithStages(collector, defaultCollectionStages());
}

}  // namespace qm::agent
