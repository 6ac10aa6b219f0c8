// The text quoted from PowerShell's standard error when it comes as CLIXML.
#include "internal/powershell/clixml.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::agent {
namespace {

// As Windows PowerShell 5.1 writes it when started with -EncodedCommand and
// redirected streams: the module-loading progress record first, then the
// error lines with their line breaks escaped, a warning between them.
const std::string kObjsStart = "<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">";
const std::string kProgress =
    "<Obj S=\"progress\" RefId=\"0\"><TN RefId=\"0\"><T>System.Management.Automation.PSCustomObject</T>"
    "<T>System.Object</T></TN><MS><I64 N=\"SourceId\">1</I64><PR N=\"Record\"><AV>Preparing modules for first "
    "use.</AV><AI>0</AI><Nil /><PI>-1</PI><PC>-1</PC><T>Completed</T><SR>-1</SR><SD> </SD></PR></MS></Obj>";
const std::string kWindowsPowerShellStderr =
    "#< CLIXML\r\n" + kObjsStart + kProgress +
    "<S S=\"Error\">Get-ItemProperty : Requested registry access is not allowed._x000D__x000A_</S>"
    "<S S=\"warning\">Keys &lt;skipped&gt;</S>"
    "<S S=\"Error\">At line:9 char:3_x000D__x000A_</S>"
    "<S S=\"Error\">+   Get-ItemProperty -Path 'Registry::HKEY_USERS\\S-1-5-19\\*' -ErrorAction Stop_x000D__x000A_</S>"
    "<S S=\"Error\">    + CategoryInfo          : PermissionDenied: (HKEY_USERS\\S-1-5-19:String) [Get-ItemProperty], "
    "SecurityException_x000D__x000A_</S>"
    "<S S=\"Error\">    + FullyQualifiedErrorId : System.Security.SecurityException,"
    "Microsoft.PowerShell.Commands.GetItemPropertyCommand_x000D__x000A_</S>"
    "<S S=\"Error\"> _x000D__x000A_</S>"
    "<S S=\"verbose\">done</S><Obj S=\"information\" RefId=\"1\"><MS><S N=\"Message\">note</S></MS></Obj>"
    "</Objs>";

TEST(PowerShellStderrTextTest, DecodesTheErrorStrings) {
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"Windows PowerShell 5.1", kWindowsPowerShellStderr,
       "Get-ItemProperty : Requested registry access is not allowed.\r\n"
       "At line:9 char:3\r\n"
       "+   Get-ItemProperty -Path 'Registry::HKEY_USERS\\S-1-5-19\\*' -ErrorAction Stop\r\n"
       "    + CategoryInfo          : PermissionDenied: (HKEY_USERS\\S-1-5-19:String) [Get-ItemProperty], "
       "SecurityException\r\n"
       "    + FullyQualifiedErrorId : System.Security.SecurityException,"
       "Microsoft.PowerShell.Commands.GetItemPropertyCommand\r\n"
       " \r\n"},
      {"entities and escapes",
       "#< CLIXML\r\n" + kObjsStart +
           "<S S=\"Error\">&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos; &#65;&#x42;&#xe9; caf\xC3\xA9 _x005F_x000D_"
           " _xD83D__xDE00_ _xD800_ _x00G0_ _x0041 _X0041_</S></Objs>",
       "<a> & \"b\" 'c' AB\xC3\xA9 caf\xC3\xA9 _x000D_ \xF0\x9F\x98\x80 \xEF\xBF\xBD _x00G0_ _x0041 _X0041_"},
      {"several documents, line feed after the header",
       "#< CLIXML\n" + kObjsStart + kProgress + "</Objs>\r\n" + kObjsStart + "<S S='Error'>one_x000A_</S></Objs>" +
           kObjsStart + "<S S=\"Error\">two</S></Objs>\r\n",
       "one\ntwo"},
  };
  for (const Case& c : cases) EXPECT_EQ(powerShellStderrText(c.in), c.want) << c.name;
}

TEST(PowerShellStderrTextTest, OtherStreamsAsTheyCame) {
  const std::string objs = kObjsStart + "<S S=\"Error\">x</S></Objs>";
  const std::string cases[] = {
      "", "Access denied.\r\nAt line:1\r\n",
      " #< CLIXML\r\n" + objs,                                            // not at the start
      "#< CLIXML" + objs,                                                 // no line break after the header
      "#< CLIXML\r\n",                                                    // no document
      "#< CLIXML\r\nraw text\r\n" + objs,                                 // text outside the documents
      "#< CLIXML\r\n" + objs.substr(0, 60),                               // cut short
      "#< CLIXML\r\n" + kObjsStart + "<S S=\"Error\">x</s></Objs>",       // end tag of another element
      "#< CLIXML\r\n" + kObjsStart + "<S S=\"Error\">&nbsp;</S></Objs>",  // unknown entity
      "#< CLIXML\r\n" + kObjsStart + "<S S=\"Error\">a & b</S></Objs>",   // bare ampersand
      "#< CLIXML\r\n" + kObjsStart + "<S S=\"Error\">&#0;</S></Objs>",    // no XML character
      "#< CLIXML\r\n" + kObjsStart + "<S S=Error>x</S></Objs>",           // unquoted attribute
      "#< CLIXML\r\n<Obj S=\"Error\">x</Obj>",                            // not an Objs document
      "#< CLIXML\r\n" + kObjsStart + "<!-- note --></Objs>",              // a comment
      "#< CLIXML\r\n" + kObjsStart + std::string(100, '<') + "</Objs>",
      // Well-formed, but no error text to show in its place.
      "#< CLIXML\r\n" + kObjsStart + kProgress + "</Objs>",                                    // progress only
      "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" />",                                             // an empty document
      "#< CLIXML\r\n" + kObjsStart + kProgress + "<S S=\"Error\"> _x000D__x000A_</S></Objs>",  // blank
  };
  for (const std::string& in : cases) EXPECT_EQ(powerShellStderrText(in), in) << in;

  // Nesting far deeper than PowerShell writes is refused, not followed.
  std::string deep = "#< CLIXML\r\n" + kObjsStart;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(powerShellStderrText(deep), deep);
}

}  // namespace
}  // namespace qm::agent
