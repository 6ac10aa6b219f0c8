#include "internal/powershell/clixml.h"

#include <optional>

#include "internal/base/text.h"

namespace qm::agent {

namespace {

constexpr std::string_view kHeader = "#< CLIXML";
// Deeper nesting than PowerShell's serializer ever writes is no CLIXML.
constexpr int kMaxDepth = 64;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A character XML allows in a document.
bool IsXmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// PowerShell's escapes inside serialized strings: each _xHHHH_ is one
// UTF-16 code unit (a pair of them one character above U+FFFF; a lone
// surrogate becomes U+FFFD). Everything else stays as it is.
std::string DecodeEscapes(std::string_view s) {
  std::string out;
  std::u16string units;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '_' && i + 7 <= s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      int d[4] = {text::HexDigitValue(s[i + 2]), text::HexDigitValue(s[i + 3]), text::HexDigitValue(s[i + 4]),
                  text::HexDigitValue(s[i + 5])};
      if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0 && d[3] >= 0) {
        units.push_back(static_cast<char16_t>(d[0] << 12 | d[1] << 8 | d[2] << 4 | d[3]));
        i += 7;
        continue;
      }
    }
    out += text::FromUTF16(units);
    units.clear();
    out.push_back(s[i++]);
  }
  out += text::FromUTF16(units);
  return out;
}

// A reader of the few XML forms PowerShell's serializer writes: elements
// with attributes, empty elements, text with entity and character
// references. Anything else (comments, declarations, CDATA) is refused.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipSpace() {
    while (i_ < s_.size() && IsXmlSpace(s_[i_])) ++i_;
  }

  // One <Objs> document: the S="Error" strings among its children are
  // appended to errors.
  bool Document(std::string& errors) {
    std::string_view name;
    std::string errorAttr;
    bool empty = false;
    if (!StartTag(name, errorAttr, empty) || name != "Objs") return false;
    if (empty) return true;
    return Content(name, 1, &errors);
  }

 private:
  bool Peek(std::string_view lit) const { return s_.substr(i_, lit.size()) == lit; }

  bool Name(std::string_view& out) {
    size_t start = i_;
    if (AtEnd() || !IsNameStart(s_[i_])) return false;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    out = s_.substr(start, i_ - start);
    return true;
  }

  // Characters up to (not including) stop, with references decoded.
  bool Chars(char stop, std::string* out) {
    while (i_ < s_.size() && s_[i_] != stop) {
      char c = s_[i_];
      if (c == '<') return false;
      if (c != '&') {
        if (out) out->push_back(c);
        ++i_;
        continue;
      }
      size_t semi = s_.find(';', i_);
      if (semi == std::string_view::npos || semi - i_ > 12) return false;
      std::string_view ref = s_.substr(i_ + 1, semi - i_ - 1);
      i_ = semi + 1;
      std::string_view plain;
      if (ref == "lt")
        plain = "<";
      else if (ref == "gt")
        plain = ">";
      else if (ref == "amp")
        plain = "&";
      else if (ref == "quot")
        plain = "\"";
      else if (ref == "apos")
        plain = "'";
      if (!plain.empty()) {
        if (out) out->append(plain);
        continue;
      }
      if (ref.size() < 2 || ref[0] != '#') return false;
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      char32_t cp = 0;
      for (char d : digits) {
        int v = hex ? text::HexDigitValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
        if (cp > 0x10FFFF) return false;
      }
      if (!IsXmlChar(cp)) return false;
      if (out) text::AppendRune(*out, cp);
    }
    return true;
  }

  // "<name attr="v" ...>" or "<name .../>". errorAttr receives the value
  // of the attribute S, which marks a string's stream.
  bool StartTag(std::string_view& name, std::string& errorAttr, bool& empty) {
    if (!Peek("<")) return false;
    ++i_;
    if (!Name(name)) return false;
    for (;;) {
      size_t before = i_;
      SkipSpace();
      if (Peek("/>")) {
        i_ += 2;
        empty = true;
        return true;
      }
      if (Peek(">")) {
        ++i_;
        empty = false;
        return true;
      }
      std::string_view attr;
      if (i_ == before || !Name(attr)) return false;
      SkipSpace();
      if (!Peek("=")) return false;
      ++i_;
      SkipSpace();
      if (AtEnd() || (s_[i_] != '"' && s_[i_] != '\'')) return false;
      char quote = s_[i_++];
      std::string value;
      if (!Chars(quote, &value) || AtEnd()) return false;
      ++i_;
      if (attr == "S") errorAttr = std::move(value);
    }
  }

  // The content of an element up to its end tag. In an <Objs> document
  // (errors set), the text of each child <S S="Error"> is collected.
  bool Content(std::string_view name, int depth, std::string* errors) {
    for (;;) {
      if (AtEnd()) return false;
      if (Peek("</")) {
        i_ += 2;
        std::string_view end;
        if (!Name(end) || end != name) return false;
        SkipSpace();
        if (!Peek(">")) return false;
        ++i_;
        return true;
      }
      if (Peek("<")) {
        if (depth >= kMaxDepth) return false;
        std::string_view child;
        std::string stream;
        bool empty = false;
        if (!StartTag(child, stream, empty)) return false;
        if (empty) continue;
        if (errors && child == "S" && stream == "Error") {
          std::string raw;
          if (!Chars('<', &raw)) return false;
          if (!Content(child, depth + 1, nullptr)) return false;
          errors->append(DecodeEscapes(raw));
        } else if (!Content(child, depth + 1, nullptr)) {
          return false;
        }
        continue;
      }
      if (!Chars('<', nullptr)) return false;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::optional<std::string> DecodeStream(std::string_view s) {
  if (s.substr(0, kHeader.size()) != kHeader) return std::nullopt;
  s.remove_prefix(kHeader.size());
  if (s.substr(0, 2) == "\r\n")
    s.remove_prefix(2);
  else if (s.substr(0, 1) == "\n")
    s.remove_prefix(1);
  else
    return std::nullopt;
  Reader r(s);
  std::string errors;
  bool any = false;
  for (;;) {
    r.SkipSpace();
    if (r.AtEnd()) break;
    if (!r.Document(errors)) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return errors;
}

}  // namespace

std::string powerShellStderrText(std::string_view stderrBytes) {
  std::optional<std::string> decoded = DecodeStream(stderrBytes);
  // A stream with progress records only (the module-loading notice of a
  // first start) says nothing once decoded; what it holds is still the
  // only account of the failure.
  if (!decoded || text::TrimSpace(*decoded).empty()) return std::string(stderrBytes);
  return std::move(*decoded);
}

}  // namespace qm::agent
