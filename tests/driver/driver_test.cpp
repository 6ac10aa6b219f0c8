#include "cmd/agent/driver.h"

#include <gtest/gtest.h>

namespace qm::driver {
namespace {

const char kUsage[] =
    "Usage of agent.exe:\n"
    "  -collector string\n"
    "    \tcoletor: auto, osquery ou registry (default \"auto\")\n"
    "  -component-report\n"
    "    \trelatorio local dos componentes descobertos; nao envia dados\n"
    "  -config string\n"
    "    \tcaminho do arquivo de configuração JSON (default "
    "\"C:\\\\ProgramData\\\\Quenmora\\\\Agent\\\\config.json\")\n"
    "  -heartbeat\n"
    "    \tinforma dispositivo online sem coletar inventário\n"
    "  -scan\n"
    "    \tcoleta o inventário e imprime JSON localmente (não envia dados)\n"
    "  -sync\n"
    "    \tcoleta e transmite inventário para a API\n"
    "  -version\n"
    "    \texibe a versão\n";

agent::Software Sw(std::string name, std::string source) {
  agent::Software s;
  s.Name = std::move(name);
  s.Version = "1";
  s.Source = std::move(source);
  return s;
}

struct Outcome {
  int status = -1;
  std::string out, err;
  std::vector<std::string> calls;
};

Outcome Execute(std::vector<std::string> args, size_t entries = 2, Error syncErr = Error()) {
  Outcome run;
  Operations ops;
  ops.defaultConfigPath = "C:\\ProgramData\\Quenmora\\Agent\\config.json";
  ops.collect = [&run, entries](const std::string& c, bool forUpload) -> Result<agent::Inventory> {
    run.calls.push_back("collect:" + c + (forUpload ? ":upload" : ""));
    if (c == "fail") return Error::New("coletor inválido \"fail\": use auto, osquery ou registry");
    agent::Inventory inv;
    inv.Hostname = "pc-01";
    inv.OS = "windows";
    inv.Arch = "amd64";
    inv.CollectedAt = "2026-12-16T21:00:00Z";
    inv.Software.push_back(Sw("reg<app>", "registry"));
    for (size_t i = 1; i < entries; ++i) inv.Software.push_back(Sw("ncat", "component_file"));
    return inv;
  };
  ops.sync = [&run, syncErr](const std::string& p, agent::Inventory inv) {
    run.calls.push_back("sync:" + p + ":" + inv.AgentVersion);
    return syncErr;
  };
  ops.heartbeat = [&run](const std::string& p) {
    run.calls.push_back("heartbeat:" + p);
    return Error();
  };
  Streams io{[&run](std::string_view s) {
               run.out += s;
               return Error();
             },
             [&run](std::string_view s) {
               run.err += s;
               return Error();
             }};
  args.insert(args.begin(), "agent.exe");
  run.status = runAgent(args, ops, io);
  return run;
}

const char kDefaultConfig[] = "C:\\ProgramData\\Quenmora\\Agent\\config.json";

TEST(Driver, OperationChoice) {
  const std::string version = "Quenmora Agent 0.5.9 (windows/amd64)\n";
  const std::string exactlyOne = "Quenmora Agent: escolha exatamente uma operação: -scan ou -sync\n";
  const std::string onlyOne = "Quenmora Agent: escolha somente uma operação\n";
  const std::string componentLocal =
      "Quenmora Agent: -component-report e somente local e nao pode ser usado com -sync ou -heartbeat\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::vector<std::string> calls;
  } cases[] = {
      {{}, 1, "", exactlyOne, {}},
      {{"-scan", "-sync"}, 1, "", exactlyOne, {}},
      {{"-version", "-scan", "-sync"}, 0, version, "", {}},
      {{"--version"}, 0, version, "", {}},
      {{"-version", "-component-report", "-heartbeat"}, 1, "", componentLocal, {}},
      {{"-component-report", "-sync"}, 1, "", componentLocal, {}},
      {{"-heartbeat", "-version"}, 0, version, "", {}},
      {{"-heartbeat", "-scan"}, 1, "", onlyOne, {}},
      {{"-heartbeat", "-sync"}, 1, "", onlyOne, {}},
      {{"-heartbeat", "-collector=anything"}, 0, "", "", {std::string("heartbeat:") + kDefaultConfig}},
      {{"-heartbeat", "-config", "D:\\c.json"}, 0, "", "", {"heartbeat:D:\\c.json"}},
      {{"report", "-scan"}, 1, "", exactlyOne, {}},
      {{"-collector", "-scan"}, 1, "", exactlyOne, {}},
      {{"--", "-scan"}, 1, "", exactlyOne, {}},
      {{"-", "-scan"}, 1, "", exactlyOne, {}},
      {{"-scan=false", "-sync=0"}, 1, "", exactlyOne, {}},
      {{"-scan", "-collector=fail"},
       1,
       "",
       "Quenmora Agent: coletor inválido \"fail\": use auto, osquery ou registry\n",
       {"collect:fail"}},
      {{"-collector=registry", "-collector", " Registry ", "-sync"},
       0,
       "Inventário enviado: 2 softwares, computador pc-01\n",
       "",
       {"collect: Registry :upload", std::string("sync:") + kDefaultConfig + ":0.5.9"}},
      {{"-component-report=false", "-sync", "-config=x.json"},
       0,
       "Inventário enviado: 2 softwares, computador pc-01\n",
       "",
       {"collect:auto:upload", "sync:x.json:0.5.9"}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    Outcome r = Execute(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.calls, c.calls) << label;
  }
}

TEST(Driver, ParserMessagesAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // before the usage listing; empty for help
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-scan", "-h", "-bogus"}, 0, ""},
      {{"-h=1"}, 0, ""},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, 2, "flag provided but not defined: -bogus"},
      {{"-collector"}, 2, "flag needs an argument: -collector"},
      {{"-scan=yes"}, 2, "invalid boolean value \"yes\" for -scan: parse error"},
      {{"-scan="}, 2, "invalid boolean value \"\" for -scan: parse error"},
      {{"---scan"}, 2, "bad flag syntax: ---scan"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"--=x"}, 2, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Outcome r = Execute(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.firstLine.empty() ? std::string(kUsage) : c.firstLine + "\n" + kUsage) << c.args[0];
    EXPECT_TRUE(r.calls.empty()) << c.args[0];
  }
}

