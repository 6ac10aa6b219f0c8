// JSON writing in the agent's fixed forms: compact or indented by two
// spaces, HTML escaping on or off.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qm::json {

struct WriteOptions {
  bool indent = false;      // two spaces per level, members on lines of their own
  bool escapeHTML = false;  // < > & as \u003c \u003e \u0026
  bool asciiOnly = false;   // every character above U+007F as \uXXXX (a pair beyond U+FFFF)
};

// Appends one JSON string to out: quotation mark, reverse solidus and
// control characters escaped, U+2028/U+2029 escaped, invalid UTF-8 bytes
// replaced by U+FFFD (as raw bytes, or escaped when asciiOnly), everything
// else as itself, or, when asciiOnly, every character above U+007F as a
// \uXXXX escape (a surrogate pair for one beyond U+FFFF).
void AppendString(std::string& out, std::string_view s, bool escapeHTML, bool asciiOnly = false);

// A streaming writer. The caller keeps the calls well nested.
class Writer {
 public:
  Writer(std::string& out, WriteOptions opts) : out_(out), opts_(opts) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  void Key(std::string_view k);
  void String(std::string_view s);
  void Null();
  void Bool(bool b);
  void Int(std::int64_t v);

  // Convenience: a member with a text value.
  void Member(std::string_view k, std::string_view v) {
    Key(k);
    String(v);
  }

  // The text around the values of an object whose members are all texts,
  // with these keys in this order, written as the next value at the
  // writer's current depth. Prepared once for writing many such objects.
  class StringObjectLayout {
   public:
    StringObjectLayout(const Writer& w, std::initializer_list<std::string_view> keys);

   private:
    friend class Writer;
    std::vector<std::string> before_;  // before each value
    std::string end_;
  };
  // Writes one object of the layout; values match its keys one for one.
  void StringObject(const StringObjectLayout& layout, std::initializer_list<std::string_view> values);

 private:
  void Open(char c);
  void Close(char c);
  void BeforeValue();
  void Newline(size_t depth);

  std::string& out_;
  WriteOptions opts_;
  std::vector<size_t> counts_;  // members written so far, per open level
  bool afterKey_ = false;
};

}  // namespace qm::json
