// Encrypted reference files: the data key, whole and broken streams, and the plain file left behind.
#include "refdata/enc_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.h"
#include "platform/new_file.h"
#include "refdata/enc_writer.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

void lf_writeOwnerOnly(const fs::path& path, const std::string& content) {
  std::FILE* file = platform::createOwnerOnlyFile(path, true);
  ASSERT_NE(file, nullptr) << path;
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  EXPECT_EQ(std::fclose(file), 0);
}

std::string lf_plainText(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

class EncFile : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_openLog();
  }
  const DataKey key_ = test::makeKey(3);
  test::ScopedDataKey keyInEnvironment_{key_};
};

TEST_F(EncFile, WholeStreamsDecrypt) {
  struct Row {
    const char* name;
    std::size_t plainBytes;
    test::EncBreak broken;
    std::size_t fileBytes;  // 0: not checked
    std::size_t plainKept;  // 0: all of it
  };
  const Row rows[] = {
      {"one final chunk", 100, test::EncBreak::None, 24 + 117, 0},
      {"two full chunks, the second final", 8192, test::EncBreak::None, 24 + 4113 + 4113, 0},
      {"three chunks, the last short", 9000, test::EncBreak::None, 0, 0},
      // Only a download is refused for what follows the final chunk. Chunks are cut by position: these bytes
      // stand alone after a full-length final chunk.
      {"trailing bytes after the final chunk are ignored", 8192, test::EncBreak::TrailingBytes, 0, 0},
      {"chunks after a final tag on the second of four are ignored", 3 * 4096 + 100, test::EncBreak::FinalInside, 0,
       8192},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string plain = lf_plainText(row.plainBytes);
    const std::string enc = test::encryptText(key_, plain, row.broken);
    if (row.fileBytes != 0) {
      EXPECT_EQ(enc.size(), row.fileBytes);
    }
    test::writeFile("in.enc", enc);
    ASSERT_TRUE(gf_streamDecrypt("in.enc", "out.xml"));
    EXPECT_EQ(test::readFile("out.xml"), row.plainKept == 0 ? plain : plain.substr(0, row.plainKept));
    std::error_code ec;
    EXPECT_FALSE(platform::othersHaveAccess("out.xml", ec)) << "owner-only plain file";
    EXPECT_FALSE(ec) << ec.message();
  }
}

TEST_F(EncFile, AStreamCutAfterANonFinalChunkKeepsTheChunksRead) {
  const std::string plain = lf_plainText(3 * 4096 + 10);
  const std::string enc = test::encryptText(key_, plain);
  test::writeFile("in.enc", enc.substr(0, 24 + 2 * 4113));
  ASSERT_TRUE(gf_streamDecrypt("in.enc", "out.xml"));
  EXPECT_EQ(test::readFile("out.xml"), plain.substr(0, 8192));

  test::writeEncFile("nofinal.enc", key_, plain, test::EncBreak::NoFinalChunk);
  ASSERT_TRUE(gf_streamDecrypt("nofinal.enc", "out.xml"));
  EXPECT_EQ(test::readFile("out.xml"), plain);
}

TEST_F(EncFile, BrokenStreamsAreRefusedWithoutAPlainFile) {
  struct Row {
    const char* name;
    std::string enc;
    std::string_view reason;
  };
  const std::string plain = lf_plainText(6000);
  const Row rows[] = {
      {"last chunk cut inside", test::encryptText(key_, plain, test::EncBreak::CutChunk), "Decryption failed"},
      // Chunks are cut by position, so these bytes become part of the final chunk.
      {"trailing bytes glued to a short final chunk", test::encryptText(key_, plain, test::EncBreak::TrailingBytes),
       "Decryption failed"},
      {"another key", test::encryptText(test::makeKey(99), plain), "Decryption failed"},
      {"header only", test::encryptText(key_, plain, test::EncBreak::HeaderOnly), "No data after the stream header"},
      {"shorter than the header", test::encryptText(key_, plain, test::EncBreak::ShortHeader),
       "Input is shorter than the stream header"},
      {"empty file", "", "Input is shorter than the stream header"},
      {"a last chunk shorter than its overhead", test::encryptText(key_, plain).substr(0, 24 + 4113 + 10),
       "Decryption failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::writeFile("in.enc", row.enc);
    test::writeFile("out.xml", "stale plain text of an earlier run");
    EXPECT_FALSE(gf_streamDecrypt("in.enc", "out.xml"));
    EXPECT_FALSE(fs::exists("out.xml"));
    EXPECT_NE(test::logText().find(fmt::format("gf_streamDecrypt exception: {}", row.reason)), std::string::npos);
  }
}

// Only the first chunk decides: another key never opens it, and damage after it does not count.
TEST_F(EncFile, TheKeyOpensTheFilesMadeWithItAndNoOthers) {
  struct Row {
    const char* name;
    std::string enc;
    bool opens;
  };
  const std::string plain = lf_plainText(6000);
  const Row rows[] = {
      {"made with the key", test::encryptText(key_, plain), true},
      {"made with another key", test::encryptText(test::makeKey(99), plain), false},
      {"made with the key, its last chunk cut", test::encryptText(key_, plain, test::EncBreak::CutChunk), true},
      {"made with the key, its first chunk cut", test::encryptText(key_, plain).substr(0, 24 + 100), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::writeFile("in.enc", row.enc);
    EXPECT_EQ(gf_dataKeyOpens(key_, "in.enc"), row.opens);
  }
  const std::pair<std::string, std::string_view> unreadable[] = {
      {test::encryptText(key_, plain, test::EncBreak::HeaderOnly), "No data after the stream header"},
      {test::encryptText(key_, plain, test::EncBreak::ShortHeader), "Input is shorter than the stream header"},
  };
  for (const auto& [enc, reason] : unreadable) {
    test::writeFile("in.enc", enc);
    try {
      (void)gf_dataKeyOpens(key_, "in.enc");
      ADD_FAILURE() << reason << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string_view(e.what()), reason);
    }
  }
  EXPECT_THROW((void)gf_dataKeyOpens(key_, "missing.enc"), std::runtime_error);
}

TEST_F(EncFile, AMissingInputIsLoggedAndLeavesNoOutput) {
  EXPECT_FALSE(gf_streamDecrypt("missing.enc", "out.xml"));
  EXPECT_FALSE(fs::exists("out.xml"));
  EXPECT_NE(test::logText().find("gf_streamDecrypt exception: Could not open input file: missing.enc"),
            std::string::npos);
}

TEST_F(EncFile, AnOutputThatCannotBeCreatedIsLogged) {
  test::writeEncFile("in.enc", key_, "<root/>");
  EXPECT_FALSE(gf_streamDecrypt("in.enc", "no_such_folder/out.xml"));
  EXPECT_NE(test::logText().find("Could not open output file: no_such_folder/out.xml"), std::string::npos);
}

class DataKeySource : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_openLog();
  }
  static std::string lf_failure(const fs::path& folder) {
    try {
      (void)gf_readDataKey(folder);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }
  const DataKey key_ = test::makeKey(11);
};

