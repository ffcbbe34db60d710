// SPDX-License-Identifier: GPL-3.0-or-later
// Every entry point at exactly the oldest version accepted (3.0.112.0).
#include "tests/drivers/StubEntries.h"

extern "C" const VnVersionRecord VnWin32Version = {0x00030000u, 0x00700000u};
