// The JSON forms of an inventory.
#include "internal/inventory/inventory_json.h"

#include <gtest/gtest.h>

#include "tests/software_entry.h"

namespace qm::agent {
namespace {

Inventory Sample() {
  Inventory inv;
  inv.Hostname = "pc-01";
  inv.OS = "windows";
  inv.Arch = "amd64";
  inv.CollectedAt = "2026-12-16T21:00:00Z";
  inv.AgentVersion = "0.5.9";
  Software s = Sw("A<B>&C\u2028", "1.0", "Pub\xff", "component_file");
  s.Evidence = std::make_shared<FileEvidence>(FileEvidence{"Parent", "C:\\x\\a.dll", "PE ProductVersion"});
  inv.Software.push_back(s);
  return inv;
}

TEST(InventoryJson, DocumentIsIndentedWithoutHtmlEscaping) {
  EXPECT_EQ(inventoryDocument(Sample()),
            "{\n"
            "  \"hostname\": \"pc-01\",\n"
            "  \"os\": \"windows\",\n"
            "  \"arch\": \"amd64\",\n"
            "  \"collected_at\": \"2026-12-16T21:00:00Z\",\n"
            "  \"agent_version\": \"0.5.9\",\n"
            "  \"software\": [\n"
            "    {\n"
            "      \"name\": \"A<B>&C\\u2028\",\n"
            "      \"version\": \"1.0\",\n"
            "      \"publisher\": \"Pub\uFFFD\",\n"
            "      \"source\": \"component_file\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(InventoryJson, UploadBodyIsCompactWithHtmlEscapingAndAllMembers) {
  Inventory inv = Sample();
  inv.DeviceID = "dev";
  inv.OSName = "Windows 11 Pro";
  inv.OSVersion = "10.0.22631.4317";
  inv.OSBuild = "22631";
  inv.Software[0].Name = "a<b";
  EXPECT_EQ(inventoryUploadBody(inv), R"({"device_id":"dev","hostname":"pc-01","os":"windows","arch":"amd64",)"
                                      R"("os_name":"Windows 11 Pro","os_version":"10.0.22631.4317","os_build":"22631",)"
                                      R"("collected_at":"2026-12-16T21:00:00Z","agent_version":"0.5.9","software":[)"
                                      R"({"name":"a\u003cb","version":"1.0","publisher":"Pub)"
                                      "\uFFFD"
                                      R"(","source":"component_file"}]})");
}

TEST(InventoryJson, EmptyListIsAnEmptyArrayAndEmptyMembersStay) {
  Inventory inv;
  inv.Software.push_back(Sw("x", "", "", ""));
  std::string doc = inventoryUploadBody(inv);
  EXPECT_EQ(doc, R"({"hostname":"","os":"","arch":"","collected_at":"","agent_version":"",)"
                 R"("software":[{"name":"x","version":"","publisher":"","source":""}]})");
  inv.Software.clear();
  EXPECT_NE(inventoryDocument(inv).find("\"software\": []\n}"), std::string::npos);
}

}  // namespace
}  // namespace qm::agent
