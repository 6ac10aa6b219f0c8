#include "internal/service/heartbeat.h"

#include <gtest/gtest.h>

#include "internal/service/upload.h"
#include "tests/service/offline_state.h"

namespace qm::agent {
namespace {

TEST_F(OfflineStateTest, HeartbeatWithoutEnrollmentSendsNothing) {
  for (const char* doc :
       {R"({"api_base_url":"https://127.0.0.1:9"})",
        R"({"api_base_url":"https://127.0.0.1:9","enrollment_token":"e","device_id":"d"})",
        R"({"api_base_url":"https://127.0.0.1:9","device_token":"tttttttttttttttttttttttttttttttttt"})"}) {
    SCOPED_TRACE(doc);
    Put(doc);
    EXPECT_FALSE(Heartbeat(path_)) << Heartbeat(path_).message();
    EXPECT_EQ(Slurp(), doc);
  }
  Put(R"({"api_base_url":"http://127.0.0.1:9","device_id":"d","device_token":"tttttttttttttttttttttttttttttttttt"})");
  EXPECT_EQ(Heartbeat(path_).message(), "a API exige HTTPS");
  Put(R"({"api_base_url":"127.0.0.1/x"})");
  EXPECT_EQ(Heartbeat(path_).message(), "endereço de API inválido");
  EXPECT_EQ(Sync(path_, oneEntry()).message(), "endereço de API inválido");
  Put(R"({"api_base_url":"  "})");
  EXPECT_EQ(Heartbeat(path_).message(), "api_base_url não configurada");
}

}  // namespace
}  // namespace qm::agent
