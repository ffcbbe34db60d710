#include "cli/CliBus.h"

namespace vornctl {

// None yet in this version.
QList<TCommand> ModuleCommands() {
  return {};
}

}  // namespace vornctl
