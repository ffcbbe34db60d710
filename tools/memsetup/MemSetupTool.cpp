// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemSetupForm.h"
#include "app/ToolTable.h"

TToolFactory MemSetupTool() {
  return [] { return TBaseForm::Create<TMemSetupForm>(); };
}
