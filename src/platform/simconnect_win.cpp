// The simulator's client library, SimConnect.dll from the program's folder, behind the names the program calls.
#include "platform/simconnect.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32_headers.h"

namespace {

// Forwards each SimConnect_ call to the export of the same name in SimConnect.dll, which is loaded
// at run time from the executable's folder. The first wrapper call, or simConnectLibraryProblem if
// it comes earlier, runs lf_load once. That fills g_procs in Fn order, or leaves it null and puts
// a text in g_problem. The wrappers go through lf_call, which picks the address by its Fn index
// and returns E_FAIL when there is none. libraryProblemIn runs the same loading on a given folder
// without touching the shared state.
enum Fn : std::size_t {
  kOpen,
  kClose,
  kCallDispatch,
  kSubscribeToSystemEvent,
  kAddToDataDefinition,
  kMapClientEventToSimEvent,
  kAddClientEventToNotificationGroup,
  kSetNotificationGroupPriority,
  kRequestDataOnSimObject,
  kRequestDataOnSimObjectType,
  kSetDataOnSimObject,
  kTransmitClientEvent,
  kAICreateNonATCAircraft,
  kAIRemoveObject,
  kAIReleaseControl,
  kAISetAircraftFlightPlan,
  kGetLastSentPacketID,
  // Must stay last: its value, 17, sizes the name and address arrays. A new entry needs its name
  // at the same position in kExportNames; a name left out would compile and leave a null pointer
  // at the end.
  kFnCount
};

// In the order of Fn.
constexpr std::array<const char*, kFnCount> kExportNames = {
    "SimConnect_Open",
    "SimConnect_Close",
    "SimConnect_CallDispatch",
    "SimConnect_SubscribeToSystemEvent",
    "SimConnect_AddToDataDefinition",
    "SimConnect_MapClientEventToSimEvent",
    "SimConnect_AddClientEventToNotificationGroup",
    "SimConnect_SetNotificationGroupPriority",
    "SimConnect_RequestDataOnSimObject",
    "SimConnect_RequestDataOnSimObjectType",
    "SimConnect_SetDataOnSimObject",
    "SimConnect_TransmitClientEvent",
    "SimConnect_AICreateNonATCAircraft",
    "SimConnect_AIRemoveObject",
    "SimConnect_AIReleaseControl",
    "SimConnect_AISetAircraftFlightPlan",
    "SimConnect_GetLastSentPacketID",
};

constexpr const wchar_t* kLibraryName = L"SimConnect.dll";

// Shared by lf_call and simConnectLibraryProblem, so whichever runs first does the load and
// concurrent callers wait for it. A load that ends with a problem counts as done and is not tried
// again.
std::once_flag g_loadOnce;
// Written once under g_loadOnce, read only after it.
std::array<void*, kFnCount> g_procs{};
// Empty exactly when g_procs holds every address; when it has a text, all of g_procs is null.
std::optional<std::string> g_problem;

std::string lf_utf8(const std::wstring& wide) {
  // The conversion fails on a length of zero, so without this an empty text would come back as the
  // fallback words below.
  if (wide.empty()) return {};
  const int units = static_cast<int>(wide.size());
  // The first call only measures, the second writes. The length is passed explicitly, so no
  // terminator is counted: four UTF-16 units with one é among ASCII letters give 5 bytes.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "the program folder";
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), size, nullptr, nullptr);
  return text;
}

// The folder of the running executable, without a trailing separator; empty when the system does not say.
std::wstring lf_programFolder() {
  // The buffer starts at 260 characters and doubles while the path is cut short: 520, 1040 and so
  // on up to 33280, the last size tried before giving up.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that fits returns its length without the terminator, a cut one returns the buffer
    // size. So 259 characters fit in 260, while a result of 260 means another round.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Cut short: a long path beyond MAX_PATH.
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  // C:\Apps\sim.exe gives C:\Apps. A program in the root gives C: alone, which works because
  // lf_open puts the backslash back.
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The system's text for an error code, without its line end; empty when it has none.
std::string lf_systemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast; it is copied before LocalFree. IGNORE_INSERTS leaves marks such as
  // %1 as they are, since no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return lf_utf8(text);
}

