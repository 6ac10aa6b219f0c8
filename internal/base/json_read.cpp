#include "internal/base/json_read.h"

#include <nlohmann/json.hpp>

#include "internal/base/json_input.h"
#include "internal/base/json_syntax.h"
#include "internal/base/text.h"

namespace qm::json {

namespace {

// Compares a document key with a field name (lower-case ASCII) the way
// the classic decoder folds case: ASCII letters either way, and the two
// non-ASCII letters whose simple case folding reaches ASCII, U+017F (s)
// and U+212A (k).
bool KeyMatches(std::string_view key, std::string_view field) {
  size_t i = 0, j = 0;
  while (i < key.size() && j < field.size()) {
    unsigned char b = static_cast<unsigned char>(key[i]);
    char want = field[j];
    if (b < 0x80) {
      char c = static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
      if (c != want) return false;
      ++i;
      ++j;
      continue;
    }
    text::Rune r = text::DecodeRune(key, i);
    if ((r.cp == 0x017F && want == 's') || (r.cp == 0x212A && want == 'k')) {
      i += r.len;
      ++j;
      continue;
    }
    return false;
  }
  return i == key.size() && j == field.size();
}

constexpr size_t kMaxDepth = 10000;

class Binder : public nlohmann::json::json_sax_t {
 public:
  Binder(std::string_view doc, Shape shape, const std::vector<FieldSpec>& fields, RecordSink& sink)
      : doc_(doc), shape_(shape), fields_(fields), sink_(sink) {}

  bool null() override {
    if (Skipping()) return EndScalar();
    if (depth_ == 0) return true;  // a null document leaves everything empty
    if (InArrayTop()) {
      sink_.BeginRecord();  // a null element is an empty record
      return true;
    }
    return EndScalar();  // a null member leaves its field empty
  }
  bool boolean(bool v) override {
    if (Skipping()) return EndScalar();
    if (AtField()) {
      if (fields_[field_].kind == FieldKind::Bool) {
        sink_.SetBool(field_, v);
      } else {
        TypeError("bool");
      }
      return EndScalar();
    }
    TypeError("bool");
    return true;
  }
  bool number_integer(std::int64_t v) override { return Integer(v, true); }
  bool number_unsigned(std::uint64_t v) override {
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return Integer(0, false);
    return Integer(static_cast<std::int64_t>(v), true);
  }
  bool number_float(double, const std::string&) override {
    if (Skipping()) return EndScalar();
    TypeError("number");
    return AtField() ? EndScalar() : true;
  }
  bool string(std::string& v) override {
    if (Skipping()) return EndScalar();
    if (AtField()) {
      if (fields_[field_].kind == FieldKind::Text) {
        sink_.SetText(field_, std::move(v));
      } else {
        TypeError("string");
      }
      return EndScalar();
    }
    TypeError("string");
    return true;
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    if (++depth_ > kMaxDepth) return TooDeep();
    if (Skipping()) {
      ++skipDepth_;
      return true;
    }
    if (AtField()) {  // an object where a scalar belongs
      TypeError("object");
      skipDepth_ = 1;
      return true;
    }
    if ((shape_ == Shape::Object && depth_ == 1) || (shape_ == Shape::ArrayOfObjects && depth_ == 2)) {
      if (shape_ == Shape::ArrayOfObjects) sink_.BeginRecord();
      inRecord_ = true;
      return true;
    }
    // An object at the top of an array document.
    TypeError("object");
    skipDepth_ = 1;
    return true;
  }
  bool key(std::string& k) override {
    if (Skipping()) return true;
    field_ = kNoField;
    haveKey_ = true;
    for (size_t f = 0; f < fields_.size(); ++f) {
      if (KeyMatches(k, fields_[f].key)) field_ = f;  // later specs never repeat a key
    }
    if (field_ == kNoField) skipNext_ = true;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (skipDepth_ > 0) {
      --skipDepth_;
      if (skipDepth_ == 0) AfterSkippedValue();
      return true;
    }
    inRecord_ = false;
    haveKey_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (++depth_ > kMaxDepth) return TooDeep();
    if (Skipping()) {
      ++skipDepth_;
      return true;
    }
    if (shape_ == Shape::ArrayOfObjects && depth_ == 1) return true;
    TypeError("array");
    skipDepth_ = 1;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (skipDepth_ > 0) {
      --skipDepth_;
      if (skipDepth_ == 0) AfterSkippedValue();
    }
    return true;
  }
  // Documents carry credentials (configuration, service replies) and an
  // error line may end up in a log: the message says where and what kind
  // of fault it is, and never takes a word from the parser's own text,
  // which quotes the document.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) override {
    constexpr int kNumberOutOfRange = 406;
    const std::string kind = ex.id == kNumberOutOfRange ? "number out of range" : FaultKind(doc_, position);
    syntax_ = Errorf("invalid JSON (byte %d): %s", {static_cast<std::int64_t>(position), kind});
    return false;
  }

