// Windows PowerShell's error stream in its serialized form. Started with
// -EncodedCommand and redirected streams, Windows PowerShell 5.1 writes
// its standard error as CLIXML: a "#< CLIXML" line, then <Objs> documents
// holding progress, warning, verbose and information records and the
// error lines as <S S="Error"> strings, in which line breaks and other
// characters are escaped as _xHHHH_. Quoted as it came, such a stream
// shows XML instead of the error.
#pragma once

#include <string>
#include <string_view>

namespace qm::agent {

// The text to quote from a captured PowerShell standard error. A stream
// that begins with "#< CLIXML" and is well-formed gives its S="Error"
// strings joined in order, with XML entities and _xHHHH_ escapes decoded
// and every other record left out. Any other stream, including a CLIXML
// stream that is cut short or malformed, or one whose error strings are
// absent or blank, is returned as it came.
std::string powerShellStderrText(std::string_view stderrBytes);

}  // namespace qm::agent
