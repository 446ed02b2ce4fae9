// The ODBC API headers, for the catalogue. Windows' sql.h uses the Windows
// base types without declaring them, so they come first there.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>

#ifdef _WIN32
// <windows.h> maps GetProfileString and GetProfileInt to its own win.ini
// functions by macro. The settings reach every file that includes this
// header, and a call there to platform::GetProfileString (platform/ini.h)
// would then name a function that does not exist.
#undef GetProfileString
#undef GetProfileInt
#endif
