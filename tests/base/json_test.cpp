#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string_view>
#include <vector>

#include "internal/base/json_read.h"
#include "internal/base/json_write.h"
#include "tests/base/parser_alone.h"
#include "tests/base/strict_number.h"

namespace qm::json {
namespace {

std::string Str(std::string_view s, bool html) {
  std::string out;
  AppendString(out, s, html);
  return out;
}

TEST(JsonWrite, StringEscaping) {
  struct Case {
    std::string in, plain, html;
  } cases[] = {
      {"a<b>&c", R"("a<b>&c")", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"x\u2028y\u2029", R"("x\u2028y\u2029")", R"("x\u2028y\u2029")"},
      {"/\x7f", "\"/\x7f\"", "\"/\x7f\""},
      {"a\xffz", "\"a\uFFFDz\"", "\"a\uFFFDz\""},
      {"\xe2\x82", "\"\uFFFD\uFFFD\"", "\"\uFFFD\uFFFD\""},
      {"日本 ção", "\"日本 ção\"", "\"日本 ção\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(c.in, false), c.plain);
    EXPECT_EQ(Str(c.in, true), c.html);
  }
}

// For readers that take the text in a code page: nothing above U+007F.
TEST(JsonWrite, AsciiOnlyEscapesEveryOtherCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9 \xc3\xa7\xc3\xa3o", R"("caf\u00e9 \u00e7\u00e3o")"},
      {"\xe6\x97\xa5\xe6\x9c\xac", R"("\u65e5\u672c")"},
      {"\xf0\x9f\x98\x80!", R"("\ud83d\ude00!")"},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", R"("\uffff\udbff\udfff")"},
      {"a\xffz", R"("a\ufffdz")"},
      {"x\xe2\x80\xa8\x7f\"<", "\"x\\u2028\x7f\\\"<\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendString(out, in, false, true);
    EXPECT_EQ(out, want);
  }
  std::string doc;
  Writer w(doc, {/*indent=*/false, /*escapeHTML=*/false, /*asciiOnly=*/true});
  w.BeginObject();
  w.Member("n\xc3\xa3o", "\xc3\xa9");
  w.EndObject();
  EXPECT_EQ(doc, R"({"n\u00e3o":"\u00e9"})");
}

TEST(JsonWrite, EscapingHoldsAtEveryPositionOfLongTexts) {
  // Long texts are scanned several bytes at a time: every special
  // character must be found wherever it stands.
  // clang-format off
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\x01'), "\\u0001"},
      {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {"/", "/"},
      {"\xe2\x80\xa8", "\\u2028"}, {"\xff", "\uFFFD"}, {"\xc3\xa9", "\xc3\xa9"}};
  // clang-format on
  for (bool html : {false, true}) {
    std::vector<std::pair<std::string, std::string>> all(std::begin(specials), std::end(specials));
    all.push_back({"<", html ? "\\u003c" : "<"});
    all.push_back({">", html ? "\\u003e" : ">"});
    all.push_back({"&", html ? "\\u0026" : "&"});
    for (const auto& [raw, escaped] : all) {
      for (size_t at = 0; at <= 24; ++at) {
        std::string in = std::string(at, 'a') + raw + std::string(24 - at, 'b');
        std::string want = "\"" + std::string(at, 'a') + escaped + std::string(24 - at, 'b') + "\"";
        EXPECT_EQ(Str(in, html), want) << at << " html=" << html;
      }
    }
  }
}

TEST(JsonWrite, IndentedAndCompactLayouts) {
  auto build = [](Writer& w) {
    w.BeginObject();
    w.Member("a", "1");
    w.Key("empty");
    w.BeginArray();
    w.EndArray();
    w.Key("obj");
    w.BeginObject();
    w.EndObject();
    w.Key("list");
    w.BeginArray();
    w.BeginObject();
    w.Member("k", "v");
    w.Key("n");
    w.Null();
    w.EndObject();
    w.Bool(true);
    w.Int(-5);
    w.EndArray();
    w.EndObject();
  };
  std::string indented, compact;
  Writer wi(indented, {true, false});
  build(wi);
  Writer wc(compact, {false, false});
  build(wc);
  EXPECT_EQ(indented,
            "{\n"
            "  \"a\": \"1\",\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"k\": \"v\",\n"
            "      \"n\": null\n"
            "    },\n"
            "    true,\n"
            "    -5\n"
            "  ]\n"
            "}");
  EXPECT_EQ(compact, R"({"a":"1","empty":[],"obj":{},"list":[{"k":"v","n":null},true,-5]})");

  std::string top;
  Writer wt(top, {true, true});
  wt.BeginArray();
  wt.EndArray();
  EXPECT_EQ(top, "[]");
}

// A prepared layout writes exactly what the member-by-member calls write,
// at any depth, in every form, with values that need escaping.
TEST(JsonWrite, StringObjectLayoutMatchesMemberCalls) {
  const std::vector<std::string_view> keys = {"name", "<k>", "v\"x"};
  const std::vector<std::string_view> values = {"a&b", "", "line\nbreak\xff"};
  for (bool indent : {false, true}) {
    for (bool html : {false, true}) {
      for (int depth : {0, 1, 3}) {
        for (size_t nkeys : {0, 1, 3}) {
          SCOPED_TRACE(testing::Message()
                       << "indent " << indent << " html " << html << " depth " << depth << " keys " << nkeys);
          auto write = [&](bool prepared) {
            std::string out;
            Writer w(out, {indent, html});
            for (int d = 0; d < depth; ++d) w.BeginArray();
            for (int rep = 0; rep < 2; ++rep) {
              if (prepared) {
                Writer::StringObjectLayout layout(w, {});
                if (nkeys == 1) layout = Writer::StringObjectLayout(w, {keys[0]});
                if (nkeys == 3) layout = Writer::StringObjectLayout(w, {keys[0], keys[1], keys[2]});
                if (nkeys == 0) w.StringObject(layout, {});
                if (nkeys == 1) w.StringObject(layout, {values[0]});
                if (nkeys == 3) w.StringObject(layout, {values[0], values[1], values[2]});
              } else {
                w.BeginObject();
                for (size_t k = 0; k < nkeys; ++k) w.Member(keys[k], values[k]);
                w.EndObject();
              }
              if (depth == 0) break;  // one top-level value
            }
            for (int d = 0; d < depth; ++d) w.EndArray();
            return out;
          };
          EXPECT_EQ(write(true), write(false));
        }
      }
    }
  }
}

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
