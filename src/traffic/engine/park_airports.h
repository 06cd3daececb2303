// Which airport is the park airport, the park-airport list and the user's file my_park_airports.txt.
#pragma once

#include <list>
#include <optional>
#include <string>

#include "foundation/util.h"

namespace qor {

// One entry of the park-airport list.
struct ParkAirport {
  std::string reservedStand;  // the stand kept free for the user; empty = none
  double lat = 0.0;           // degrees, from the supported-airports list
  double lon = 0.0;
  double distanceNm = 0.0;  // from the user aircraft; 0 until computed
  IcaoCode icao;
};

// Front entry first: it counts for the airborne choice, the reserved stand and the file. Start-up worker only.
extern std::list<ParkAirport> g_parkAirports;
// A park airport was just chosen: its file is read at the next step.
extern bool g_parkAirportPending;
// The user position at the last full distance update.
extern LatLon g_distanceRefPos;

// Rebuilds the list from my_park_airports.txt and the my_thirdparty folder; false when an airport was
// unknown or the reading was aborted.
bool lf_readMyParkAirports();
// Writes the front entry into my_park_airports.txt (temporary file renamed over it). A file that exists
// but cannot be read is left alone.
void gf_writeMyParkAirports();
void gf_updateParkAirportDistances(const LatLon& user);
// Chooses a park airport when there is none.
void gf_parkAirportAtUser(const LatLon& user, bool announce);
// Leaves the park airport when it is out of sight or the front entry is in sight and at least as near.
void gf_parkAirportOutOfSight(const LatLon& user);
bool gf_setParkAirport(const IcaoCode& icao);
void gf_calcStaticParking(bool announce);
// The periodic driver, every 16 simulator seconds.
void gf_staticParkingStep(bool announce);
// Empty on success, else the error text.
std::string lf_readParkedFile();
void gf_leaveParkAirport();
// Always completes: the settings come back and the read mark is cleared whatever the save did.
void gf_resetParkAirport();
bool gf_checkParkAirports(bool checkStand, std::string& message);
void gf_destinationChanged(const IcaoCode& icao, const LatLon& position);

// Remembers the user's stand at this position as the front entry's reserved stand (SimClient posts the
// position; the worker carries it out).
void lf_storeUserStandAt(const LatLon& user);
// Carries out a position SimClient posted, if any; the engine tick calls it.
void gf_serveUserStandRequest();

// Installs the automatic radius' view of the user and the first park airport.
void gf_installParkAirportRadiusInputs();

}  // namespace qor
