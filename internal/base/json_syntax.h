// JSON's token grammar, for the reader's own passes over a document: which
// texts are number tokens, and what kind of token a syntax fault lies in.
// Nothing here quotes the document: its tokens may be credentials.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::json {

// The number token at the start of a text, read the way a strict lexer
// reads it: "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?.
struct NumberScan {
  bool valid;  // the grammar holds up to `end`
  // valid: the end of the longest token the grammar allows; otherwise the
  // index of the first byte it refuses (the text's size when it ran out).
  size_t end;
};
NumberScan ScanNumber(std::string_view s);

// True when the whole text is one number token.
bool IsNumberToken(std::string_view s);

// What a strict parser's syntax fault is, from the document it read and
// the count of bytes it had read when it stopped (the fault's byte
// position): the end of the input, a token that breaks the grammar
// ("invalid number literal"), or a whole token where it does not belong
// ("unexpected string literal", "unexpected ','"). Built from the token's
// kind only, never from its text.
std::string FaultKind(std::string_view doc, size_t bytesRead);

}  // namespace qm::json
