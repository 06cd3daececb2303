// Airport files fetched from the local download server: the generation folder, the body check, failures.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf/apf_resolver.h"
#include "apf_fixture.h"
#include "refdata/dlserver_fixture.h"
#include "refdata/downloader.h"
#include "shell/run_state.h"
#include "support/env_guard.h"

namespace qor {
namespace {

using ::testing::HasSubstr;

// A relative path, so it resolves against the current directory. Each direct download below writes
// here, and readApf() leaves its downloaded copy of the park airport's file here too.
constexpr const char* kTarget = "airports/park_airport.xml";

// Gives each test its own local server and points the downloader at it through an environment
// variable, so no request has to leave the machine.
class ApfDownloadTest : public test::ApfTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the server's root is placed below dir(), and the server
    // must exist before its address can go into the environment.
    ApfTest::SetUp();
    server_ = std::make_unique<test::DlServer>(dir() / "served");
    base_.set("TARVELON_DOWNLOAD_BASE", server_->base().c_str());
    std::filesystem::create_directories("airports");
  }
  // The simulator flag and the download limits are globals that outlive a test. The generation
  // table ends with the flag at false and the stall test sets tight limits, so both are put back
  // here for the tests that follow.
  void TearDown() override {
    g_isMsfs2020.store(true);
    gf_setDownloadLimits(DownloadLimits{});
    server_.reset();
    ApfTest::TearDown();
  }

  // A one-stand airport file in which nothing but the name varies. Comparing a download with
  // airportFile(name) therefore also shows which body was served.
  std::string airportFile(const std::string& name) const {
    test::ApfDoc doc;
    doc.params = {{"airport_name", name}, {"publisher", "stock"}, {"altitude", "364"}};
    doc.stands = test::apfStand("A1", 50.03, 8.56);
    return doc.text();
  }

  std::unique_ptr<test::DlServer> server_;
  test::EnvGuard base_;
};

struct GenerationRow {
  const char* name;
  bool msfs2020;
  const char* serverPath;
  const char* requested;  // as the request names it
  const char* served;     // the file below the server's root
};

// Only a 2024 third-party path goes to the MSFS2024 folder; stock and simaddon files stay under
// MSFS for both generations. The row with a blank in the publisher shows that the request keeps
// %20 while the served file has the decoded name.
TEST_F(ApfDownloadTest, GenerationFolderFollowsTheServerFolder) {
  const GenerationRow rows[] = {
      {"2020 stock", true, "archive/stock/EDDF.xml", "MSFS/archive/stock/EDDF.xml", "MSFS/archive/stock/EDDF.xml"},
      {"2020 thirdparty", true, "archive/thirdparty/X/EDDF.xml", "MSFS/archive/thirdparty/X/EDDF.xml",
       "MSFS/archive/thirdparty/X/EDDF.xml"},
      {"2024 stock", false, "archive/stock/EDDF.xml", "MSFS/archive/stock/EDDF.xml", "MSFS/archive/stock/EDDF.xml"},
      {"2024 simaddon", false, "archive/simaddon/EDDF.xml", "MSFS/archive/simaddon/EDDF.xml",
       "MSFS/archive/simaddon/EDDF.xml"},
      {"2024 thirdparty", false, "archive/thirdparty/X/EDDF.xml", "MSFS2024/archive/thirdparty/X/EDDF.xml",
       "MSFS2024/archive/thirdparty/X/EDDF.xml"},
      {"2024 publisher named like a folder", false, "archive/thirdparty/Livestock%20Designs/EDDF.xml",
       "MSFS2024/archive/thirdparty/Livestock%20Designs/EDDF.xml",
       "MSFS2024/archive/thirdparty/Livestock Designs/EDDF.xml"},
  };
  for (const GenerationRow& r : rows) {
    server_->serve(r.served, airportFile(r.name));
    g_isMsfs2020.store(r.msfs2020);
    // Some rows ask for the same path: "2020 stock" and "2024 stock" both request
    // MSFS/archive/stock/EDDF.xml. The count is compared with its value before the call, as a
    // fixed 1 would fail on the second of them.
    const int before = server_->requestCount(r.requested);
    EXPECT_EQ(gf_downloadApf(r.serverPath, kTarget), "") << r.name;
    EXPECT_EQ(server_->requestCount(r.requested), before + 1) << r.name;
    EXPECT_EQ(test::readFile(kTarget), airportFile(r.name)) << r.name;
    // Without this, a row whose download wrote nothing could find the file of the row before.
    std::filesystem::remove(kTarget);
  }
  for (const test::ServedRequest& request : server_->requests()) EXPECT_EQ(request.userAgent, "TRVN");
}

