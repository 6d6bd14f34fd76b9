// The one header the component, the client library, the host and the tests include for the
// Windows API. On Windows it is the SDK; elsewhere our own platform layer, served by the
// current machine (machine.h).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <ocidl.h>
#include <shlobj.h>
#include <winver.h>
#include <cguid.h>
#else
#include "linux/types.h"
#include "linux/com.h"
#include "linux/api.h"
#endif

#include "text.h"
