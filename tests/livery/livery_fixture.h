// Test fixture for the livery catalogue: fresh code tables and catalogue tables, small catalogue builders,
// profiles, and encrypted registration files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "livery/livery_data.h"
#include "livery/livery_index.h"
#include "livery/livery_tables.h"
#include "support/env_guard.h"
#include "support/settings_fixture.h"
#include "traffic/engine/aircraft.h"

namespace qor::test {

// Every table of the catalogue and the failed-creation sets empty, the counters at zero.
void resetLiveryState();

LiveryData makeLivery(std::string_view airline, std::string_view op, std::string_view model, std::string title,
                      std::string regcode = "", bool cargo = false, std::int16_t folder = 0);

// Puts the models into the database's class sets (Light is every model in none).
void setSizeClass(std::initializer_list<std::string_view> models, SizeClass sizeClass);

// A profile as the engine makes it: key, registration and the class of its model.
AcProfile makeProfile(std::string_view airline, std::string_view op, std::string_view model,
                      std::string registration = "", bool cargo = false);

// A fixed test key, set in the environment for the life of the object.
class ScopedTestKey {
 public:
  ScopedTestKey() : env_("TARVELON_DATA_KEY", hex()) {}
  static std::string hex();

 private:
  EnvGuard env_;
};

// Enciphers the plain text with the test key into a ".enc" file.
void writeEncWithTestKey(const std::filesystem::path& path, std::string_view plain);

// An AIG registration file with its meta block; rows are ready "l" elements.
std::string aigXml(const std::vector<std::string>& rows);

class LiveryTest : public SettingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sorts the liveries into the scanned list and builds the store, both title indexes, the in-line
  // registrations and the similar models, as the processing does (without the registration files).
  static void buildCatalogue(std::vector<LiveryData> liveries);
};

}  // namespace qor::test
