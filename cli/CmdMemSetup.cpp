#include "cli/CliBus.h"

namespace vornctl {

// None yet in this version.
QList<TCommand> MemSetupCommands() {
  return {};
}

}  // namespace vornctl
