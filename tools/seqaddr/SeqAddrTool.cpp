#include "app/ToolTable.h"

// The window is not built yet: the main window shows it as not available.
TToolFactory SeqAddrTool() {
  return {};
}
