// GDI drawing calls under their Win32 names, painting into cairo images.
#pragma once

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
#include "platform/win_types.h"

struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// Pen styles
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Background modes
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Stock objects
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int OEM_FIXED_FONT = 10;
inline constexpr int ANSI_FIXED_FONT = 11;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEVICE_DEFAULT_FONT = 14;
inline constexpr int SYSTEM_FIXED_FONT = 16;
inline constexpr int DEFAULT_GUI_FONT = 17;  // every font is the one pinned font
inline constexpr int DC_BRUSH = 18;
inline constexpr int DC_PEN = 19;

// Raster operations
inline constexpr DWORD SRCCOPY = 0x00CC0020u;

// Brush styles
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  std::uintptr_t lbHatch;
};

HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ GetStockObject(int which);
// Returns the object previously selected of the same type, or null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Stock objects and objects still selected into a DC are not deleted.
BOOL DeleteObject(HGDIOBJ object);
// Brushes only: fills a LOGBRUSH and returns its size; 0 for other objects or a smaller buffer.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);

HDC CreateCompatibleDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
BOOL DeleteDC(HDC dc);
// Returns the saved level (1, 2 ...) or 0; RestoreDC takes a level or a negative offset (-1 = last).
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int savedDc);

// Right and bottom edges are exclusive.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Outline with the current pen, inside with the current brush; right and bottom exclusive.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// The last point of the line is not drawn.
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);

int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
// Text anchored at its top-left corner, in the current text colour.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

#endif  // _WIN32

namespace platform {

// The font of the window's controls and of its painted texts: the system's message font, else the stock GUI
// font. The caller deletes it with DeleteObject once the window and its controls are gone.
HFONT createMessageFont();

}  // namespace platform
