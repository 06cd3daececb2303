// One call into each Windows library, as a gtest program, so that a broken prefix fails here first.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gsl/gsl>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sodium.h>
#include <zip.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Deps, PugixmlParsesAttributes) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<a><b n="42"/></a>)"));
  EXPECT_EQ(doc.child("a").child("b").attribute("n").as_int(), 42);
}

TEST(Deps, SodiumSecretstreamRoundTripAndTamper) {
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES> key{};
  crypto_secretstream_xchacha20poly1305_keygen(key.data());
  crypto_secretstream_xchacha20poly1305_state state;
  std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header{};
  crypto_secretstream_xchacha20poly1305_init_push(&state, header.data(), key.data());
  const std::string message = "position report";
  std::vector<unsigned char> cipher(message.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
  crypto_secretstream_xchacha20poly1305_push(&state, cipher.data(), nullptr,
      reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0,
      crypto_secretstream_xchacha20poly1305_TAG_FINAL);

  auto pull = [&](const std::vector<unsigned char>& in, std::string& out, unsigned char& tag) {
    crypto_secretstream_xchacha20poly1305_state s;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&s, header.data(), key.data()) != 0) return false;
    std::vector<unsigned char> plain(in.size());
    unsigned long long n = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&s, plain.data(), &n, &tag, in.data(), in.size(), nullptr, 0) != 0)
      return false;
    out.assign(plain.begin(), plain.begin() + gsl::narrow<std::ptrdiff_t>(n));
    return true;
  };
  std::string plain;
  unsigned char tag = 0;
  ASSERT_TRUE(pull(cipher, plain, tag));
  EXPECT_EQ(plain, message);
  EXPECT_EQ(tag, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  cipher.back() ^= 1;
  EXPECT_FALSE(pull(cipher, plain, tag));
}

TEST(Deps, ZipWrittenAndReadBackInMemory) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  ASSERT_NE(buffer, nullptr);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  const std::string content(1000, 'x');  // long and repetitive, so deflate through zlib is used
  zip_source_t* file = zip_source_buffer(archive, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(archive, "a.txt", file, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(archive), 0);

  zip_source_keep(buffer);  // each archive releases the source it was opened from
  archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(archive, "a.txt", 0, &st), 0);
  EXPECT_EQ(st.size, content.size());
  EXPECT_LT(st.comp_size, st.size);
  zip_file_t* in = zip_fopen(archive, "a.txt", 0);
  ASSERT_NE(in, nullptr);
  std::string read(content.size(), '\0');
  EXPECT_EQ(zip_fread(in, read.data(), read.size()), static_cast<zip_int64_t>(read.size()));
  EXPECT_EQ(read, content);
  zip_fclose(in);
  zip_discard(archive);
  zip_source_free(buffer);
}

TEST(Deps, CurlUsesSchannel) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_THAT(info->ssl_version, testing::HasSubstr("Schannel"));
  EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
  CURL* easy = curl_easy_init();
  EXPECT_NE(easy, nullptr);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

TEST(Deps, FmtAndJson) {
  EXPECT_EQ(fmt::format("{:>5}|{:.1f}", "ab", 2.26), "   ab|2.3");
  const auto json = nlohmann::json::parse(R"({"callsign":"ABC123","alt":[35000,36000]})");
  EXPECT_EQ(json.at("callsign").get<std::string>(), "ABC123");
  EXPECT_EQ(json.at("alt").at(1).get<int>(), 36000);
  EXPECT_FALSE(nlohmann::json::accept("{"));
}

TEST(Deps, ThreadsFromWinpthread) {
  int value = 0;
  std::thread worker([&] { value = 7; });
  worker.join();
  EXPECT_EQ(value, 7);
}

}  // namespace
