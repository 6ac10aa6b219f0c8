#include "internal/base/json_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "internal/base/json_syntax.h"
#include "internal/base/text.h"

namespace qm::json {

namespace {

// The code unit of a "\uXXXX" escape starting at s[i], or -1.
long EscapeAt(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = text::HexDigitValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the document may hold a number too large for a double: one
// with an exponent, or a run of more digits than any finite double needs.
// A cheap look that spares the exact scan below for ordinary documents.
bool MayHoldHugeNumber(std::string_view data) {
  size_t run = 0;
  for (char c : data) {
    if (IsDigit(c)) {
      if (++run > 300) return true;
      continue;
    }
    if ((c == 'e' || c == 'E') && run > 0) return true;
    run = 0;
  }
  return false;
}

}  // namespace

std::string_view Sanitize(std::string_view data, std::string& storage) {
  // Fast path: valid UTF-8 and no escape that could be a surrogate.
  bool clean = text::IsValidUTF8(data);
  if (clean) {
    for (size_t i = 0; i + 2 < data.size(); ++i) {
      if (data[i] == '\\' && data[i + 1] == 'u' && (data[i + 2] == 'd' || data[i + 2] == 'D')) {
        clean = false;
        break;
      }
    }
  }
  if (clean) return data;

  storage.clear();
  storage.reserve(data.size() + 16);
  bool inString = false;
  for (size_t i = 0; i < data.size();) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (b >= 0x80) {
      text::Rune r = text::DecodeRune(data, i);
      if (r.valid) {
        storage.append(data.substr(i, r.len));
      } else {
        text::AppendRune(storage, text::kReplacement);
      }
      i += r.len;
      continue;
    }
    if (!inString) {
      if (b == '"') inString = true;
      storage.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == '"') {
      inString = false;
      storage.push_back('"');
      ++i;
      continue;
    }
    if (b != '\\') {
      storage.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    long unit = EscapeAt(data, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      // An ordinary escape (or a malformed one, left for the parser).
      size_t n = (unit >= 0) ? 6 : std::min<size_t>(2, data.size() - i);
      storage.append(data.substr(i, n));
      i += n;
      continue;
    }
    long next = EscapeAt(data, i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      storage.append(data.substr(i, 12));
      i += 12;
      continue;
    }
    storage += "\\ufffd";
    i += 6;
  }
  return storage;
}

std::string_view NeutraliseHugeNumbers(std::string_view data, std::string& storage) {
  if (!MayHoldHugeNumber(data)) return data;
  auto numberChar = [](char c) { return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; };
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < data.size();) {
    char c = data[i];
    if (inString) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
      continue;
    }
    if (!numberChar(c)) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < data.size() && numberChar(data[end])) ++end;
    const std::string_view run = data.substr(i, end - i);
    if (run.size() >= 3 && IsNumberToken(run) && std::isinf(std::strtod(std::string(run).c_str(), nullptr))) {
      if (out.empty()) out.assign(data);
      out.replace(i, run.size(), std::string(run.size() - 3, ' ') + "0e0");
    }
    i = end;
  }
  if (out.empty()) return data;
  storage = std::move(out);
  return storage;
}

}  // namespace qm::json
