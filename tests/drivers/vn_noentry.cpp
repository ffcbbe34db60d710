// SPDX-License-Identifier: GPL-3.0-or-later
// A recent library that lacks one entry point.
#define VN_STUB_OMIT_VornExists
#include "tests/drivers/StubEntries.h"

extern "C" const VnVersionRecord VnWin32Version = {0x00030001u, 0x00000000u};
