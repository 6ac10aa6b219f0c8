// File-name patterns come from the agent, names from any folder: the input
// is an element, a line feed, and a name. Whatever they are, matching ends.
// Where neither holds a backslash (as with an element of a pattern and a
// name from a listing), a few rules that any correct matcher keeps must
// hold: a text without pattern characters matches only itself, and a '*'
// added before or after an element that matches a name still matches it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/winglob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qm::winglob::Element;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string element(input.substr(0, nl));
  const std::string_view name = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  const std::optional<Element> e = Element::Compile(element);
  if (!e) {
    if (!qm::winglob::HasPatternChars(element)) std::abort();  // only a class can be malformed
    return 0;
  }
  const bool matched = e->Match(name);
  if (element.find('\\') != std::string::npos || name.find('\\') != std::string_view::npos) return 0;
  if (!qm::winglob::HasPatternChars(element) && matched != (element == name)) std::abort();
  if (matched) {
    const std::string before = "*" + element, after = element + "*";
    if (!Element::Compile(before)->Match(name) || !Element::Compile(after)->Match(name)) std::abort();
  }
  return 0;
}
