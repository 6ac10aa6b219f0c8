#include "internal/inventory/inventory_schema.h"

#include "internal/inventory/origin_share.h"
#include "internal/base/text.h"

namespace qm::agent {

std::string capSchemaText(std::string_view value, size_t max) {
  value = text::TrimSpace(value);
  std::string kept;
  size_t count = 0;
  for (size_t i = 0; i < value.size() && count < max;) {
    const text::Rune r = text::DecodeRune(value, i);
    i += r.len;
    if (r.cp <= 0x1f || (r.cp >= 0x7f && r.cp <= 0x9f)) continue;
    text::AppendRune(kept, r.cp);
    ++count;
  }
  return std::string(text::TrimSpace(kept));
}

size_t uploadableEntries(const std::vector<Software>& rows) {
  size_t n = 0;
  for (const Software& s : rows) n += !capSchemaText(s.Name, 255).empty() && !capSchemaText(s.Source, 32).empty();
  return n;
}

std::vector<Software> normalizeInventoryForAPI(const std::vector<Software>& rows) {
  std::vector<Software> out;
  out.reserve(rows.size());
  for (const Software& s : rows) {
    Software c = s;
    c.Name = capSchemaText(s.Name, 255);
    c.Version = capSchemaText(s.Version, 160);
    c.Publisher = capSchemaText(s.Publisher, 255);
    c.Source = capSchemaText(s.Source, 32);
    if (!c.Name.empty() && !c.Source.empty()) out.push_back(std::move(c));
  }
  // What the service cannot take is chosen by origin, not by name: a user
  // who registers thousands of names that sort first must not push the
  // machine's software out.
  return keepByOrigin(std::move(out), {kMaxUploadEntries, kMaxUploadEntries});
}

}  // namespace qm::agent
