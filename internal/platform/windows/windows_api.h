// The Win32 headers the platform layer uses, in the one order they need:
// <windows.h> first, then the headers that build on it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <winhttp.h>
