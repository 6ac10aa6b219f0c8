// The JSON reader on arbitrary bytes: it must never crash, and whatever it
// accepts must come out as valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/base/json_read.h"
#include "internal/base/text.h"

namespace {
struct Rec {
  std::string name, version;
  bool ok = false;
  std::int64_t count = 0;
};
const qm::json::Bindings<Rec> kRec{{"name", &Rec::name},
                                   {"version", &Rec::version},
                                   {"ok", nullptr, &Rec::ok},
                                   {"count", nullptr, nullptr, &Rec::count}};

void CheckValid(const Rec& r) {
  if (!qm::text::IsValidUTF8(r.name) || !qm::text::IsValidUTF8(r.version)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Rec one;
  if (!qm::json::DecodeObject(in, kRec, one)) CheckValid(one);
  std::vector<Rec> many;
  if (!qm::json::DecodeArray(in, kRec, many)) {
    for (const Rec& r : many) CheckValid(r);
  }
  return 0;
}
