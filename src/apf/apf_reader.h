// The park airport's file and its learned file read into the stand list, the settings and the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apf/stands.h"
#include "traffic/engine/parking.h"

namespace qor {

// The park airport's file was read; cleared when the airport is left (read by the window thread).
extern std::atomic<bool> g_apfRead;
// The stand list came from a handmade learned file.
extern std::atomic<bool> g_apfHandmade;
// RealTraffic's traffic week of the park airport's file ("RT_traffic_week"); start-up worker only.
extern std::atomic<std::int32_t> g_rtTrafficWeek;

// Reads the park airport's file (a local path beginning "airports", else a server path that is
// downloaded first) and its learned file into g_stands and info, sets the quality factors, applies the
// files' setting overrides (the values before are remembered) and shows the result. Empty on success,
// else the text to show. The caller has emptied g_stands and info. qor::UserErrorException 65 (no
// altitude), 93 and 94 (stand ids) pass through; any other exception becomes "gf_readApf: <text>".
std::string gf_readApf(const std::string& apfName, ParkApfInfo& info);

// Where the read finds an airport file's learned file: its text, or nullopt when there is none.
using LearnedTextSource = std::function<std::optional<std::string>(const std::filesystem::path& learned)>;

// The same read with the airport file's text in hand (gf_readApf reads the file, then calls this);
// learnedText gives the learned file's text for the path that follows from apfName and the publisher.
std::string gf_readApfText(const std::string& apfName, std::string_view apfText, ParkApfInfo& info,
                           const LearnedTextSource& learnedText);

// The learned file of an airport file, below airports/learned; empty when it has none. Used by the read
// and by the learned save. Folder names from a publisher or a server path are made safe single names.
std::filesystem::path gf_learnedPathFor(std::string_view apfName, std::string_view publisher);

}  // namespace qor