  Error Result() const { return syntax_ ? syntax_ : typeErr_; }

 private:
  static constexpr size_t kNoField = static_cast<size_t>(-1);

  bool InArrayTop() const { return shape_ == Shape::ArrayOfObjects && depth_ == 1; }
  bool AtField() const { return inRecord_ && haveKey_ && !skipNext_ && field_ != kNoField; }

  // True while a value is being passed over (unknown key, wrong type).
  bool Skipping() {
    if (skipDepth_ > 0) return true;
    if (skipNext_ && inRecord_ && haveKey_) {
      // The value of an unknown key: a scalar ends at once; a container is
      // counted by start_object / start_array below.
      return true;
    }
    return false;
  }

  bool EndScalar() {
    if (skipDepth_ > 0) return true;
    skipNext_ = false;
    haveKey_ = false;
    return true;
  }
  void AfterSkippedValue() {
    skipNext_ = false;
    haveKey_ = false;
  }

  bool Integer(std::int64_t v, bool fits) {
    if (Skipping()) return EndScalar();
    if (AtField()) {
      if (fields_[field_].kind == FieldKind::Int && fits) {
        sink_.SetInt(field_, v);
      } else {
        TypeError("number");
      }
      return EndScalar();
    }
    TypeError("number");
    return true;
  }

  void TypeError(const char* got) {
    if (typeErr_) return;
    if (AtField()) {
      static const char* kNames[] = {"string", "bool", "int64"};
      typeErr_ = Errorf("json: cannot unmarshal %s into field %s of type %s",
                        {got, fields_[field_].key, kNames[static_cast<int>(fields_[field_].kind)]});
    } else {
      typeErr_ = Errorf("json: cannot unmarshal %s into a value of type %s",
                        {got, (shape_ == Shape::ArrayOfObjects && depth_ <= 1) ? "array" : "object"});
    }
  }
  bool TooDeep() {
    syntax_ = Error::New("json: exceeded max depth");
    return false;
  }

  std::string_view doc_;
  Shape shape_;
  const std::vector<FieldSpec>& fields_;
  RecordSink& sink_;
  size_t depth_ = 0;
  size_t skipDepth_ = 0;
  bool skipNext_ = false;
  bool inRecord_ = false;
  bool haveKey_ = false;
  size_t field_ = kNoField;
  Error syntax_;
  Error typeErr_;
};

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Error Decode(std::string_view data, Shape shape, const std::vector<FieldSpec>& fields, RecordSink& sink) {
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error::New("invalid character '\xC3\xAF' looking for beginning of value");
  }
  size_t k = 0;
  while (k < data.size() && IsJSONSpace(data[k])) ++k;
  if (k == data.size()) return Error::New("unexpected end of JSON input");

  std::string storage;
  std::string_view input = Sanitize(data, storage);
  std::string numbers;
  input = NeutraliseHugeNumbers(input, numbers);
  Binder binder(input, shape, fields, sink);
  nlohmann::json::sax_parse(input.begin(), input.end(), &binder, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  return binder.Result();
}

}  // namespace qm::json