TEST_F(DataKeySource, TheEnvironmentComesFirstThenTheOwnerOnlyFile) {
  {
    const test::ScopedDataKey env(key_);
    const DataKey read = gf_readDataKey(dir());
    EXPECT_EQ(test::keyHex(read), test::keyHex(key_));
  }
  const test::ScopedDataKey unset("");
  lf_writeOwnerOnly("datakey", test::keyHex(key_) + "\n");
  EXPECT_EQ(test::keyHex(gf_readDataKey(dir())), test::keyHex(key_));
}

TEST_F(DataKeySource, SourceIsTheVariableWhenSetElseTheKeyFile) {
  {
    const test::ScopedDataKey env(key_);
    EXPECT_EQ(gf_dataKeySource(dir()), "TARVELON_DATA_KEY");
  }
  const test::ScopedDataKey unset("");
  EXPECT_EQ(gf_dataKeySource(dir()), (dir() / "datakey").string());
}

TEST_F(DataKeySource, MissingOrMalformedKeysNameWhereTheyWereLookedFor) {
  const std::string hex = test::keyHex(key_);
  {
    const test::ScopedDataKey env(hex.substr(0, 63) + "g");
    const std::string failure = lf_failure(dir());
    EXPECT_NE(failure.find("TARVELON_DATA_KEY is set but does not hold 64 hex digits"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(hex.substr(0, 20)), std::string::npos) << "the key is never shown";
  }
  const test::ScopedDataKey unset("");
  const std::string keyFile = (dir() / "datakey").string();
  EXPECT_EQ(lf_failure(dir()), "No data key: put the key's 64 hex digits into " + keyFile);

  struct Row {
    const char* name;
    std::string content;
    bool shared;  // else owner-only
    std::string reason;
  };
  const Row rows[] = {
      // The advice this system's user can follow, before the path, which may not fit the error line.
      {"readable by others", hex, true,
       fmt::format("No data key: others may read the key file; {}: {}", platform::ownerOnlyAdvice(), keyFile)},
      {"too short", hex.substr(2), false, "does not hold 64 hex digits"},
      {"not hex", std::string(64, 'z'), false, "does not hold 64 hex digits"},
      {"two keys", hex + hex, false, "does not hold 64 hex digits"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove("datakey");
    if (row.shared) {
      test::writeFile("datakey", row.content);
      fs::permissions("datakey", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    } else {
      lf_writeOwnerOnly("datakey", row.content);
    }
    const std::string failure = lf_failure(dir());
    EXPECT_NE(failure.find(row.reason), std::string::npos) << failure;
    EXPECT_EQ(failure.find(hex.substr(2, 20)), std::string::npos) << "the key is never shown";
  }
}

TEST_F(DataKeySource, AMissingKeyIsADecryptionFailureAndNeverLogsTheKey) {
  test::writeEncFile("in.enc", key_, "<root/>");
  const test::ScopedDataKey unset("");
  EXPECT_FALSE(gf_streamDecrypt("in.enc", "out.xml"));
  EXPECT_FALSE(fs::exists("out.xml"));
  const std::string log = test::logText();
  EXPECT_NE(log.find("gf_streamDecrypt exception: No data key: put the key's 64 hex digits into "), std::string::npos)
      << log;
}

TEST_F(EncFile, PlainFileGuardRemovesOnEveryWayOut) {
  test::writeFile("plain.xml", "x");
  try {
    const PlainFileGuard guard("plain.xml");
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists("plain.xml"));
  EXPECT_NO_THROW(gf_removeFileWithWarning("plain.xml")) << "nothing to remove";
}

}  // namespace
}  // namespace qor
