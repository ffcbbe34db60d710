// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ToolTable.h"
#include "tools/sendchar/SendCharForm.h"

TToolFactory SendCharTool() {
  return [] { return TBaseForm::Create<TSendCharForm>(); };
}
