// The JSON parser alone, without the reader's passes over the document:
// the reference the reader's refusals and their bytes are checked against
// (by the tests and by the JSON reader's fuzz target).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace qm::json {

// Where the parser alone stops in a document (the count of bytes read)
// and the kind of its exception (101 a syntax fault, 406 a number too
// large for a double); id 0 when it accepts the document.
struct ParserAlone {
  std::int64_t byte = -1;
  int id = 0;

  explicit ParserAlone(const std::string& doc) {
    Sax sax(*this);
    nlohmann::json::sax_parse(doc, &sax, nlohmann::json::input_format_t::json, /*strict=*/true);
  }

 private:
  struct Sax : nlohmann::json::json_sax_t {
    explicit Sax(ParserAlone& out) : out_(out) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) override {
      out_.byte = static_cast<std::int64_t>(position);
      out_.id = ex.id;
      return false;
    }
    ParserAlone& out_;
  };
};

}  // namespace qm::json
