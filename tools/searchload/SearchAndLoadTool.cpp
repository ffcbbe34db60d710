// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchAndLoadForm.h"
#include "app/ToolTable.h"

// Returns a factory: the window is created when that runs, not here.
TToolFactory SearchAndLoadTool() {
  return [] { return TBaseForm::Create<TSearchAndLoadForm>(); };
}
