/*
 * Returns a factory that creates the form only when called.
 */
#include "SearchAndLoadForm.h"
#include "app/ToolTable.h"

TToolFactory SearchAndLoadTool() {
  return [] { return TBaseForm::Create<TSearchAndLoadForm>(); };
}
