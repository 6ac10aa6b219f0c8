#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "internal/base/json_read.h"
#include "tests/base/parser_alone.h"
#include "tests/base/strict_number.h"

namespace qm::json {
namespace {

struct Rec {
  std::string name;
  std::string version;
  bool ok = false;
  std::int64_t count = 0;
};
const Bindings<Rec> kRec{{"name", &Rec::name},
                         {"version", &Rec::version},
                         {"ok", nullptr, &Rec::ok},
                         {"count", nullptr, nullptr, &Rec::count}};

TEST(JsonRead, ObjectBindingRules) {
  struct Case {
    std::string in;
    bool fails;
    std::string name, version;
    bool ok;
    std::int64_t count;
  } cases[] = {
      {R"({"name":"a","version":"1","ok":true,"count":3})", false, "a", "1", true, 3},
      {R"({"NAME":"a","Version":"1","OK":true})", false, "a", "1", true, 0},     // letter case
      {"{\"ver\xc5\xbfion\":\"v\",\"name\":\"x\"}", false, "x", "v", false, 0},  // long s folds to s
      {"{\"nam\xe2\x84\xaa\":\"k\"}", false, "", "", false, 0},                  // K sign is not e
      {R"({"name":"a","name":"b"})", false, "b", "", false, 0},                  // later wins
      {R"({"name":null,"version":"2"})", false, "", "2", false, 0},              // null leaves empty
      {R"({"extra":{"deep":[1,{"x":null}]},"name":"n","more":[true]})", false, "n", "", false, 0},
      {"null", false, "", "", false, 0},
      {"  {\"name\":\"a\"}  \n", false, "a", "", false, 0},
      {R"({"name":1})", true, "", "", false, 0},  // wrong type
      {R"({"name":["a"]})", true, "", "", false, 0},
      {R"({"ok":"true"})", true, "", "", false, 0},
      {R"({"count":12.5})", true, "", "", false, 0},
      {R"({"count":1e2})", true, "", "", false, 0},
      {R"({"count":9223372036854775808})", true, "", "", false, 0},
      {R"({"count":-9223372036854775808})", false, "", "", false, INT64_MIN},
      {R"(["a"])", true, "", "", false, 0},  // not an object
      {R"("a")", true, "", "", false, 0},
      {"", true, "", "", false, 0},
      {"   ", true, "", "", false, 0},
      {"\xef\xbb\xbf{}", true, "", "", false, 0},     // byte-order mark
      {R"({"name":"a"} x)", true, "", "", false, 0},  // trailing data
      {R"({"name":"a",})", true, "", "", false, 0},
      {R"({"name":"a"}{})", true, "", "", false, 0},
      {"{\"name\":\"a\tb\"}", true, "", "", false, 0},           // raw control char
      {"{\"name\":\"a\xff\"}", false, "a\uFFFD", "", false, 0},  // invalid UTF-8
      {R"({"name":"\ud800x\udc00\ud83d\ude00"})", false, "\uFFFDx\uFFFD😀", "", false, 0},
      {R"({"name":"\\ud800"})", false, "\\ud800", "", false, 0},  // escaped backslash
      {R"({"name":"\u00e9\u003c"})", false, "é<", "", false, 0},
      // A number too large for a double only fails where a field takes it.
      {R"({"name":"a","x":1e999})", false, "a", "", false, 0},
      {R"({"x":[-1E+400,{"y":1e309}],"name":"a","z":1e-999})", false, "a", "", false, 0},
      {"{\"x\":" + std::string(400, '9') + ",\"name\":\"a\"}", false, "a", "", false, 0},
      {R"({"x":"1e999","name":"1e999"})", false, "1e999", "", false, 0},
      {R"({"count":1e999})", true, "", "", false, 0},
      {R"({"name":-1e999})", true, "", "", false, 0},
      {"{\"count\":" + std::string(400, '9') + "}", true, "", "", false, 0},
      {R"({"x":1e999)", true, "", "", false, 0},
  };
  for (const auto& c : cases) {
    Rec r;
    Error e = DecodeObject(c.in, kRec, r);
    EXPECT_EQ(static_cast<bool>(e), c.fails) << c.in << " -> " << e.message();
    if (c.fails || e) continue;
    EXPECT_EQ(r.name, c.name) << c.in;
    EXPECT_EQ(r.version, c.version) << c.in;
    EXPECT_EQ(r.ok, c.ok) << c.in;
    EXPECT_EQ(r.count, c.count) << c.in;
  }
}

TEST(JsonRead, ErrorsQuoteNoInput) {
  // Documents carry credentials: a fault beside one names where and what,
  // never the text around it.
  const std::string secret = "SECRET-DEVICE-TOKEN-0123456789abcdef";
  for (const std::string& doc : {
           "{\"name\":\"" + secret,                          // unterminated text
           "{\"name\":\"" + secret + "\t\"}",                // raw control character
           "{\"name\":\"" + secret + "\\q\"}",               // bad escape
           "{\"name\":\"" + secret + "\", " + secret + "}",  // bare word
           "{\"name\": " + secret + "}",
           "{\"name\":\"" + secret + "\"",                 // missing brace
           "{\"name\":\"a\"} " + secret,                   // trailing data
           "{\"name\":\"" + secret + "\" \"version\":1}",  // missing comma
           "{\"count\":1e999,\"name\":\"" + secret + "\"}",
       }) {
    Rec r;
    Error e = DecodeObject(doc, kRec, r);
    ASSERT_TRUE(e) << doc;
    EXPECT_EQ(e.message().find("SECRET"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("last read"), std::string::npos) << e.message();
  }
  Rec r;
  Error e = DecodeObject(R"({"name": tru})", kRec, r);
  EXPECT_EQ(e.message(), "invalid JSON (byte 13): invalid literal");
}

// The message is built from the fault's kind and byte alone. Texts that
// look like the parts of the parser's own description (its bracketed
// name, "; last read: '...'", "'; expected ...") must not bring any of the
// document into it, wherever the fault lies.
TEST(JsonRead, ErrorsQuoteNoInputWhateverTheTokenHolds) {
  const std::string pieces[] = {"'; expected ", "; last read: '", "] ", "[json.exception.parse_error.101] ", "'"};
  const std::regex kMessage("invalid JSON \\(byte [0-9]+\\): [a-z ',:{}\\[\\]]+");
  int n = 0;
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      const std::string secret = a + "SECRET-TOKEN-" + std::to_string(++n) + b;
      for (const std::string& doc : {
               "{\"name\":\"" + secret + "\x01\"}",               // raw control character after the token
               "{\"name\":\"\x01" + secret + "\"}",               // before it
               "{\"name\":\"" + secret + "\\q" + secret + "\"}",  // bad escape between two
               "{\"name\":\"" + secret,                           // unterminated
               "{\"name\":\"" + secret + "\"",                    // missing brace
               "{\"name\": " + secret + "}",                      // bare words
               "{\"name\":\"" + secret + "\" \"" + secret + "\"}",
               "{\"name\":\"a\"} " + secret,  // trailing data
               "{\"x\":1e999 \"" + secret + "\"}",
           }) {
        Rec r;
        Error e = DecodeObject(doc, kRec, r);
        ASSERT_TRUE(e) << doc;
        EXPECT_TRUE(std::regex_match(e.message(), kMessage)) << doc << " -> " << e.message();
      }
    }
  }
}

TEST(JsonRead, NumbersOutsideTheGrammarStayInvalid) {
  const struct {
    std::string doc, err;  // err empty: accepted
  } cases[] = {
      {R"({"name":"a","x":1e999})", ""},
      {R"({"name":"a","x":-1E+400})", ""},
      {R"({"name":"a","x":01e999})", "invalid JSON (byte 22): unexpected number literal"},
      {R"({"name":"a","x":-01e999})", "invalid JSON (byte 23): unexpected number literal"},
      {R"({"name":"a","x":-.5e999})", "invalid JSON (byte 18): invalid number literal"},
      {R"({"name":"a","x":1.e999})", "invalid JSON (byte 19): invalid number literal"},
      {R"({"y":2e0,"x":1.e999})", "invalid JSON (byte 16): invalid number literal"},
      {"{\"x\":00" + std::string(400, '1') + "}", "invalid JSON (byte 7): unexpected number literal"},
      {"{\"x\":-00" + std::string(400, '1') + "}", "invalid JSON (byte 8): unexpected number literal"},
      // A replaced number out of place is reported where it ends.
      {R"({"x" 1e999})", "invalid JSON (byte 10): unexpected number literal"},
      {R"({"x":1 1e999})", "invalid JSON (byte 12): unexpected number literal"},
      // Not one token: the parser's own refusal of the number's size.
      {R"({"name":"a","x":1e999.5})", "invalid JSON (byte 21): number out of range"},
  };
  for (const auto& c : cases) {
    Rec r;
    Error e = DecodeObject(c.doc, kRec, r);
    EXPECT_EQ(e ? e.message() : "", c.err) << c.doc;
    // The parser alone stops at the same byte.
    ParserAlone alone(c.doc);
    if (!c.err.empty()) {
      EXPECT_EQ(c.err.substr(0, c.err.find(')')), "invalid JSON (byte " + std::to_string(alone.byte)) << c.doc;
    }
  }
}

// Random number tokens in a member that matches no field, beside another
// number with an exponent, in an array and out of place. Accepted in a
// member exactly when the token is one number by the grammar; refused at
// the byte where the parser alone stops, unless the parser alone refused
// only a number's size, which the reader replaces.
TEST(JsonRead, NumbersAgreeWithTheGrammarAndTheParserAlone) {
  std::mt19937 rng(17);
  const std::string alphabet = "0019-+.eE";
  const std::string tails[] = {"", "", "e999", "E+400", std::string(330, '7'), ".5e-999", "e99999999999999999999"};
  int accepted = 0, refused = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string t;
    for (size_t n = 1 + rng() % 6; n > 0; --n) t.push_back(alphabet[rng() % alphabet.size()]);
    t += tails[rng() % std::size(tails)];
    const std::string member = "{\"name\":\"a\",\"x\":" + t + "}";
    for (const std::string& doc : {member, "{\"y\":[2e0],\"x\":" + t + "}", "[" + t + "]", "{\"x\" " + t + "}"}) {
      std::vector<Rec> many;
      Rec one;
      Error e = doc[0] == '[' ? DecodeArray(doc, kRec, many) : DecodeObject(doc, kRec, one);
      if (doc == member) {
        EXPECT_EQ(!e, StrictNumber(t)) << doc << " -> " << e.message();
      }
      (e ? refused : accepted)++;
      ParserAlone alone(doc);
      if (alone.id == 101 || (e && alone.id == 406 && e.message().find("number out of range") != std::string::npos)) {
        ASSERT_TRUE(e) << doc;
        EXPECT_EQ(e.message().rfind("invalid JSON (byte " + std::to_string(alone.byte) + "): ", 0), 0u)
            << doc << " -> " << e.message();
      } else if (e) {
        // Only the array's elements can be of the wrong type, or a fault
        // after a replaced number.
        EXPECT_TRUE(e.message().rfind("json: cannot unmarshal number", 0) == 0 ||
                    (alone.id == 406 && e.message().rfind("invalid JSON (byte ", 0) == 0))
            << doc << " -> " << e.message();
      }
    }
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(JsonRead, ArrayBindingRules) {
  std::vector<Rec> out;
  ASSERT_FALSE(DecodeArray(R"([{"name":"a"},null,{"version":"2","x":{}}])", kRec, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, "a");
  EXPECT_EQ(out[1].name, "");
  EXPECT_EQ(out[2].version, "2");

  for (const char* bad : {R"({"name":"a"})", R"([{"name":"a"},"b"])", R"([[{}]])", R"([1])", "[", "[{}"}) {
    std::vector<Rec> v;
    EXPECT_TRUE(DecodeArray(bad, kRec, v)) << bad;
  }
  for (const char* empty : {"[]", "null", " [ ] "}) {
    std::vector<Rec> v;
    EXPECT_FALSE(DecodeArray(empty, kRec, v)) << empty;
    EXPECT_TRUE(v.empty()) << empty;
  }
}

TEST(JsonRead, DeepNestingIsRefusedWithoutCrashing) {
  std::string deep = "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  Rec r;
  EXPECT_TRUE(DecodeObject(deep, kRec, r));
}

}  // namespace
}  // namespace qm::json
