#include "graph/graph_command.h"

namespace skorvan {

void GraphCommand(Console&, const std::string&, bool, int) {}

}  // namespace skorvan