// True only for the two not-found codes. Another failure, such as denied access, gives false, so
// that the user is not told a file is missing when it may be there.
bool lf_fileAbsent(const std::wstring& file) {
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What to do comes before the folder, which may be too long for the error line.
std::string lf_loadProblem(DWORD error, bool absent, const std::string& folder) {
  // Tested first because the loader reports ERROR_MOD_NOT_FOUND both for a missing SimConnect.dll
  // and for a missing library that it needs.
  if (absent) return "SimConnect.dll is missing: it belongs in the program folder " + folder;
  // The file is there: the loader did not find a library that it names in turn.
  if (error == ERROR_MOD_NOT_FOUND)
    return std::string(platform::kNeedsMissingLibrary) + "; program folder " + folder;
  if (error == ERROR_BAD_EXE_FORMAT) return std::string(platform::kNotX64) + "; program folder " + folder;
  // Code 5 reads "(Windows error 5: ...)" with the system's text, or just "(Windows error 5)" when
  // there is none.
  const std::string message = lf_systemMessage(error);
  return "SimConnect.dll cannot be loaded (Windows error " + std::to_string(error) +
         (message.empty() ? std::string() : ": " + message) + "); program folder " + folder;
}

// The outcome of one load: either module and all of procs are set and problem is empty, or module
// and procs are null and problem has the text. It does not free the module; whoever receives it
// decides that.
struct Library {
  HMODULE module = nullptr;
  std::array<void*, kFnCount> procs{};
  std::optional<std::string> problem;
};

Library lf_open(const std::wstring& folder) {
  Library library;
  // The full path: never a copy elsewhere on the search path. The libraries it needs come from its own
  // folder and the system's, never from the working folder or PATH.
  const std::wstring file = folder + L"\\" + kLibraryName;
  // DLL_LOAD_DIR needs a fully qualified file name, so the folder passed in must be absolute.
  const HMODULE module =
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    // Saved at once, because the file check in lf_fileAbsent sets the thread's last error again.
    const DWORD error = GetLastError();
    library.problem = lf_loadProblem(error, lf_fileAbsent(file), lf_utf8(folder));
    return library;
  }
  // All or nothing: the first export not found ends the load and is the only one named in the
  // problem.
  for (std::size_t i = 0; i < kFnCount; ++i) {
    library.procs[i] = reinterpret_cast<void*>(GetProcAddress(module, kExportNames[i]));
    if (library.procs[i] == nullptr) {
      library.problem = std::string("SimConnect.dll belongs to another simulator version: it has no ") +
                        kExportNames[i] + "; program folder " + lf_utf8(folder);
      FreeLibrary(module);
      // The addresses found so far point into the module just freed and must not reach a caller.
      library.procs = {};
      return library;
    }
  }
  library.module = module;
  return library;
}

void lf_load() {
  const std::wstring folder = lf_programFolder();
  // Going on with an empty folder would look for \SimConnect.dll in the root of the current drive.
  // Returning here leaves g_procs null, so the wrappers fail.
  if (folder.empty()) {
    g_problem = "SimConnect.dll cannot be loaded: the program folder is not known";
    return;
  }
  // Kept loaded for the life of the process.
  const Library library = lf_open(folder);
  g_problem = library.problem;
  g_procs = library.procs;
}

// The signature argument is never called or read; it only lets F be deduced, so the DLL's function
// is called with the wrapper's own type. The compiler cannot check that fn and the signature name
// the same function: each wrapper must pass a matching pair.
template <typename F, typename... Args>
HRESULT lf_call(Fn fn, F* /*signature*/, Args... args) {
  // Once this returns, the load is complete and visible to this thread, so g_procs is read without
  // a lock.
  std::call_once(g_loadOnce, &lf_load);
  void* const proc = g_procs[fn];
  if (proc == nullptr) return E_FAIL;
  return reinterpret_cast<F*>(proc)(args...);
}

}  // namespace

namespace platform {

// Empty when the library is usable. It may be called before any wrapper, since it triggers the
// load itself.
std::optional<std::string> simConnectLibraryProblem() {
  std::call_once(g_loadOnce, &lf_load);
  return g_problem;
}

}  // namespace platform

namespace qor::simconnect_test {

std::optional<std::string> libraryProblemIn(const std::filesystem::path& folder) {
  const Library library = lf_open(folder.wstring());
  // Only a successful load still holds a module here, as lf_open frees it on a missing export.
  // This drops just the reference taken above, so a copy already in use by the process stays
  // loaded.
  if (library.module != nullptr) FreeLibrary(library.module);
  return library.problem;
}

}  // namespace qor::simconnect_test

// Passing its own address does not recurse, as lf_call uses only the type. Without the library the
// result is E_FAIL and phSimConnect is not written.
HRESULT SimConnect_Open(HANDLE* phSimConnect, LPCSTR szName, HWND hWnd, DWORD UserEventWin32, HANDLE hEventHandle,
                        DWORD ConfigIndex) {
  return lf_call(kOpen, &SimConnect_Open, phSimConnect, szName, hWnd, UserEventWin32, hEventHandle, ConfigIndex);
}

// Ends the session only; the DLL stays loaded, so a later SimConnect_Open uses the same addresses.
HRESULT SimConnect_Close(HANDLE hSimConnect) { return lf_call(kClose, &SimConnect_Close, hSimConnect); }

HRESULT SimConnect_CallDispatch(HANDLE hSimConnect, DispatchProc pfcnDispatch, void* pContext) {
  return lf_call(kCallDispatch, &SimConnect_CallDispatch, hSimConnect, pfcnDispatch, pContext);
}

HRESULT SimConnect_SubscribeToSystemEvent(HANDLE hSimConnect, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                          const char* SystemEventName) {
  return lf_call(kSubscribeToSystemEvent, &SimConnect_SubscribeToSystemEvent, hSimConnect, EventID,
                 SystemEventName);
}

