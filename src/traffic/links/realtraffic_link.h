// The TCP link with RealTraffic: the program's server, the version exchange, position and time lines, loss.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// RealTraffic answered the version exchange as its professional edition.
extern std::atomic<bool> g_rtProfessional;
// A RealTraffic client is connected.
extern std::atomic<bool> g_rtConnected;

// The user aircraft as the position line reports it.
struct RtPosition {
  double pitchRad = 0.0;  // negative = nose up
  double bankRad = 0.0;
  double headingRad = 0.0;  // true
  double altitudeFt = 0.0;
  double groundSpeedKt = 0.0;
  double lat = 0.0;  // degrees
  double lon = 0.0;
};

// "Qs121=" and seven fields: pitch and bank x 100000 and altitude x 1000 as whole numbers, heading, latitude
// and longitude in radians with six decimals, ground speed x 1000 in its shortest round-trip form; CR LF.
std::string gf_positionLine(const RtPosition& position);

// The version answer as it arrives: each received segment is added, until the text is one JSON value or
// fills the 16 KB buffer (an overrun: the answer is dropped).
enum class AnswerStep { More, Complete, Overrun };
AnswerStep gf_addVersionSegment(std::string& answer, std::string_view segment);
// Reads the answer into g_rtProfessional and the edition text; an empty answer sets the status
// "No RealTraffic version received?".
void gf_processRTVersion(const std::string& answer);

// Opens the server on 127.0.0.1 at the port (PORT_NUMBER). Throws std::runtime_error on a port text that is
// no number from 1 to 65535 (before any socket) and on each failed set-up step. A stop or the window's close
// while the port is still in use ends the wait for it quietly, without a server.
void gf_listenForRealTraffic(const std::string& port);
// Waits for RealTraffic to connect, in slices of at most 100 ms, with Log.txt flushed first; false when already
// connected, when the server is closed, or once a stop is requested or the window closes. Queued connections
// whose peer has already closed are passed over.
bool waitForClient();
// One send of the line, waiting at most 2 s for a peer that does not read; a failure, or a line sent only in
// part, closes the client socket and clears g_rtConnected.
bool sendDataPacket(const std::string& line);
// The first connection of a run with the version exchange; only when RealTraffic runs on this computer.
void gf_waitForRealTraffic();
// "Qs123=" with the simulator time in milliseconds; only while connected and from 1 s on.
void gf_sendSimTime(std::int64_t seconds);
// The position line; a lost link removes the live traffic and resets the readers, and a later call waits for
// RealTraffic to connect again: the next one while the flight is not running, else once no creation of the live
// traffic is still in flight. A connection is taken back only when it answers the version query within the
// exchange's 2 s; one that does not is closed and the next one waited for. The edition stays the first
// exchange's.
void gf_sendUserPosition(const RtPosition& position);
// "exit" when connected and it can go at once, then both sockets closed and Winsock released once. Any
// thread: it wakes a worker blocked in the link.
void gf_closeRealTrafficLink();

// Removes the live traffic when the link is lost, and again before each wait for RealTraffic, handing every
// removal to the simulator at once; true while creations already handed over are still to complete. Installed
// by the traffic engine, none until then.
// Returns the previous one.
using LiveTrafficRemoval = bool (*)();
LiveTrafficRemoval gf_setLiveTrafficRemoval(LiveTrafficRemoval removal);

}  // namespace qor
