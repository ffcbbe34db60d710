// SPDX-License-Identifier: GPL-3.0-or-later
// Every entry point, but one build older than the oldest accepted (3.0.111.9).
#include "tests/drivers/StubEntries.h"

extern "C" const VnVersionRecord VnWin32Version = {0x00030000u, 0x006F0009u};
