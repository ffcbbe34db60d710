/*
 * Supplies the factory that builds a TSpyForm whenever it is called.
 */
#include "SpyForm.h"
#include "app/ToolTable.h"

TToolFactory SpyTool() {
  return [] { return TBaseForm::Create<TSpyForm>(); };
}
