#include "internal/service/upload.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "tests/service/offline_state.h"

namespace qm::agent {
namespace {

TEST_F(OfflineStateTest, NoCredentialStoresTheIdentifierFirst) {
  // Port 9: any exchange would fail with another message.
  Put(R"({"api_base_url":"https://127.0.0.1:9/api/ ","other":1})");
  EXPECT_EQ(Sync(path_, oneEntry()).message(), "agente sem credencial: configure enrollment_token");
  Result<Config> c = readConfig(path_);
  ASSERT_FALSE(c.err);
  EXPECT_EQ(c.value().DeviceID.size(), 36u);
  const std::string written = Slurp();
  EXPECT_EQ(written, "{\n  \"api_base_url\": \"https://127.0.0.1:9/api\",\n  \"device_id\": \"" + c.value().DeviceID +
                         "\"\n}\n");
  // The next run keeps that identifier.
  EXPECT_EQ(Sync(path_, oneEntry()).message(), "agente sem credencial: configure enrollment_token");
  EXPECT_EQ(Slurp(), written);
}

}  // namespace
}  // namespace qm::agent
