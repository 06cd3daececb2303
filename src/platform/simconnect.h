// The simulator's client library under its own names: the calls, enums and receive records byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/simconnect_wire.h"
#include "platform/win_types.h"

#ifndef CALLBACK
#define CALLBACK
#endif

using SIMCONNECT_OBJECT_ID = DWORD;
using SIMCONNECT_CLIENT_EVENT_ID = DWORD;
using SIMCONNECT_NOTIFICATION_GROUP_ID = DWORD;
using SIMCONNECT_DATA_DEFINITION_ID = DWORD;
using SIMCONNECT_DATA_REQUEST_ID = DWORD;
using SIMCONNECT_DATA_REQUEST_FLAG = DWORD;
using SIMCONNECT_DATA_SET_FLAG = DWORD;
using SIMCONNECT_EVENT_FLAG = DWORD;

inline constexpr DWORD SIMCONNECT_UNUSED = 0xFFFFFFFFu;
inline constexpr SIMCONNECT_OBJECT_ID SIMCONNECT_OBJECT_ID_USER = 0;
inline constexpr DWORD SIMCONNECT_GROUP_PRIORITY_HIGHEST = 1;
inline constexpr DWORD SIMCONNECT_GROUP_PRIORITY_STANDARD = 1900000000;
inline constexpr DWORD SIMCONNECT_GROUP_PRIORITY_LOWEST = 4000000000u;
inline constexpr SIMCONNECT_DATA_REQUEST_FLAG SIMCONNECT_DATA_REQUEST_FLAG_DEFAULT = 0;
inline constexpr SIMCONNECT_DATA_SET_FLAG SIMCONNECT_DATA_SET_FLAG_DEFAULT = 0;
inline constexpr SIMCONNECT_EVENT_FLAG SIMCONNECT_EVENT_FLAG_DEFAULT = 0;

// In the documented order, which alone gives the values: a missing or extra entry shifts every later one.
enum SIMCONNECT_RECV_ID : DWORD {
  SIMCONNECT_RECV_ID_NULL,
  SIMCONNECT_RECV_ID_EXCEPTION,
  SIMCONNECT_RECV_ID_OPEN,
  SIMCONNECT_RECV_ID_QUIT,
  SIMCONNECT_RECV_ID_EVENT,
  SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE,
  SIMCONNECT_RECV_ID_EVENT_FILENAME,
  SIMCONNECT_RECV_ID_EVENT_FRAME,
  SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
  SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE,
  SIMCONNECT_RECV_ID_WEATHER_OBSERVATION,
  SIMCONNECT_RECV_ID_CLOUD_STATE,
  SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID,
  SIMCONNECT_RECV_ID_RESERVED_KEY,
  SIMCONNECT_RECV_ID_CUSTOM_ACTION,
  SIMCONNECT_RECV_ID_SYSTEM_STATE,
  SIMCONNECT_RECV_ID_CLIENT_DATA,
  SIMCONNECT_RECV_ID_EVENT_WEATHER_MODE,
  SIMCONNECT_RECV_ID_AIRPORT_LIST,
  SIMCONNECT_RECV_ID_VOR_LIST,
  SIMCONNECT_RECV_ID_NDB_LIST,
  SIMCONNECT_RECV_ID_WAYPOINT_LIST,
  SIMCONNECT_RECV_ID_EVENT_MULTIPLAYER_SERVER_STARTED,
  SIMCONNECT_RECV_ID_EVENT_MULTIPLAYER_CLIENT_STARTED,
  SIMCONNECT_RECV_ID_EVENT_MULTIPLAYER_SESSION_ENDED,
  SIMCONNECT_RECV_ID_EVENT_RACE_END,
  SIMCONNECT_RECV_ID_EVENT_RACE_LAP,
  SIMCONNECT_RECV_ID_PICK,
  SIMCONNECT_RECV_ID_EVENT_EX1,
};

enum SIMCONNECT_DATATYPE : DWORD {
  SIMCONNECT_DATATYPE_INVALID = 0,
  SIMCONNECT_DATATYPE_INT32 = 1,
  SIMCONNECT_DATATYPE_INT64 = 2,
  SIMCONNECT_DATATYPE_FLOAT32 = 3,
  SIMCONNECT_DATATYPE_FLOAT64 = 4,
  SIMCONNECT_DATATYPE_STRING8 = 5,
  SIMCONNECT_DATATYPE_STRING32 = 6,
  SIMCONNECT_DATATYPE_STRING64 = 7,
  SIMCONNECT_DATATYPE_STRING128 = 8,
  SIMCONNECT_DATATYPE_STRING256 = 9,
  SIMCONNECT_DATATYPE_STRING260 = 10,
  SIMCONNECT_DATATYPE_STRINGV = 11,
};

