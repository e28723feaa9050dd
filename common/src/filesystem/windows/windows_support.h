// The one way into <windows.h> for the whole code base (internal: never
// include it from a public header). Keeps the macros that would otherwise
// collide with our names (min/max, ERROR from wingdi.h) out.
#pragma once

#ifndef _WIN32
#error "windows_support.h is for Windows builds only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif

#include <windows.h>

#ifdef ERROR
#undef ERROR
#endif
