// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/BaseForm.h"
#include "app/ToolTable.h"
#include "tools/seqaddr/SeqAddrForm.h"

TToolFactory SeqAddrTool() {
  return [] { return TBaseForm::Create<TSeqAddrForm>(); };
}