enum SIMCONNECT_EXCEPTION : DWORD {
  SIMCONNECT_EXCEPTION_NONE = 0,
  SIMCONNECT_EXCEPTION_ERROR = 1,
  SIMCONNECT_EXCEPTION_SIZE_MISMATCH = 2,
  SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID = 3,
  SIMCONNECT_EXCEPTION_UNOPENED = 4,
  SIMCONNECT_EXCEPTION_VERSION_MISMATCH = 5,
  SIMCONNECT_EXCEPTION_TOO_MANY_GROUPS = 6,
  SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED = 7,
  SIMCONNECT_EXCEPTION_TOO_MANY_EVENT_NAMES = 8,
  SIMCONNECT_EXCEPTION_EVENT_ID_DUPLICATE = 9,
  SIMCONNECT_EXCEPTION_TOO_MANY_MAPS = 10,
  SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS = 11,
  SIMCONNECT_EXCEPTION_TOO_MANY_REQUESTS = 12,
  SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE = 18,
  SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE = 19,
  SIMCONNECT_EXCEPTION_DATA_ERROR = 20,
  SIMCONNECT_EXCEPTION_INVALID_ARRAY = 21,
  SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED = 22,
  SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED = 23,
  SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE = 24,
  SIMCONNECT_EXCEPTION_ILLEGAL_OPERATION = 25,
  SIMCONNECT_EXCEPTION_ALREADY_SUBSCRIBED = 26,
  SIMCONNECT_EXCEPTION_INVALID_ENUM = 27,
  SIMCONNECT_EXCEPTION_OUT_OF_BOUNDS = 31,
};

enum SIMCONNECT_PERIOD : DWORD {
  SIMCONNECT_PERIOD_NEVER = 0,
  SIMCONNECT_PERIOD_ONCE = 1,
  SIMCONNECT_PERIOD_VISUAL_FRAME = 2,
  SIMCONNECT_PERIOD_SIM_FRAME = 3,
  SIMCONNECT_PERIOD_SECOND = 4,
};

enum SIMCONNECT_SIMOBJECT_TYPE : DWORD {
  SIMCONNECT_SIMOBJECT_TYPE_USER = 0,
  SIMCONNECT_SIMOBJECT_TYPE_ALL = 1,
  SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT = 2,
  SIMCONNECT_SIMOBJECT_TYPE_HELICOPTER = 3,
  SIMCONNECT_SIMOBJECT_TYPE_BOAT = 4,
  SIMCONNECT_SIMOBJECT_TYPE_GROUND = 5,
};

// The records are packed: every field sits where the wire puts it, whatever the compiler would prefer.
#pragma pack(push, 1)

struct SIMCONNECT_RECV {
  DWORD dwSize;     // bytes of the whole record
  DWORD dwVersion;
  DWORD dwID;       // SIMCONNECT_RECV_ID
};

struct SIMCONNECT_RECV_EXCEPTION : SIMCONNECT_RECV {
  DWORD dwException;  // SIMCONNECT_EXCEPTION
  DWORD dwSendID;     // packet id of the call that failed (SimConnect_GetLastSentPacketID)
  DWORD dwIndex;      // 1-based argument of that call at fault
};

struct SIMCONNECT_RECV_OPEN : SIMCONNECT_RECV {
  char szApplicationName[256];
  DWORD dwApplicationVersionMajor;
  DWORD dwApplicationVersionMinor;
  DWORD dwApplicationBuildMajor;
  DWORD dwApplicationBuildMinor;
  DWORD dwSimConnectVersionMajor;
  DWORD dwSimConnectVersionMinor;
  DWORD dwSimConnectBuildMajor;
  DWORD dwSimConnectBuildMinor;
  DWORD dwReserved1;
  DWORD dwReserved2;
};

struct SIMCONNECT_RECV_QUIT : SIMCONNECT_RECV {};

struct SIMCONNECT_RECV_EVENT : SIMCONNECT_RECV {
  DWORD uGroupID;  // SIMCONNECT_UNUSED for system events
  DWORD uEventID;
  DWORD dwData;
};

