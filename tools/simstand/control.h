// Line commands of the simulator stand-in's control channel.
#pragma once

#include <string>
#include <string_view>

#include "world.h"

namespace qor::simstand {

// Runs one command line; the reply is one line without its line end: "ok", "error: ..." or, for "dump",
// "trails" and "events", JSON. The commands are those gf_controlUsage lists.
std::string gf_controlCommand(World& world, std::string_view line);
// One line per command: its usage and what it does.
std::string gf_controlUsage();

}  // namespace qor::simstand
