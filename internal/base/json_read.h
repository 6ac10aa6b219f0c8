// JSON reading with the classic binding rules:
//  - object keys match field names without regard to letter case;
//  - keys that match no field are ignored (their values are still checked);
//  - a missing key or a null leaves the field as it was (empty);
//  - a value of the wrong type fails the whole decoding;
//  - a key given twice: the later value wins;
//  - the document is one value with nothing but JSON white space after it;
//  - bytes that are not valid UTF-8 read as U+FFFD, and so does an escaped
//    lone surrogate; a leading byte-order mark is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::json {

enum class FieldKind { Text, Bool, Int };

struct FieldSpec {
  std::string_view key;  // lower-case ASCII
  FieldKind kind;
};

// Receives the decoded values of a record-shaped document.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // A new record begins (each array element, null elements included).
  virtual void BeginRecord() {}
  virtual void SetText(size_t field, std::string&& v) = 0;
  virtual void SetBool(size_t /*field*/, bool /*v*/) {}
  virtual void SetInt(size_t /*field*/, std::int64_t /*v*/) {}
};

enum class Shape {
  Object,          // one object (null leaves the record empty)
  ArrayOfObjects,  // an array of objects (null: no records; a null element: an empty record)
};

// A syntax fault fails as "invalid JSON (byte N): KIND", with the kind of
// fault only (json_syntax.h): the message never quotes the document.
Error Decode(std::string_view data, Shape shape, const std::vector<FieldSpec>& fields, RecordSink& sink);

// Typed bindings for a record type R.
template <class R>
struct Binding {
  std::string_view key;
  std::string R::*text = nullptr;
  bool R::*boolean = nullptr;
  std::int64_t R::*integer = nullptr;
};

template <class R>
struct Bindings {
  std::vector<Binding<R>> list;
  std::vector<FieldSpec> specs;
  Bindings(std::initializer_list<Binding<R>> l) : list(l) {
    for (const auto& b : list) {
      specs.push_back({b.key, b.text ? FieldKind::Text : b.boolean ? FieldKind::Bool : FieldKind::Int});
    }
  }
};

namespace detail {
template <class R>
class TypedSink : public RecordSink {
 public:
  TypedSink(const Bindings<R>& b, R* single, std::vector<R>* many) : b_(b), single_(single), many_(many) {}
  void BeginRecord() override {
    if (many_) many_->emplace_back();
  }
  void SetText(size_t f, std::string&& v) override { Cur().*(b_.list[f].text) = std::move(v); }
  void SetBool(size_t f, bool v) override { Cur().*(b_.list[f].boolean) = v; }
  void SetInt(size_t f, std::int64_t v) override { Cur().*(b_.list[f].integer) = v; }

 private:
  R& Cur() { return many_ ? many_->back() : *single_; }
  const Bindings<R>& b_;
  R* single_;
  std::vector<R>* many_;
};
}  // namespace detail

// Decodes one object into out (which the caller starts empty).
template <class R>
Error DecodeObject(std::string_view data, const Bindings<R>& b, R& out) {
  detail::TypedSink<R> sink(b, &out, nullptr);
  return Decode(data, Shape::Object, b.specs, sink);
}

// Decodes an array of objects, appending one record per element.
template <class R>
Error DecodeArray(std::string_view data, const Bindings<R>& b, std::vector<R>& out) {
  detail::TypedSink<R> sink(b, nullptr, &out);
  return Decode(data, Shape::ArrayOfObjects, b.specs, sink);
}

}  // namespace qm::json