TEST(Driver, SwitchValues) {
  for (const char* on : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_EQ(Execute({std::string("-version=") + on}).status, 0) << on;
  }
  for (const char* off : {"0", "f", "F", "false", "FALSE", "False"}) {
    Outcome r = Execute({std::string("-version=") + off});
    EXPECT_EQ(r.status, 1) << off;  // no operation
  }
  // A value in a separate argument is not the switch's: reading stops there.
  Outcome r = Execute({"-version", "false", "-scan"});
  EXPECT_EQ(r.status, 0);
}

TEST(Driver, ScanPrintsTheDocumentWithTheAgentVersion) {
  Outcome r = Execute({"-scan"}, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.calls, std::vector<std::string>{"collect:auto"});  // not for an upload
  EXPECT_EQ(r.out,
            "{\n"
            "  \"hostname\": \"pc-01\",\n"
            "  \"os\": \"windows\",\n"
            "  \"arch\": \"amd64\",\n"
            "  \"collected_at\": \"2026-12-16T21:00:00Z\",\n"
            "  \"agent_version\": \"0.5.9\",\n"
            "  \"software\": [\n"
            "    {\n"
            "      \"name\": \"reg<app>\",\n"
            "      \"version\": \"1\",\n"
            "      \"publisher\": \"\",\n"
            "      \"source\": \"registry\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(Driver, ComponentReportListsOnlyComponentEntries) {
  for (auto args :
       {std::vector<std::string>{"-component-report"}, std::vector<std::string>{"-component-report", "-scan"}}) {
    Outcome r = Execute(args, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[\n"
              "  {\n"
              "    \"name\": \"ncat\",\n"
              "    \"version\": \"1\",\n"
              "    \"publisher\": \"\",\n"
              "    \"evidence\": null\n"
              "  }\n"
              "]\n");
    // A local report: never the collection an upload needs.
    EXPECT_EQ(r.calls, std::vector<std::string>{"collect:auto"});
  }
  EXPECT_EQ(Execute({"-component-report"}, 1).out, "[]\n");

  agent::Inventory inv;
  agent::Software s = Sw("a<b>&c", "component_file");
  s.Evidence =
      std::make_shared<agent::FileEvidence>(agent::FileEvidence{"Nmap", "C:\\N\\ncat.exe", "PE ProductVersion"});
  inv.Software = {s, Sw("x", "Component_file")};
  EXPECT_EQ(componentReport(inv),
            "[\n"
            "  {\n"
            "    \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "    \"version\": \"1\",\n"
            "    \"publisher\": \"\",\n"
            "    \"evidence\": {\n"
            "      \"parent_software\": \"Nmap\",\n"
            "      \"file\": \"C:\\\\N\\\\ncat.exe\",\n"
            "      \"version_source\": \"PE ProductVersion\"\n"
            "    }\n"
            "  }\n"
            "]\n");
}

TEST(Driver, SummaryCountsTheCollectedEntriesAndErrorsPassUnchanged) {
  Outcome ok = Execute({"-sync"}, 6000);
  EXPECT_EQ(ok.out, "Inventário enviado: 6000 softwares, computador pc-01\n");
  Outcome bad = Execute({"-sync"}, 2, Error::New("linha 1\nlinha 2"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Quenmora Agent: linha 1\nlinha 2\n");
}

TEST(Driver, FailedWriteOfTheDocumentIsAnError) {
  Operations ops = defaultOperations();
  ops.collect = [](const std::string&, bool) -> Result<agent::Inventory> {
    agent::Inventory inv;
    inv.Software.push_back(Sw("a", "registry"));
    return inv;
  };
  std::string err;
  Streams io{[](std::string_view) { return Error::New("write stdout: broken pipe"); },
             [&err](std::string_view s) {
               err += s;
               return Error();
             }};
  EXPECT_EQ(runAgent({"agent", "-scan"}, ops, io), 1);
  EXPECT_EQ(err, "Quenmora Agent: write stdout: broken pipe\n");
  // The version line's write failure does not change the status.
  EXPECT_EQ(runAgent({"agent", "-version"}, ops, io), 0);
}

}  // namespace
}  // namespace qm::driver