struct SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE : SIMCONNECT_RECV_EVENT {
  SIMCONNECT_SIMOBJECT_TYPE eObjType;  // dwData holds the object id
};

struct SIMCONNECT_RECV_EVENT_FILENAME : SIMCONNECT_RECV_EVENT {
  char szFileName[260];
  DWORD dwFlags;
};

struct SIMCONNECT_RECV_EVENT_FRAME : SIMCONNECT_RECV_EVENT {
  float fFrameRate;
  float fSimSpeed;
};

struct SIMCONNECT_RECV_ASSIGNED_OBJECT_ID : SIMCONNECT_RECV {
  DWORD dwRequestID;
  DWORD dwObjectID;
};

struct SIMCONNECT_RECV_SIMOBJECT_DATA : SIMCONNECT_RECV {
  DWORD dwRequestID;
  DWORD dwObjectID;
  DWORD dwDefineID;
  DWORD dwFlags;
  DWORD dwentrynumber;  // 1-based within one by-type answer
  DWORD dwoutof;        // records in that answer
  DWORD dwDefineCount;  // variables in the definition
  DWORD dwData;         // first bytes of the data block, which runs to dwSize
};

struct SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE : SIMCONNECT_RECV_SIMOBJECT_DATA {};

struct SIMCONNECT_DATA_INITPOSITION {
  double Latitude;   // degrees
  double Longitude;  // degrees
  double Altitude;   // feet
  double Pitch;      // degrees
  double Bank;       // degrees
  double Heading;    // degrees
  DWORD OnGround;    // 1 = on the ground
  DWORD Airspeed;    // knots
};

#pragma pack(pop)

// The values the documented order gives to the receive ids the program names.
static_assert(SIMCONNECT_RECV_ID_NULL == 0 && SIMCONNECT_RECV_ID_EXCEPTION == 1 && SIMCONNECT_RECV_ID_OPEN == 2 &&
              SIMCONNECT_RECV_ID_QUIT == 3 && SIMCONNECT_RECV_ID_EVENT == 4 &&
              SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE == 5 && SIMCONNECT_RECV_ID_EVENT_FILENAME == 6 &&
              SIMCONNECT_RECV_ID_EVENT_FRAME == 7 && SIMCONNECT_RECV_ID_SIMOBJECT_DATA == 8 &&
              SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE == 9 && SIMCONNECT_RECV_ID_WEATHER_OBSERVATION == 10 &&
              SIMCONNECT_RECV_ID_CLOUD_STATE == 11 && SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID == 12 &&
              SIMCONNECT_RECV_ID_RESERVED_KEY == 13 && SIMCONNECT_RECV_ID_CUSTOM_ACTION == 14 &&
              SIMCONNECT_RECV_ID_SYSTEM_STATE == 15 && SIMCONNECT_RECV_ID_CLIENT_DATA == 16 &&
              SIMCONNECT_RECV_ID_EVENT_EX1 == 28);

// Offsets inside the derived records are what the dispatch code reads; offsetof on them is well defined
// with g++ even though the records are not standard-layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(SIMCONNECT_RECV) == 12);
static_assert(offsetof(SIMCONNECT_RECV, dwSize) == 0 && offsetof(SIMCONNECT_RECV, dwVersion) == 4 &&
              offsetof(SIMCONNECT_RECV, dwID) == 8);
static_assert(sizeof(SIMCONNECT_RECV_EXCEPTION) == 24);
static_assert(offsetof(SIMCONNECT_RECV_EXCEPTION, dwException) == 12 &&
              offsetof(SIMCONNECT_RECV_EXCEPTION, dwSendID) == 16 &&
              offsetof(SIMCONNECT_RECV_EXCEPTION, dwIndex) == 20);
static_assert(sizeof(SIMCONNECT_RECV_OPEN) == 308);
static_assert(offsetof(SIMCONNECT_RECV_OPEN, szApplicationName) == 12 &&
              offsetof(SIMCONNECT_RECV_OPEN, dwApplicationVersionMajor) == 268 &&
              offsetof(SIMCONNECT_RECV_OPEN, dwApplicationVersionMinor) == 272 &&
              offsetof(SIMCONNECT_RECV_OPEN, dwApplicationBuildMajor) == 276 &&
              offsetof(SIMCONNECT_RECV_OPEN, dwApplicationBuildMinor) == 280 &&
              offsetof(SIMCONNECT_RECV_OPEN, dwSimConnectVersionMajor) == 284 &&
              offsetof(SIMCONNECT_RECV_OPEN, dwReserved2) == 304);
