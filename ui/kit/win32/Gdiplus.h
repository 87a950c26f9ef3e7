#pragma once

// GDI+ as the kit uses it: its headers need COM's and min and max, which
// WIN32_LEAN_AND_MEAN and NOMINMAX keep out of windows.h.
#include <windows.h>

#include <objidl.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>
