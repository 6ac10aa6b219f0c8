// The JSON reader on arbitrary bytes: it must never crash, whatever it
// accepts must come out as valid UTF-8, a syntax fault is described by
// its kind and byte alone, and replacing the numbers too large for a
// double never lets through a document the parser alone refuses for any
// other reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/json_input.h"
#include "internal/base/json_read.h"
#include "internal/base/text.h"
#include "tests/base/parser_alone.h"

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

// "invalid JSON (byte N): " and then only the words of a fault's kind,
// never a byte of the document.
void CheckMessage(const qm::Error& e) {
  static constexpr std::string_view kHead = "invalid JSON (byte ";
  const std::string m = e.message();
  if (m.compare(0, kHead.size(), kHead) != 0) return;
  const size_t close = m.find("): ", kHead.size());
  if (close == std::string::npos) std::abort();
  for (size_t i = kHead.size(); i < close; ++i) {
    if (m[i] < '0' || m[i] > '9') std::abort();
  }
  for (size_t i = close + 3; i < m.size(); ++i) {
    const char c = m[i];
    if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '\'' || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' ||
          c == ']')) {
      std::abort();
    }
  }
}

// The parser alone, with each number it refuses as too large for a double
// replaced by a 0 ending where the parser says it ends, as the reader
// passes over such numbers.
bool ParserAloneAccepts(std::string doc) {
  auto numberChar = [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  };
  for (;;) {
    const qm::json::ParserAlone alone(doc);
    if (alone.id == 0) return true;
    const size_t end = static_cast<size_t>(alone.byte);
    if (alone.id != 406 || end == 0 || end > doc.size()) return false;
    size_t start = end;
    while (start > 0 && numberChar(doc[start - 1])) --start;
    if (start == end) std::abort();  // a number that ends at no number character
    doc.replace(start, end - start, std::string(end - start - 1, ' ') + "0");
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Rec one;
  qm::Error e = qm::json::DecodeObject(in, kRec, one);
  if (!e) CheckValid(one);
  CheckMessage(e);
  std::vector<Rec> many;
  qm::Error ea = qm::json::DecodeArray(in, kRec, many);
  if (!ea) {
    for (const Rec& r : many) CheckValid(r);
  }
  CheckMessage(ea);
  // Where the reader changes nothing but the large numbers (valid UTF-8,
  // no escaped surrogate), what it accepts the parser alone accepts.
  std::string storage;
  if (!e && qm::json::Sanitize(in, storage).data() == in.data() && !ParserAloneAccepts(std::string(in))) std::abort();
  return 0;
}
