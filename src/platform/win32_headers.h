// The Windows SDK headers the program is written against, in the order they need.
#pragma once

#ifndef _WIN32
#error "win32_headers.h is for Windows builds only"
#endif

// std::min and std::max stay usable; the lean set leaves out what is named below anyway.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

// The program calls the wide functions; the resource-name macros (IDC_ARROW …) must be wide too.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

// winsock2.h before windows.h, or windows.h brings in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <shlobj.h>
#include <psapi.h>
#include <mmsystem.h>