static_assert(sizeof(SIMCONNECT_RECV_QUIT) == 12);
static_assert(sizeof(SIMCONNECT_RECV_EVENT) == 24);
static_assert(offsetof(SIMCONNECT_RECV_EVENT, uGroupID) == 12 && offsetof(SIMCONNECT_RECV_EVENT, uEventID) == 16 &&
              offsetof(SIMCONNECT_RECV_EVENT, dwData) == 20);
static_assert(sizeof(SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE) == 28);
static_assert(offsetof(SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE, eObjType) == 24);
static_assert(sizeof(SIMCONNECT_SIMOBJECT_TYPE) == 4);
static_assert(sizeof(SIMCONNECT_RECV_EVENT_FILENAME) == 288);
static_assert(offsetof(SIMCONNECT_RECV_EVENT_FILENAME, szFileName) == 24 &&
              offsetof(SIMCONNECT_RECV_EVENT_FILENAME, dwFlags) == 284);
static_assert(sizeof(SIMCONNECT_RECV_EVENT_FRAME) == 32);
static_assert(offsetof(SIMCONNECT_RECV_EVENT_FRAME, fFrameRate) == 24 &&
              offsetof(SIMCONNECT_RECV_EVENT_FRAME, fSimSpeed) == 28);
static_assert(sizeof(SIMCONNECT_RECV_ASSIGNED_OBJECT_ID) == 20);
static_assert(sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) == 44 && sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE) == 44);
static_assert(offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwRequestID) == 12 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwObjectID) == 16 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwDefineID) == 20 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwFlags) == 24 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwentrynumber) == 28 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwoutof) == 32 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwDefineCount) == 36 &&
              offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA, dwData) == 40);
static_assert(offsetof(SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE, dwData) == 40);
static_assert(sizeof(SIMCONNECT_DATA_INITPOSITION) == 56);
static_assert(offsetof(SIMCONNECT_DATA_INITPOSITION, Latitude) == 0 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, Longitude) == 8 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, Altitude) == 16 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, Pitch) == 24 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, Bank) == 32 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, Heading) == 40 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, OnGround) == 48 &&
              offsetof(SIMCONNECT_DATA_INITPOSITION, Airspeed) == 52);
#pragma GCC diagnostic pop

// Offset of a data record's data block; the block runs from here to dwSize.
inline constexpr std::size_t SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE = 40;

using DispatchProc = void(CALLBACK*)(SIMCONNECT_RECV* pData, DWORD cbData, void* pContext);

