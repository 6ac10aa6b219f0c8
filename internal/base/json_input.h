// The reader's input made fit for a strict JSON parser where the classic
// rules are more lenient: bytes that are not valid UTF-8 and escaped lone
// surrogates, and numbers too large for a double in members no field takes.
#pragma once

#include <string>
#include <string_view>

namespace qm::json {

// The input prepared for a strict parser: invalid UTF-8 bytes and escaped
// lone surrogates inside strings turned into U+FFFD. Returns data itself
// (in `storage` untouched) when nothing needs changing.
std::string_view Sanitize(std::string_view data, std::string& storage);

// The JSON parser refuses a number that overflows a double wherever it
// stands, while the classic rules pass over members that match no field
// without converting them. Each such number (outside strings) is replaced
// by "0e0" with spaces before it to the same length: skipped, it is as
// harmless as the original; taken by a field, it still fails as a number
// of the wrong type; and a token out of place still ends where it ended,
// so a fault is reported at the same byte. Only a run of number
// characters that is one number token by JSON's grammar is replaced:
// anything else is left for the parser to refuse. Returns the input
// itself when nothing needs replacing.
std::string_view NeutraliseHugeNumbers(std::string_view data, std::string& storage);

}  // namespace qm::json
