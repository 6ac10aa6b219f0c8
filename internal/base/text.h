// UTF-8 and Unicode text: decoding, white space, lower case, quoting.
//
// Every function here reads text as UTF-8 where each byte that does not
// belong to a valid sequence counts as one U+FFFD. Surrogate code points
// encoded in UTF-8, overlong forms and values above U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::text {

constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;  // kReplacement for an invalid byte
  size_t len;   // bytes consumed, at least 1
  bool valid;   // false when the byte at the start was invalid
};

// Decodes the code point starting at s[i] (i < s.size()).
Rune DecodeRune(std::string_view s, size_t i);

// Appends the UTF-8 form of cp (U+FFFD for a surrogate or a value above
// U+10FFFF).
void AppendRune(std::string& out, char32_t cp);

// True when every byte belongs to a valid UTF-8 sequence.
bool IsValidUTF8(std::string_view s);
// The text with each invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Unicode White_Space.
bool IsSpace(char32_t cp);
// Unicode simple lower-case mapping of one code point.
char32_t ToLowerRune(char32_t cp);
// Graphic characters and the ASCII space: what a quoted text shows as is.
bool IsPrint(char32_t cp);

// Removes White_Space from both ends; an invalid byte is not white space.
std::string_view TrimSpace(std::string_view s);
// Lower-cases character by character; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
void AppendLower(std::string& out, std::string_view s);

// At most n code points of s, never splitting a character (an invalid
// byte counts as one).
std::string_view TruncateCodePoints(std::string_view s, size_t n);

// The text in double quotes with backslash escapes: \" \\ \a \b \f \n \r
// \t \v, \xNN for other control bytes and invalid bytes, \uNNNN and
// \UNNNNNNNN for other non-printable characters.
std::string Quote(std::string_view s);

// UTF-16 code units of a UTF-8 text; invalid bytes become U+FFFD and
// characters above U+FFFF become surrogate pairs.
std::u16string ToUTF16(std::string_view s);
// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string FromUTF16(std::u16string_view s);

// The value of one hexadecimal digit, in either letter case, or -1.
int HexDigitValue(char c);

// Standard Base64 (RFC 4648) with padding and no line breaks.
std::string Base64(std::string_view bytes);

}  // namespace qm::text
