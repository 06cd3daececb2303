// Line commands of the simulator stand-in's control channel.
#pragma once

#include <string>
#include <string_view>

#include "world.h"

namespace qor::simstand {

// Runs one command line; the reply is one line without its line end: "ok", "error: ..." or, for "dump",
// the world as JSON.
//   teleport <lat> <lon> [<altitudeFt> [<headingDeg>]]   the user jumps (on the ground without an altitude)
//   path <speedKt> <lat> <lon> [<lat> <lon> ...]          the user rolls along the points
//   pause | resume | menu | fly                           simulation paused / flight left or started
//   load <flight file>                                    a new flight: Sim 0, FlightLoaded, Sim 1
//   fail <title>                                          creations of this title fail from now on
//   exception <code> [<sendId> [<index>]]                 an exception record to every client
//   dump [<file>]                                         the world as JSON, or written to the file
//   quit                                                  QUIT to every client, then the stand-in ends
std::string gf_controlCommand(World& world, std::string_view line);

}  // namespace qor::simstand
