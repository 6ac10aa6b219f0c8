// Small helpers shared by the Win32 sources of the platform layer.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qm::platform::win {

// UTF-8 to UTF-16 and back (lone surrogates and invalid bytes become
// U+FFFD).
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

// The system's message for an error code, without the trailing line end.
std::string SystemMessage(unsigned long code);

// "OP PATH: message" for a failed system call on a path.
Error PathError(const char* op, const std::string& path, unsigned long code);

}  // namespace qm::platform::win
