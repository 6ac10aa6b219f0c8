#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json_write.h"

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

}  // namespace
}  // namespace qm::json
