#include "installer/action_data.h"

#include <gtest/gtest.h>

namespace qm::installer {
namespace {

TEST(ActionData, RoundTripsAnyTextAndLeavesOutEmptyMembers) {
  const actionData d{"https://inventory.example.com/api", "tok;en=\"x\" <&> \\ ção ;; [ProgramFilesFolder]",
                     "C:\\Program Files\\A&B\\agent.exe", "1", "1"};
  Result<actionData> back = decodeActionData(encodeActionData(d));
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value().APIBaseURL, d.APIBaseURL);
  EXPECT_EQ(back.value().EnrollmentToken, d.EnrollmentToken);
  EXPECT_EQ(encodeActionData(d).find_first_of("[]"), std::string::npos);
  EXPECT_EQ(back.value().AgentPath, d.AgentPath);
  EXPECT_EQ(back.value().Reenroll, "1");
  EXPECT_EQ(back.value().Maintenance, "1");

  EXPECT_EQ(encodeActionData({"", "", "C:\\a.exe", "", ""}), "{\"agent\":\"C:\\\\a.exe\"}");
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

TEST(PreviousTasks, RoundTripDefinitionsAndStates) {
  const std::vector<previousTask> tasks{{"Agent sync", "present", "<Task>\n  <A x=\"[1]\">&amp;</A>\n</Task>"},
                                        {"Agent heartbeat", "absent", ""}};
  Result<std::vector<previousTask>> back = decodePreviousTasks(encodePreviousTasks(tasks));
  ASSERT_FALSE(back.err) << back.err.message();
  ASSERT_EQ(back.value().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.value()[i].name, tasks[i].name);
    EXPECT_EQ(back.value()[i].state, tasks[i].state);
    EXPECT_EQ(back.value()[i].xml, tasks[i].xml);
  }
  EXPECT_EQ(encodePreviousTasks(tasks).find_first_of("[]"), std::string::npos);
  EXPECT_TRUE(decodePreviousTasks("{}").err);
  EXPECT_TRUE(decodePreviousTasks("[]\n").err);
}

}  // namespace
}  // namespace qm::installer
