// parameters.xml as the start-up reads it: the full load, then the version-update check. The file lives in
// the work folder; every setting goes back to its default before each input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/param_store.h"
#include "foundation/param_upgrade.h"
#include "foundation/params.h"
#include "fuzz_support.h"

namespace {

template <typename Records>
void resetToDefaults(const Records& records) {
  for (auto* record : records) record->setValue(record->defaultValue());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = fuzz::work().dir();
  const std::filesystem::path file = dir / "parameters.xml";
  qor::gf_setStorePath(file);
  resetToDefaults(qor::g_boolParams);
  resetToDefaults(qor::g_checkBoxParams);
  resetToDefaults(qor::g_intParams);
  resetToDefaults(qor::g_intComboParams);
  resetToDefaults(qor::g_stringParams);
  resetToDefaults(qor::g_stringControlParams);
  std::error_code ec;
  std::filesystem::remove(dir / "parameters0.xml", ec);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qor::gf_upgradeParameters();
  return 0;
}
