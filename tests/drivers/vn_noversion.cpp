// SPDX-License-Identifier: GPL-3.0-or-later
// Every entry point and no version record.
#include "tests/drivers/StubEntries.h"