// fEpsilon reaches the DLL as a float, because the call is made through this prototype and not a
// variadic one, which would widen it to double.
HRESULT SimConnect_AddToDataDefinition(HANDLE hSimConnect, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                       const char* DatumName, const char* UnitsName, SIMCONNECT_DATATYPE DatumType,
                                       float fEpsilon, DWORD DatumID) {
  return lf_call(kAddToDataDefinition, &SimConnect_AddToDataDefinition, hSimConnect, DefineID, DatumName, UnitsName,
                 DatumType, fEpsilon, DatumID);
}

HRESULT SimConnect_MapClientEventToSimEvent(HANDLE hSimConnect, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                            const char* EventName) {
  return lf_call(kMapClientEventToSimEvent, &SimConnect_MapClientEventToSimEvent, hSimConnect, EventID, EventName);
}

HRESULT SimConnect_AddClientEventToNotificationGroup(HANDLE hSimConnect, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                     SIMCONNECT_CLIENT_EVENT_ID EventID, BOOL bMaskable) {
  return lf_call(kAddClientEventToNotificationGroup, &SimConnect_AddClientEventToNotificationGroup, hSimConnect,
                 GroupID, EventID, bMaskable);
}

HRESULT SimConnect_SetNotificationGroupPriority(HANDLE hSimConnect, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                DWORD uPriority) {
  return lf_call(kSetNotificationGroupPriority, &SimConnect_SetNotificationGroupPriority, hSimConnect, GroupID,
                 uPriority);
}

HRESULT SimConnect_RequestDataOnSimObject(HANDLE hSimConnect, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                          SIMCONNECT_DATA_DEFINITION_ID DefineID, SIMCONNECT_OBJECT_ID ObjectID,
                                          SIMCONNECT_PERIOD Period, SIMCONNECT_DATA_REQUEST_FLAG Flags,
                                          DWORD origin, DWORD interval, DWORD limit) {
  return lf_call(kRequestDataOnSimObject, &SimConnect_RequestDataOnSimObject, hSimConnect, RequestID, DefineID,
                 ObjectID, Period, Flags, origin, interval, limit);
}

HRESULT SimConnect_RequestDataOnSimObjectType(HANDLE hSimConnect, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                              SIMCONNECT_DATA_DEFINITION_ID DefineID, DWORD dwRadiusMeters,
                                              SIMCONNECT_SIMOBJECT_TYPE type) {
  return lf_call(kRequestDataOnSimObjectType, &SimConnect_RequestDataOnSimObjectType, hSimConnect, RequestID,
                 DefineID, dwRadiusMeters, type);
}

// The data block is passed on by pointer, with neither a copy nor a check of its sizes here.
HRESULT SimConnect_SetDataOnSimObject(HANDLE hSimConnect, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                      SIMCONNECT_OBJECT_ID ObjectID, SIMCONNECT_DATA_SET_FLAG Flags,
                                      DWORD ArrayCount, DWORD cbUnitSize, void* pDataSet) {
  return lf_call(kSetDataOnSimObject, &SimConnect_SetDataOnSimObject, hSimConnect, DefineID, ObjectID, Flags,
                 ArrayCount, cbUnitSize, pDataSet);
}

HRESULT SimConnect_TransmitClientEvent(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                       SIMCONNECT_CLIENT_EVENT_ID EventID, DWORD dwData,
                                       SIMCONNECT_NOTIFICATION_GROUP_ID GroupID, SIMCONNECT_EVENT_FLAG Flags) {
  return lf_call(kTransmitClientEvent, &SimConnect_TransmitClientEvent, hSimConnect, ObjectID, EventID, dwData,
                 GroupID, Flags);
}

// InitPos is a structure passed by value, so its declaration must match the layout that the DLL
// expects.
HRESULT SimConnect_AICreateNonATCAircraft(HANDLE hSimConnect, const char* szContainerTitle, const char* szTailNumber,
                                          SIMCONNECT_DATA_INITPOSITION InitPos,
                                          SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_call(kAICreateNonATCAircraft, &SimConnect_AICreateNonATCAircraft, hSimConnect, szContainerTitle,
                 szTailNumber, InitPos, RequestID);
}

HRESULT SimConnect_AIRemoveObject(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                  SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_call(kAIRemoveObject, &SimConnect_AIRemoveObject, hSimConnect, ObjectID, RequestID);
}

HRESULT SimConnect_AIReleaseControl(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                    SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_call(kAIReleaseControl, &SimConnect_AIReleaseControl, hSimConnect, ObjectID, RequestID);
}

// The path goes on exactly as given; standInPlanPath is not applied here.
HRESULT SimConnect_AISetAircraftFlightPlan(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                           const char* szFlightPlanPath, SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_call(kAISetAircraftFlightPlan, &SimConnect_AISetAircraftFlightPlan, hSimConnect, ObjectID,
                 szFlightPlanPath, RequestID);
}

// On E_FAIL from a missing library pdwError is left unwritten, so the caller must check the result
// before using it.
HRESULT SimConnect_GetLastSentPacketID(HANDLE hSimConnect, DWORD* pdwError) {
  return lf_call(kGetLastSentPacketID, &SimConnect_GetLastSentPacketID, hSimConnect, pdwError);
}
