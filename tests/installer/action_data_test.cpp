#include "installer/action_data.h"

#include <gtest/gtest.h>

namespace qm::installer {
namespace {

TEST(ActionData, RoundTripsAnyTextAndLeavesOutEmptyMembers) {
  const actionData d{"https://inventory.example.com/api", "tok;en=\"x\" <&> \\ ção ;;",
                     "C:\\Program Files\\A&B\\agent.exe"};
  Result<actionData> back = decodeActionData(encodeActionData(d));
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value().APIBaseURL, d.APIBaseURL);
  EXPECT_EQ(back.value().EnrollmentToken, d.EnrollmentToken);
  EXPECT_EQ(back.value().AgentPath, d.AgentPath);

  EXPECT_EQ(encodeActionData({"", "", "C:\\a.exe"}), "{\"agent\":\"C:\\\\a.exe\"}");
  EXPECT_EQ(encodeActionData({}), "{}");
}

TEST(ActionData, DecodingRefusesWhatNoActionWrote) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},  {"{\"other\":1,\"agent\":\"x\"}", true}, {"", false}, {"{\"enrollment_token\":5}", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<actionData> r = decodeActionData(c.text);
    EXPECT_EQ(!r.err, c.ok) << r.err.message();
    if (!c.ok) {
      EXPECT_EQ(r.err.message().rfind("installer action data: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace qm::installer
