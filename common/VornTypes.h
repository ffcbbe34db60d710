// SPDX-License-Identifier: GPL-3.0-or-later
// Enumerations shared by every layer (header only, no dependencies).
#pragma once

// Result of every bus operation; the numbers are the driver's result codes.
enum TVornStatus {
  tOK = 0,
  tSILENT = 1,
  tBUSFAIL = 2,
  tBADBUSHANDLE = 3,
  tNOTSUPPORTED = 4,
  tSHORTED = 5,
  tERROR = 6,
  tDBL_ADDR = 7,
  tNOT_DEFINED = 8
};

enum TMemoryType { mtRAM, mtEEPROM };

enum TComMode { Serial = 0, Net = 1 };

enum tCheck { No = 0, Yes = 1 };

// Number bases of the parameter views.
enum TBase { HEX, ALPHA, BIN, UNSIGNED_DEC, SIGNED_DEC, DWORD };
