#include "internal/inventory/os_metadata.h"

#include <gtest/gtest.h>

#include "tests/inventory/os_metadata_output.h"

namespace qm::agent {
namespace {

TEST(ParseWindowsOSMetadataTest, Table) {
  struct Case {
    const char *name, *major, *minor, *build, *revision;
    const char *wantName, *wantVersion, *wantBuild;  // all empty: an error
  } cases[] = {
      {"Windows 10 Pro", "10", "0", "22631", "4317", "Windows 11 Pro", "10.0.22631.4317", "22631"},
      {"Windows 10 Pro", "10", "0", "19045", "5011", "Windows 10 Pro", "10.0.19045.5011", "19045"},
      {"Windows 10", "10", "0", "22000", "", "Windows 11", "10.0.22000", "22000"},
      {"Windows 10 Enterprise", "10", "0", "21999", "1", "Windows 10 Enterprise", "10.0.21999.1", "21999"},
      {"Windows 10Pro", "10", "0", "22631", "", "Windows 10Pro", "10.0.22631", "22631"},
      {"windows 10 pro", "10", "0", "22631", "", "windows 10 pro", "10.0.22631", "22631"},
      {"", "6", "3", "9600", "0", "Windows", "6.3.9600.0", "9600"},
      {"  Windows 10 Pro\\t", "010", "00", "022000", "   ", "Windows 11 Pro", "10.0.22000", "22000"},
      {"Windows 10 Pro", "10", "0", "0", "1", "", "", ""},
      {"Windows 10 Pro", "10", "0", "22631", "12a", "", "", ""},
      {"Windows 10 Pro", "", "0", "22631", "1", "", "", ""},
      {"Windows 10 Pro", "10", "0", "4294967296", "1", "", "", ""},
      // Further cases.
      {" \\u00a0 ", "10", "0", "22631", "", "Windows", "10.0.22631", "22631"},
      {"Windows 10 Pro", "6", "0", "22631", "", "Windows 10 Pro", "6.0.22631", "22631"},
      {"Windows 10 Pro", "4294967295", "0", "4294967295", "4294967295", "Windows 10 Pro",
       "4294967295.0.4294967295.4294967295", "4294967295"},
      {"Windows", "10", "+1", "22631", "", "", "", ""},
      {"Windows", "10", "1 0", "22631", "", "", "", ""},
      {"Windows", "10", "\\u0661", "22631", "", "", "", ""},  // a non-ASCII digit
      {"Windows", "10", "0", "22631", "-1", "", "", ""},
      {"Windows", "10", "0", "22631", "4294967296", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string out = OSMetadataOutput(c.name, c.major, c.minor, c.build, c.revision);
    Result<OSMetadata> r = parseWindowsOSMetadata(out);
    EXPECT_EQ(bool(r.err), std::string(c.wantBuild).empty()) << out;
    if (r.err) {
      EXPECT_FALSE(r.hasValue()) << out;
      continue;
    }
    EXPECT_EQ(r.value().name, c.wantName) << out;
    EXPECT_EQ(r.value().version, c.wantVersion) << out;
    EXPECT_EQ(r.value().build, c.wantBuild) << out;
  }
}

TEST(ParseWindowsOSMetadataTest, Errors) {
  struct Case {
    std::string out, want;
  } cases[] = {
      {OSMetadataOutput("W", "", "0", "1", ""), "invalid numeric OS component"},
      {OSMetadataOutput("W", "1", "x", "1", ""), "invalid numeric OS component"},
      {OSMetadataOutput("W", "99999999999", "0", "1", ""), "parsing \"99999999999\": value out of range"},
      {OSMetadataOutput("W", "1", "0", "x", ""), "invalid Windows OS build"},
      {OSMetadataOutput("W", "1", "0", "99999999999", ""), "invalid Windows OS build"},
      {OSMetadataOutput("W", "1", "0", "000", ""), "invalid Windows OS build"},
      {OSMetadataOutput("W", "1", "0", "1", "99999999999"), "invalid Windows update revision"},
  };
  for (const Case& c : cases) {
    Result<OSMetadata> r = parseWindowsOSMetadata(c.out);
    ASSERT_TRUE(r.err) << c.out;
    EXPECT_EQ(r.err.message(), c.want);
  }
  // Not a JSON object of texts: the decoder's error, wrapped.
  for (std::string out : {std::string(), std::string("  "), std::string("[]"), std::string("{\"os_major\":10}"),
                          std::string("\xEF\xBB\xBF")}) {
    Result<OSMetadata> r = parseWindowsOSMetadata(out);
    ASSERT_TRUE(r.err) << out;
    ASSERT_TRUE(r.err.cause()) << out;
    EXPECT_EQ(r.err.message(), "invalid Windows OS metadata: " + r.err.cause().message());
  }
}

TEST(ParseWindowsOSMetadataTest, CleaningAndKeys) {
  Result<OSMetadata> r = parseWindowsOSMetadata(
      "\r\n \xEF\xBB\xBF\t{\"OS_NAME\":\"Windows 10 Pro\",\"Os_Major\":\"10\",\"os_minor\":\"0\","
      "\"OS_BUILD\":\"19045\",\"extra\":5,\"os_revision\":null}\r\n");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value().name, "Windows 10 Pro");
  EXPECT_EQ(r.value().version, "10.0.19045");
  EXPECT_EQ(r.value().build, "19045");
}

}  // namespace
}  // namespace qm::agent