struct FailureRow {
  const char* name;
  const char* fault;  // empty: the server holds no such file
  std::string body;
};

TEST_F(ApfDownloadTest, FailedDownloadLeavesNoFileAndNamesTheUrl) {
  const FailureRow rows[] = {
      {"missing file", "", ""},
      {"404", "404", airportFile("x")},
      {"html page with 200", "html200", airportFile("x")},
      {"not an airport file", "", "<html><body>hello</body></html>"},
      {"cut body", "cut", airportFile("x")},
  };
  const std::string relative = "MSFS/archive/stock/EDDF.xml";
  for (const FailureRow& r : rows) {
    // Faults and served files stay on the server between rows, so both are cleared before the row
    // sets up its own. With an empty body nothing is served again, which makes the "missing file"
    // case.
    server_->clearFaults();
    server_->remove(relative);
    if (!r.body.empty()) server_->serve(relative, r.body);
    if (std::string(r.fault).size() > 0) server_->fault(relative, r.fault);
    // An older file is put in place first, so its absence afterwards proves that a failed download
    // deletes the target, not merely that it wrote nothing.
    test::writeFile(kTarget, "an older park airport file");
    EXPECT_EQ(gf_downloadApf("archive/stock/EDDF.xml", kTarget), "failed to download: '" + server_->url(relative) + "'")
        << r.name;
    EXPECT_FALSE(std::filesystem::exists(kTarget)) << r.name;
    EXPECT_FALSE(std::filesystem::exists(std::string(kTarget) + ".part")) << r.name;
  }
  EXPECT_THAT(test::logText(), HasSubstr("failed to download: '" + server_->url(relative) + "'\n"));
}

TEST_F(ApfDownloadTest, StalledServerIsLeftWithinTheLimits) {
  gf_setDownloadLimits({5, 1, 2});
  const std::string relative = "MSFS/archive/stock/EDDF.xml";
  server_->serve(relative, airportFile("x"));
  // The stall is set to 60 seconds and the call has to return in under 20, so the test passes only
  // if the limits end the wait and not the server.
  server_->fault(relative, {{"fault", "stall"}, {"seconds", 60}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(gf_downloadApf("archive/stock/EDDF.xml", kTarget), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(std::filesystem::exists(kTarget));
}

TEST_F(ApfDownloadTest, ParkAirportServerFileIsDownloadedAndRead) {
  server_->serve("MSFS/archive/stock/EDDF.xml", airportFile("Frankfurt"));
  EXPECT_EQ(readApf("archive/stock/EDDF.xml"), "");
  EXPECT_EQ(g_parkApfInfo.airport_name, "Frankfurt");
  EXPECT_TRUE(std::filesystem::exists(kTarget));
  ASSERT_EQ(g_stands.size(), 1u);

  // The first read left a good local copy. Once the server's file is gone, the second read must
  // report the failure and not fall back on that copy.
  server_->remove("MSFS/archive/stock/EDDF.xml");
  EXPECT_EQ(readApf("archive/stock/EDDF.xml"),
            "failed to download: '" + server_->url("MSFS/archive/stock/EDDF.xml") + "'");
  // Either outcome is accepted: the read flag is off or the stand list is empty. What may not
  // happen is a failed read that still offers stands as read.
  EXPECT_FALSE(g_apfRead.load() && g_stands.size() > 0);
}

TEST_F(ApfDownloadTest, ClosestStandOfAServerFileLeavesNoAirportXml) {
  server_->serve("MSFS/archive/stock/EDDF.xml", airportFile("Frankfurt"));
  std::string standId;
  // The position asked for is that of stand A1, so the distance comes out near zero and A1 is the
  // stand returned.
  EXPECT_LT(gf_readDestApfForClosestStand(IcaoCode("EDDF"), {50.03, 8.56}, standId), 0.001);
  EXPECT_EQ(standId, "A1");
  EXPECT_FALSE(std::filesystem::exists("airport.xml"));
  EXPECT_EQ(server_->requestCount("MSFS/archive/stock/EDDF.xml"), 1);
}

}  // namespace
}  // namespace qor
