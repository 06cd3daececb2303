// The libzip wrapper: archives written and read back, chunked streaming, bounds, and broken archives.
#include "refdata/zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A linear congruential generator whose products wrap modulo 2^32 by unsigned arithmetic. The seed
// is fixed, so equal sizes give equal bytes and a failure can be repeated.
std::string lf_binaryBlob(std::size_t size) {
  std::string blob(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : blob) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a few steps,
    // which would let the blob compress well.
    c = static_cast<char>(x >> 24);
  }
  return blob;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on.
void lf_writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string error;
  auto archive = ZipArchive::create(path, error);
  ASSERT_TRUE(archive) << error;
  for (const auto& [name, bytes] : entries) ASSERT_TRUE(archive->addData(name, bytes)) << name;
  ASSERT_TRUE(archive->close());
}

class Zip : public test::TempDirTest {};

TEST_F(Zip, WrittenArchiveReadsBackInOrder) {
  // One and a half times the chunk constant plus 17 bytes, so streaming has to cross a chunk
  // boundary and end on a chunk that is not full.
  const std::string blob = lf_binaryBlob(3 * g_zipStreamChunkBytes / 2 + 17);
  {
    std::string error;
    auto archive = ZipArchive::create("a.zip", error);
    ASSERT_TRUE(archive) << error;
    // The archive reads its data only when closed; the caller's buffers are gone by then.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"EDDF.txt", "archive/stock/EDDF.xml\n"},
                                      {"sub/", ""},
                                      {"sub/blob.bin", blob},
                                      {"empty.txt", ""}}) {
      std::string copy = bytes;
      ASSERT_TRUE(archive->addData(name, copy));
    }
    ASSERT_TRUE(archive->close());
  }
  std::string error;
  auto archive = ZipArchive::openForReading("a.zip", error);
  ASSERT_TRUE(archive) << error;
  const auto entries = archive->entries();
  // An ASSERT, since the lines below index up to entries[3].
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "EDDF.txt");
  EXPECT_EQ(entries[1].name, "sub/");
  EXPECT_TRUE(entries[1].isFolder());
  EXPECT_FALSE(entries[2].isFolder());
  EXPECT_EQ(entries[2].size, blob.size());
  EXPECT_EQ(archive->entryText(entries[0], 1000), "archive/stock/EDDF.xml\n");
  EXPECT_EQ(archive->entryText(entries[3], 1000), "");

  std::ostringstream whole;
  EXPECT_EQ(archive->streamEntry(entries[2], whole), 0);
  EXPECT_EQ(whole.str(), blob) << "three 512 KiB chunks, the last one short";
  std::ostringstream small;
  // An odd chunk size, unrelated to the default: many small pieces must join without a gap or an
  // overlap.
  EXPECT_EQ(archive->streamEntry(entries[2], small, 4099), 0);
  EXPECT_EQ(small.str(), blob);
}

TEST_F(Zip, EntryTextIsBounded) {
  lf_writeZip("a.zip", {{"big.txt", std::string(5000, 'x')}});
  std::string error;
  auto archive = ZipArchive::openForReading("a.zip", error);
  ASSERT_TRUE(archive);
  const auto entries = archive->entries();
  // The limit is inclusive and nothing is truncated: 5000 bytes under a limit of 4999 give no text
  // at all, under 5000 the whole text.
  EXPECT_EQ(archive->entryText(entries[0], 4999), std::nullopt);
  EXPECT_EQ(archive->entryText(entries[0], 5000), std::string(5000, 'x'));
}

TEST_F(Zip, BrokenArchivesDoNotOpen) {
  // The 10000 noise bytes hardly compress, so they make up most of the archive and the cut at half
  // its size falls inside entry data.
  lf_writeZip("good.zip", {{"a.txt", "abc"}, {"b.txt", lf_binaryBlob(10000)}});
  const std::string good = test::readFile("good.zip");
  struct Row {
    const char* name;
    std::string bytes;
  };
  // A zip's directory and its end record, at least 22 bytes long, stand at the end of the file.
  // FirstHalf loses both, and DirectoryCut leaves the end record 10 bytes short.
  const Row rows[] = {
      {"Empty", ""},
      {"HtmlPage", "<!DOCTYPE html><html><body>not here</body></html>"},
      {"FirstHalf", good.substr(0, good.size() / 2)},
      {"DirectoryCut", good.substr(0, good.size() - 10)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::writeFile("broken.zip", row.bytes);
    std::string error;
    EXPECT_FALSE(ZipArchive::openForReading("broken.zip", error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(ZipArchive::openForReading("missing.zip", error));
  EXPECT_FALSE(error.empty());
}

TEST_F(Zip, DamagedEntryDataIsAnError) {
  const std::string text(20000, 'r');
  lf_writeZip("a.zip", {{"a.txt", text}});
  std::string bytes = test::readFile("a.zip");
  // Local header (30 bytes) and name, then the compressed data.
  const std::size_t dataStart = 30 + std::string("a.txt").size();
  // With dataStart at 30 + 5 = 35, this changes bytes 37 to 42. The sum holds while the local
  // header has no extra field after the name. XOR with a non-zero value alters each byte and keeps
  // the file's length, so the directory's offsets still fit.
  for (std::size_t i = dataStart + 2; i < dataStart + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  test::writeFile("a.zip", bytes);

  std::string error;
  auto archive = ZipArchive::openForReading("a.zip", error);
  ASSERT_TRUE(archive) << "the directory is intact: " << error;
  const auto entries = archive->entries();
  ASSERT_EQ(entries.size(), 1u);
  std::ostringstream out;
  EXPECT_NE(archive->streamEntry(entries[0], out), 0);
  // The limit is well above the 20000 bytes of the entry, so the missing text comes from the
  // damage and not from the bound.
  EXPECT_EQ(archive->entryText(entries[0], 100000), std::nullopt);
}

TEST_F(Zip, RefusingOutputIsAWriteError) {
  lf_writeZip("a.zip", {{"a.txt", "abc"}});
  std::string error;
  auto archive = ZipArchive::openForReading("a.zip", error);
  ASSERT_TRUE(archive);
  std::ostringstream out;
  // The entry itself is sound; a stream with badbit set refuses each write, so only the output can
  // fail.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(archive->streamEntry(archive->entries()[0], out), g_zipWriteErrorCode);
}

TEST_F(Zip, UnclosedNewArchiveIsNeverWritten) {
  {
    std::string error;
    auto archive = ZipArchive::create("a.zip", error);
    ASSERT_TRUE(archive);
    // The block ends without close(), so the archive is destroyed with its entry still pending.
    ASSERT_TRUE(archive->addData("a.txt", "abc"));
  }
  EXPECT_FALSE(fs::exists("a.zip"));
}

TEST_F(Zip, NewArchiveReplacesAnOldFile) {
  lf_writeZip("a.zip", {{"old.txt", "old"}});
  lf_writeZip("a.zip", {{"new.txt", "new"}});
  std::string error;
  auto archive = ZipArchive::openForReading("a.zip", error);
  ASSERT_TRUE(archive);
  const auto entries = archive->entries();
  // One entry, not two: create() starts from nothing and does not add to the archive already at
  // that path.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "new.txt");
}

}  // namespace
}  // namespace qor
