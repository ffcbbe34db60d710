// Every entry point and no version record.
#include "tests/drivers/StubEntries.h"
