/*
 * Writes JSON text into a string owned by the caller. AppendString escapes one string value, and
 * Writer emits values in call order, keeping a count of members for each open container so it can
 * place commas and, when indenting, newlines. Every value-writing call goes through BeforeValue,
 * which adds no separator for the value right after a Key. StringObjectLayout runs a scratch
 * Writer at the caller's depth to precompute the separators, keys and indentation of an object
 * whose values are all strings, so StringObject only appends the stored pieces between escaped
 * values.
 */
#include "internal/base/json_write.h"

#include "internal/base/text.h"

namespace qm::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes written as they are.
struct PlainTable {
  // Indexed by byte below 0x80. Bytes below 0x20 stay false, so they reach the escape switch.
  bool ok[128] = {};
  constexpr explicit PlainTable(bool html) {
    for (int b = 0x20; b < 0x80; ++b) ok[b] = b != '"' && b != '\\' && !(html && (b == '<' || b == '>' || b == '&'));
  }
};
constexpr PlainTable kPlain(false);
constexpr PlainTable kPlainHTML(true);

void AppendEscapedUnit(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// One character as \uXXXX, or as a surrogate pair beyond U+FFFF.
void AppendEscapedRune(std::string& out, char32_t cp) {
  if (cp < 0x10000) return AppendEscapedUnit(out, cp);
  cp -= 0x10000;
  AppendEscapedUnit(out, 0xD800 + (cp >> 10));
  AppendEscapedUnit(out, 0xDC00 + (cp & 0x3FF));
}
}  // namespace

void AppendString(std::string& out, std::string_view s, bool escapeHTML, bool asciiOnly) {
  out.push_back('"');
  size_t i = 0;
  size_t start = 0;  // first byte not yet copied
  // Runs of bytes that need no change are copied with one append, either when something must be
  // written in their place or at the end.
  auto flush = [&](size_t upTo) {
    if (upTo > start) out.append(s.data() + start, upTo - start);
  };
  const bool* plain = escapeHTML ? kPlainHTML.ok : kPlain.ok;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (plain[b]) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    text::Rune r = text::DecodeRune(s, i);
    // An invalid sequence is written as U+FFFD, raw or escaped, and its r.len bytes are passed
    // over.
    if (!r.valid || asciiOnly) {
      flush(i);
      const char32_t cp = r.valid ? r.cp : text::kReplacement;
      if (asciiOnly) {
        AppendEscapedRune(out, cp);
      } else {
        text::AppendRune(out, cp);
      }
      start = i += r.len;
      continue;
    }
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      flush(i);
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i += r.len;
      continue;
    }
    i += r.len;
  }
  flush(i);
  out.push_back('"');
}

void Writer::Newline(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Example: with indentation at the top level, keys a and b give before_ {\n  "a": and ,\n  "b":
// and give end_ \n}.
Writer::StringObjectLayout::StringObjectLayout(const Writer& w, std::initializer_list<std::string_view> keys) {
  // Write an empty object's members with a scratch writer at the same
  // depth and keep the text between the values.
  std::string text;
  Writer scratch(text, w.opts_);
  scratch.counts_.assign(w.counts_.size(), 0);
  scratch.counts_.push_back(0);
  size_t from = 0;
  for (std::string_view k : keys) {
    scratch.Key(k);
    // Clearing afterKey_ makes the next Key add the comma and indentation, as it would after a
    // written value.
    scratch.afterKey_ = false;  // the value goes here
    before_.push_back(text.substr(from));
    from = text.size();
  }
  // Close adds the enclosing level's newline and indentation before the brace. For an object with
  // no keys it adds none, so end_ becomes {}.
  scratch.Close('}');
  end_ = text.substr(from);
  if (!before_.empty())
    before_.front().insert(0, 1, '{');
  else
    end_.insert(0, 1, '{');
}

void Writer::StringObject(const StringObjectLayout& layout, std::initializer_list<std::string_view> values) {
  // Only the separator before the object itself comes from this writer's state. counts_ gets no
  // level for the object because its member commas are already in the layout.
  BeforeValue();
  const std::string* before = layout.before_.data();
  for (std::string_view v : values) {
    out_.append(*before++);
    AppendString(out_, v, opts_.escapeHTML, opts_.asciiOnly);
  }
  out_.append(layout.end_);
}

void Writer::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;  // the top-level value
  if (counts_.back()++ > 0) out_.push_back(',');
  if (opts_.indent) Newline(counts_.size());
}

void Writer::Open(char c) {
  BeforeValue();
  out_.push_back(c);
  counts_.push_back(0);
}

void Writer::Close(char c) {
  bool any = counts_.back() > 0;
  counts_.pop_back();
  // An empty container closes on the same line, as [] or {}.
  if (any && opts_.indent) Newline(counts_.size());
  out_.push_back(c);
}

void Writer::Key(std::string_view k) {
  BeforeValue();
  AppendString(out_, k, opts_.escapeHTML, opts_.asciiOnly);
  out_.push_back(':');
  if (opts_.indent) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s, opts_.escapeHTML, opts_.asciiOnly);
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

}  // namespace qm::json
