// Test fixture for the livery catalogue.
#include "livery_fixture.h"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#include "foundation/params.h"
#include "livery/regcodes.h"
#include "refdata/dbase.h"
#include "refdata/enc_file.h"

namespace qor::test {

namespace {

// Builds the surroundings the livery tests run in: clean global tables, made-up liveries and
// profiles, a ready catalogue and encrypted input files. Liveries and profiles hold indexes of
// interned codes, not the codes themselves, so they must be made after SetUp has reset the
// reference tables. LiveryTest resets the shared livery state both before and after each test, so
// nothing carries over from one to the next.
constexpr std::string_view kTestKeyHex = "5a1f0c3e9b7d2468ace013579bdf2468ace013579bdf02468ace13579bdf0246";

// The class sets of the database, in its order Heavy, Large, Buzjets, HighPerf, Rotorcraft.
int lf_classSet(SizeClass sizeClass) {
  switch (sizeClass) {
    case SizeClass::Heavy: return 0;
    case SizeClass::Large: return 1;
    case SizeClass::Buzjets: return 2;
    case SizeClass::HighPerf: return 3;
    case SizeClass::Rotorcraft: return 4;
    // A class without a set of its own, such as Light, gives -1.
    default: return -1;
  }
}

}  // namespace

void resetLiveryState() {
  gf_resetLiveryIndexes();
  g_liveriesProcessed.store(false);
  g_scannedLiveries.clear();
  g_liveryMatchCounts.fill(0);
  g_failedLiveries.clear();
  g_failedLiveryKeys.clear();
  g_regcodeReport.clear();
  g_dontUseTitles.clear();
}

LiveryData makeLivery(std::string_view airline, std::string_view op, std::string_view model, std::string title,
                      std::string regcode, bool cargo, std::int16_t folder) {
  LiveryData livery;
  livery.title = std::move(title);
  livery.regcode = std::move(regcode);
  livery.key.airlineIdx = gf_internAirlineCode(airline);
  livery.key.operatorIdx = gf_internAirlineCode(op);
  livery.key.modelIdx = gf_internModelCode(model);
  livery.key.cargo = cargo ? 1 : 0;
  livery.lfolder = folder;
  return livery;
}

void setSizeClass(std::initializer_list<std::string_view> models, SizeClass sizeClass) {
  for (const std::string_view model : models) {
    const std::uint16_t index = gf_internModelCode(model);
    // Taken out of every set first, so that a model is in one set at most. For Light this is all
    // that happens: the model ends up in none.
    for (auto& set : g_sizeClassModelSets) set.erase(index);
    if (const int set = lf_classSet(sizeClass); set >= 0) g_sizeClassModelSets[static_cast<std::size_t>(set)].insert(index);
  }
}

AcProfile makeProfile(std::string_view airline, std::string_view op, std::string_view model, std::string registration,
                      bool cargo) {
  AcProfile profile;
  profile.flight.key.airlineIdx = gf_internAirlineCode(airline);
  profile.flight.key.operatorIdx = gf_internAirlineCode(op);
  profile.flight.key.modelIdx = gf_internModelCode(model);
  profile.flight.key.cargo = cargo ? 1 : 0;
  profile.flight.registration = std::move(registration);
  profile.flight.callsign = std::string(airline) + "123";
  // The class is looked up now and stored, so setSizeClass must be called before the profile is
  // made.
  profile.sizeClass = gf_sizeClassOfModel(profile.flight.key.modelIdx);
  return profile;
}

std::string ScopedTestKey::hex() { return std::string(kTestKeyHex); }

void writeEncWithTestKey(const std::filesystem::path& path, std::string_view plain) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES> key{};
  std::size_t keyLength = 0;
  sodium_hex2bin(key.data(), key.size(), kTestKeyHex.data(), kTestKeyHex.size(), nullptr, &keyLength, nullptr);
  crypto_secretstream_xchacha20poly1305_state state;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  // The header is random, so the same text gives different bytes on each call. It is stored in
  // front of the chunks because decryption cannot start without it.
  crypto_secretstream_xchacha20poly1305_init_push(&state, header, key.data());
  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  std::size_t offset = 0;
  // The loop body runs at least once, so an empty text still gives one chunk with the final tag. A
  // text of exactly g_encPlainChunkBytes gives one chunk, and one byte more gives two.
  do {
    const std::size_t length = std::min(g_encPlainChunkBytes, plain.size() - offset);
    const bool last = offset + length == plain.size();
    std::string chunk(length + g_encChunkOverheadBytes, '\0');
    unsigned long long chunkLength = 0;
    // The state moves on with each chunk, so the chunks can be decrypted only in this order. The
    // final tag marks the end of the stream, which lets a reader tell a complete file from one cut
    // short.
    crypto_secretstream_xchacha20poly1305_push(
        &state, reinterpret_cast<unsigned char*>(chunk.data()), &chunkLength,
        reinterpret_cast<const unsigned char*>(plain.data() + offset), length, nullptr, 0,
        last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    out.append(chunk, 0, static_cast<std::size_t>(chunkLength));
    offset += length;
  } while (offset < plain.size());
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, out);
}

std::string aigXml(const std::vector<std::string>& rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <meta>\n"
      "    <info name=\"author\" value=\"Tarvelon\"/>\n    <info name=\"version\" value=\"1.0.0\"/>\n"
      "    <info name=\"copyright\" value=\"Copyright (c) Tarvelon developers.\"/>\n"
      "    <info name=\"sim\" value=\"1\"/>\n  </meta>\n  <aig>\n";
  // Rows are inserted unescaped, so each must already be a well-formed element.
  for (const std::string& row : rows) xml += "    " + row + "\n";
  xml += "  </aig>\n</root>\n";
  return xml;
}

void LiveryTest::SetUp() {
  SettingsTest::SetUp();
  gf_resetReferenceTables();
  // The empty code is interned first in both tables, right after their reset, so that "no airline"
  // and "no operator" have index 0.
  gf_internAirlineCode("");
  gf_internModelCode("");
  resetLiveryState();
  RANDOM.setValue(false);
  MATCHING_DEPTH.setValue(4);
  std::filesystem::create_directories(g_pathOutputInfo.path());
  std::filesystem::create_directories(g_pathOutputErrors.path());
  std::filesystem::create_directories(g_pathInput.path());
}

void LiveryTest::TearDown() {
  resetLiveryState();
  gf_resetReferenceTables();
  SettingsTest::TearDown();
}

// Liveries go through sorting and indexing only. Duplicates are not removed and folders are not
// pruned, so a test gets every livery it passes in.
void LiveryTest::buildCatalogue(std::vector<LiveryData> liveries) {
  g_scannedLiveries.assign(liveries.begin(), liveries.end());
  g_scannedLiveries.sort(lf_liveryLess);
  lf_groupLiveriesByAirline();
  lf_indexTitlesByAirlineModel();
  lf_addInlineRegcodes();
  lf_indexTitlesByModel();
  gf_buildSimilarModelTables();
  // Tests then work on the indexes alone, with the scanned list empty.
  g_scannedLiveries.clear();
}

}  // namespace qor::test
