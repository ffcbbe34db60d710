// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpyForm.h"
#include "app/ToolTable.h"

// Returns a factory that creates the spy window when it is called.
TToolFactory SpyTool() {
  return [] { return TBaseForm::Create<TSpyForm>(); };
}
