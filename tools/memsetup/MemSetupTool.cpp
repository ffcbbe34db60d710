/*
 * Hands out the factory function that makes the memory setup window through TBaseForm::Create.
 */
#include "MemSetupForm.h"
#include "app/ToolTable.h"

TToolFactory MemSetupTool() {
  return [] { return TBaseForm::Create<TMemSetupForm>(); };
}