// The connection goes to the simulator stand-in at TARVELON_SIMCONNECT ("host:port", loopback only;
// default 127.0.0.1:51500). Every call returns a negative HRESULT on a zero or closed handle or a lost link;
// calls that send are asynchronous: the simulator's complaints arrive later as exception records.
// A call that cannot hand its bytes to the simulator within the send deadline (2 s) fails and closes the
// link: later calls fail, and CallDispatch hands over what had arrived, then fails as for a dropped link.
// hEventHandle of SimConnect_Open, when given, is signalled as records arrive (see simconnect.cpp).
// C names, as the library exports them.
extern "C" {
HRESULT SimConnect_Open(HANDLE* phSimConnect, LPCSTR szName, HWND hWnd, DWORD UserEventWin32, HANDLE hEventHandle,
                        DWORD ConfigIndex);
HRESULT SimConnect_Close(HANDLE hSimConnect);
// Hands every record that has arrived since the last call to the callback, in order; with
// TARVELON_SIMCONNECT_STRICT=1 only the next one, and E_FAIL when none waits (see simconnect.cpp).
HRESULT SimConnect_CallDispatch(HANDLE hSimConnect, DispatchProc pfcnDispatch, void* pContext);
HRESULT SimConnect_SubscribeToSystemEvent(HANDLE hSimConnect, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                          const char* SystemEventName);
HRESULT SimConnect_AddToDataDefinition(HANDLE hSimConnect, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                       const char* DatumName, const char* UnitsName,
                                       SIMCONNECT_DATATYPE DatumType = SIMCONNECT_DATATYPE_FLOAT64,
                                       float fEpsilon = 0, DWORD DatumID = SIMCONNECT_UNUSED);
HRESULT SimConnect_MapClientEventToSimEvent(HANDLE hSimConnect, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                            const char* EventName = "");
HRESULT SimConnect_AddClientEventToNotificationGroup(HANDLE hSimConnect, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                     SIMCONNECT_CLIENT_EVENT_ID EventID, BOOL bMaskable = FALSE);
HRESULT SimConnect_SetNotificationGroupPriority(HANDLE hSimConnect, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                DWORD uPriority);
HRESULT SimConnect_RequestDataOnSimObject(HANDLE hSimConnect, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                          SIMCONNECT_DATA_DEFINITION_ID DefineID, SIMCONNECT_OBJECT_ID ObjectID,
                                          SIMCONNECT_PERIOD Period,
                                          SIMCONNECT_DATA_REQUEST_FLAG Flags = SIMCONNECT_DATA_REQUEST_FLAG_DEFAULT,
                                          DWORD origin = 0, DWORD interval = 0, DWORD limit = 0);
HRESULT SimConnect_RequestDataOnSimObjectType(HANDLE hSimConnect, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                              SIMCONNECT_DATA_DEFINITION_ID DefineID, DWORD dwRadiusMeters,
                                              SIMCONNECT_SIMOBJECT_TYPE type);
HRESULT SimConnect_SetDataOnSimObject(HANDLE hSimConnect, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                      SIMCONNECT_OBJECT_ID ObjectID, SIMCONNECT_DATA_SET_FLAG Flags,
                                      DWORD ArrayCount, DWORD cbUnitSize, void* pDataSet);
HRESULT SimConnect_TransmitClientEvent(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                       SIMCONNECT_CLIENT_EVENT_ID EventID, DWORD dwData,
                                       SIMCONNECT_NOTIFICATION_GROUP_ID GroupID, SIMCONNECT_EVENT_FLAG Flags);
HRESULT SimConnect_AICreateNonATCAircraft(HANDLE hSimConnect, const char* szContainerTitle, const char* szTailNumber,
                                          SIMCONNECT_DATA_INITPOSITION InitPos,
                                          SIMCONNECT_DATA_REQUEST_ID RequestID);
HRESULT SimConnect_AIRemoveObject(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                  SIMCONNECT_DATA_REQUEST_ID RequestID);
HRESULT SimConnect_AIReleaseControl(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                    SIMCONNECT_DATA_REQUEST_ID RequestID);
HRESULT SimConnect_AISetAircraftFlightPlan(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                           const char* szFlightPlanPath, SIMCONNECT_DATA_REQUEST_ID RequestID);
HRESULT SimConnect_GetLastSentPacketID(HANDLE hSimConnect, DWORD* pdwError);
}  // extern "C"

namespace platform {

// The advice of two reasons why SimConnect.dll does not load on Windows, each followed there by the program folder.
inline constexpr std::string_view kNeedsMissingLibrary =
    "SimConnect.dll cannot load a library it needs: usually the Visual C++ Redistributable (x64) is not installed";
inline constexpr std::string_view kNotX64 = "SimConnect.dll is not a 64-bit (x64) library: it is 32-bit or damaged";

// Why the simulator's client library cannot be called, for the status line and the log; none when it can.
// On Windows the first call loads SimConnect.dll from the program's folder; here the client is built in.
std::optional<std::string> simConnectLibraryProblem();

}  // namespace platform

// Test hook: makes chosen calls fail on purpose so that the callers' failure paths can be tested; program
// code never uses it. After reset() no call fails and the send deadline is 2 s.
namespace qor::simconnect_test {

// The nth call of this kind from now on (1 = the next one) returns result and sends nothing; nth 0 makes
// every call of the kind fail until reset(). Rules add up; calls from every thread and on every handle
// count. A failed call takes no packet id; a failed GetLastSentPacketID leaves its output alone.
void failCall(SimCall call, unsigned nth = 0, HRESULT result = E_FAIL);
// How long one call may wait for a simulator that does not read; lets a test run in well under 2 s.
void setSendDeadline(std::chrono::milliseconds deadline);
// SimConnect_CallDispatch calls so far, on every handle and from every thread; reset() starts it at 0.
std::uint64_t dispatchCalls();
// Reads from the socket so far, counted the same way.
std::uint64_t recvCalls();
void reset();

#ifdef _WIN32
// Loads SimConnect.dll from folder as the program loads it from its own, and unloads it again: why the program
// could not call it, none when it could.
std::optional<std::string> libraryProblemIn(const std::filesystem::path& folder);
#endif

}  // namespace qor::simconnect_test
