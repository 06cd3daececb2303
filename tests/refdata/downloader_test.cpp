// The downloader against the local download server: status and body checks, faults, limits, stop, the base address.
#include "refdata/downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "refdata/dlserver_fixture.h"
#include "refdata/enc_writer.h"
#include "refdata/zip.h"
#include "shell/run_state.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOld = "OLD CONTENT";
// Ample for every body these tests serve unless a test is about the bound.
constexpr std::uint64_t kAnyBody = std::uint64_t{1} << 20;

// A parse that takes any plain text, for tests about the decryption alone.
std::string lf_anyPlain(const fs::path& /*plain*/) { return {}; }
std::string lf_checkEncOnly(const fs::path& body) { return gf_checkEncBody(body, lf_anyPlain); }

class Downloader : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_openLog();
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    server_.emplace(dir() / "server");
    base_.emplace("TARVELON_DOWNLOAD_BASE", server_->base());
  }
  void TearDown() override {
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    gf_setDownloadLimits(DownloadLimits{});
    base_.reset();
    server_.reset();
    test::TempDirTest::TearDown();
  }

  bool download(const std::string& relative, const fs::path& output, const BodyCheck& check = {},
                std::uint64_t maxBytes = kAnyBody) {
    CurlHandle handle;
    return gf_downloadFile(handle, server_->url(relative), output, true, maxBytes, check);
  }

  std::optional<test::DlServer> server_;
  std::optional<test::EnvGuard> base_;
  const DataKey key_ = test::makeKey(11);
  test::ScopedDataKey keyInEnvironment_{key_};
};

TEST_F(Downloader, AnswersOfTheServer) {
  struct Row {
    const char* name;
    const char* fault;  // "" = served as is
    std::string served;
    bool ok;
    std::string logged;  // "" = nothing expected
  };
  const Row rows[] = {
      {"Ok", "", "new body", true, ""},
      {"EmptyBodyIsAFile", "", "", true, ""},
      {"NotFound", "404", "x", false, "Download error: 'HTTP response code said error' for "},
      {"ServerError", "500", "x", false, "Download error: 'HTTP response code said error' for "},
      {"RedirectIsNotFollowed", "302", "x", false, "Download error: 'HTTP status 302' for "},
      {"CutBody", "cut", std::string(50000, 'b'), false, "Download error: 'Transferred a partial file' for "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string relative = std::string("files/") + row.name + ".bin";
    server_->serve(relative, row.served);
    if (*row.fault != '\0') server_->fault(relative, row.fault);
    const fs::path output = std::string(row.name) + ".bin";
    test::writeFile(output, kOld);

    EXPECT_EQ(download(relative, output), row.ok);
    EXPECT_TRUE(test::readFile(output) == (row.ok ? row.served : kOld)) << "a failure keeps the old file";
    EXPECT_FALSE(fs::exists(output.string() + ".part"));
    if (!row.logged.empty()) {
      EXPECT_NE(test::logText().find(row.logged + server_->url(relative)), std::string::npos);
    }
  }
  for (const test::ServedRequest& r : server_->requests()) EXPECT_EQ(r.userAgent, "TRVN") << r.path;
}

// The part file is made anew, owner-only: a link planted under its name never leads the body, or a truncation,
// to the link's target.
TEST_F(Downloader, PlantedLinkUnderThePartNameIsNeverWrittenThrough) {
  struct Row {
    const char* name;
    const char* fault;  // "" = served as is
    bool targetExists;
    bool ok;
  };
  const Row rows[] = {
      {"Served", "", true, true},
      {"NotFoundTruncatesNothing", "404", true, false},
      {"DanglingLinkCreatesNothing", "", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string relative = std::string(row.name) + ".bin";
    server_->serve(relative, "downloaded body");
    if (*row.fault != '\0') server_->fault(relative, row.fault);
    const fs::path target = std::string(row.name) + ".victim";
    if (row.targetExists) test::writeFile(target, "precious");
    fs::create_symlink(fs::absolute(target), relative + ".part");

    EXPECT_EQ(download(relative, relative), row.ok);

    if (row.targetExists) {
      EXPECT_EQ(test::readFile(target), "precious");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(relative + ".part")));
    if (row.ok) {
      EXPECT_EQ(test::readFile(relative), "downloaded body");
      EXPECT_FALSE(fs::is_symlink(relative));
      const fs::perms perms = fs::status(relative).permissions();
      EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << "owner-only";
    }
  }
}

TEST_F(Downloader, BodyLargerThanItsBoundIsRefusedAsItArrives) {
  constexpr std::uint64_t kBound = 65536;
  struct Row {
    const char* name;
    nlohmann::json fault;  // null = served as is, with its Content-Length
    std::size_t servedBytes;
    bool ok;
  };
  const Row rows[] = {
      {"AnnouncedAtTheBound", nullptr, kBound, true},
      {"AnnouncedOneByteOver", nullptr, kBound + 1, false},
      {"UnsizedAtTheBound", {{"fault", "unsized"}, {"bytes", kBound}}, 1000, true},
      {"UnsizedOneByteOver", {{"fault", "unsized"}, {"bytes", kBound + 1}}, 1000, false},
      {"UnsizedWithoutEnd", {{"fault", "unsized"}, {"seconds", 60}}, 1000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    const std::string relative = std::string(row.name) + ".bin";
    server_->serve(relative, std::string(row.servedBytes, 'b'));
    if (!row.fault.is_null()) server_->fault(relative, row.fault);
    test::writeFile(relative, kOld);
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(download(relative, relative, {}, kBound), row.ok);

    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the transfer ends as soon as the bound is passed";
    EXPECT_FALSE(fs::exists(relative + ".part"));
    if (row.ok) {
      EXPECT_EQ(fs::file_size(relative), kBound);
    } else {
      EXPECT_EQ(test::readFile(relative), kOld);
      EXPECT_NE(test::logText().find("Download error: 'the body is larger than 65536 bytes' for " +
                                     server_->url(relative)),
                std::string::npos);
    }
  }
}

TEST_F(Downloader, BodyCheckDecidesWhetherTheFileIsReplaced) {
  server_->serve("page.enc", "<html>not a reference file</html>");
  test::writeFile("page.enc", kOld);
  EXPECT_FALSE(download("page.enc", "page.enc", lf_checkEncOnly));
  EXPECT_EQ(test::readFile("page.enc"), kOld);
  EXPECT_FALSE(fs::exists("page.enc.part"));
  EXPECT_NE(test::logText().find("Download error: 'Decryption failed' for "), std::string::npos);

  const std::string good = test::encryptText(key_, "<root/>");
  server_->serve("good.enc", good);
  const test::FlushRecorder recorder;
  EXPECT_TRUE(download("good.enc", "page.enc", lf_checkEncOnly));
  EXPECT_TRUE(test::readFile("page.enc") == good);
  // It reaches the disk whole before it takes the old file's place.
  ASSERT_EQ(recorder.flushes().size(), 1U);
  EXPECT_EQ(recorder.flushes()[0].path, fs::path("page.enc.part"));
  EXPECT_EQ(recorder.flushes()[0].flushedBytes, static_cast<long>(good.size()));
  EXPECT_EQ(recorder.flushes()[0].replaced, kOld);
}

TEST_F(Downloader, MissingDestinationFolderSendsNoRequest) {
  server_->serve("a.bin", "x");
  EXPECT_FALSE(download("a.bin", fs::path("no_such_folder") / "a.bin"));
  EXPECT_NE(test::logText().find("Could not open output file: no_such_folder/a.bin"), std::string::npos);
  EXPECT_EQ(server_->requestCount("a.bin"), 0);
  EXPECT_FALSE(fs::exists("no_such_folder"));
}

TEST_F(Downloader, StallEndsAtTheLowSpeedLimit) {
  gf_setDownloadLimits({15, 1, 2});
  server_->serve("slow.bin", std::string(4096, 's'));
  // Bytes already received would keep libcurl's averaged speed up for a few seconds more.
  server_->fault("slow.bin", {{"fault", "stall"}, {"seconds", 60}, {"head", 0}});
  test::writeFile("slow.bin", kOld);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(download("slow.bin", "slow.bin"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1500ms);
  // The limit's 2 s and libcurl's once-a-second look, on a busy machine; the stall alone would last 60 s.
  EXPECT_LT(elapsed, 15s);
  EXPECT_EQ(test::readFile("slow.bin"), kOld);
  EXPECT_FALSE(fs::exists("slow.bin.part"));
  const std::string log = test::logText();
  EXPECT_NE(log.find("Download error: 'Timeout was reached' for "), std::string::npos);
  EXPECT_NE(log.find("Operation too slow"), std::string::npos) << "the reason follows the error line";
}

TEST_F(Downloader, StoppingTheRunAbortsARunningDownload) {
  struct Row {
    const char* name;
    std::atomic<bool>* flag;
  };
  // libcurl asks about once a second while nothing moves; a machine four times oversubscribed adds to that. Far
  // below the stall (120 s) and the low-speed limit (30 s), which would end the transfer without a stop.
  constexpr auto kStopBound = 8s;
  const Row rows[] = {{"StopRequested", &g_stopRequested}, {"WindowClosed", &g_windowClosed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string relative = std::string(row.name) + ".bin";
    server_->serve(relative, std::string(4096, 's'));
    server_->fault(relative, {{"fault", "stall"}, {"seconds", 120}});
    auto result = std::async(std::launch::async, [&] { return download(relative, relative); });
    // The server has taken the request: the transfer is under way, and without the stop it would last 30 s.
    ASSERT_TRUE(server_->waitForRequest(relative, 60s));
    row.flag->store(true);
    ASSERT_EQ(result.wait_for(kStopBound), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(fs::exists(relative));
    EXPECT_FALSE(fs::exists(relative + ".part"));
    EXPECT_NE(test::logText().find("stopped because the program is stopping"), std::string::npos);
    row.flag->store(false);
  }
}

TEST_F(Downloader, StoppingTheRunEndsTheDataFileCheck) {
  test::writeFile("whole.enc", test::encryptText(key_, std::string(3 * 4096, 'p')));
  ASSERT_EQ(lf_checkEncOnly("whole.enc"), "");
  g_stopRequested.store(true);
  EXPECT_EQ(lf_checkEncOnly("whole.enc"), "the download was stopped because the program is stopping");
  EXPECT_FALSE(fs::exists("whole.enc.xml")) << "no plain file is left";
}

// Read as the start-up reads it: the whole stream up to its final chunk, nothing after it, and the reader's parse.
TEST_F(Downloader, DataFilesMustBeReadWholeByTheirReader) {
  struct Row {
    const char* name;
    std::string body;
    const char* fault;
    std::string reason;  // "" = the download counts
    bool keyMismatch = false;
  };
  // Whole chunks: bytes after a short final chunk would be glued to it.
  const std::string plain(8192, 'p');
  const std::string fourChunks(3 * 4096 + 100, 'q');
  const Row rows[] = {
      {"Whole", test::encryptText(key_, plain), "", ""},
      {"TrailingBytes", test::encryptText(key_, plain, test::EncBreak::TrailingBytes), "",
       "Data after the final chunk"},
      {"FinalTagOnChunk2Of4", test::encryptText(key_, fourChunks, test::EncBreak::FinalInside), "",
       "Data after the final chunk"},
      {"OtherKey", test::encryptText(test::makeKey(99), plain), "", "Decryption failed", true},
      {"NoFinalChunk", test::encryptText(key_, plain, test::EncBreak::NoFinalChunk), "",
       "The stream ends without its final chunk"},
      {"CutChunk", test::encryptText(key_, plain, test::EncBreak::CutChunk), "", "Decryption failed"},
      {"HeaderOnly", test::encryptText(key_, plain, test::EncBreak::HeaderOnly), "", "No data after the stream header"},
      {"ShortHeader", test::encryptText(key_, plain, test::EncBreak::ShortHeader), "",
       "Input is shorter than the stream header"},
      {"ParseRefuses", test::encryptText(key_, std::string(100, 'r')), "", "the reader's reason"},
      // Its first chunk fails as another key's would: no decryption can tell the two apart.
      {"HtmlPage", test::encryptText(key_, plain), "html200", "Decryption failed", true},
      {"CutTransfer", test::encryptText(key_, plain), "cut", "Transferred a partial file"},
  };
  // Takes only the plain texts served whole, so it also shows that it is handed all of the text.
  const PlainFileCheck parse = [&](const fs::path& plainFile) {
    const std::string text = test::readFile(plainFile);
    return text == plain || text == fourChunks ? std::string() : std::string("the reader's reason");
  };
  fs::create_directories("input");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = std::string(row.name) + ".enc";
    server_->serve("11/" + name, row.body);
    if (*row.fault != '\0') server_->fault("11/" + name, row.fault);
    const fs::path destination = fs::path("input") / name;
    test::writeFile(destination, kOld);
    const bool ok = row.reason.empty();

    DownloadFailure failure;
    EXPECT_EQ(gf_downloadDataFile(name, destination, parse, &failure), ok);
    EXPECT_TRUE(test::readFile(destination) == (ok ? row.body : kOld)) << "the old file stays unless it is good";
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
    EXPECT_FALSE(fs::exists(destination.string() + ".part.xml")) << "no plain file is left";
    const std::string url = server_->url("11/" + name);
    const std::string log = test::logText();
    if (ok) {
      EXPECT_NE(log.find("Downloaded '" + url + "' to 'input/" + name + "'"), std::string::npos);
    } else {
      EXPECT_NE(log.find("Download error: '" + row.reason + "' for " + url), std::string::npos);
      EXPECT_NE(log.find("==> Downloading '" + url + "' failed !"), std::string::npos);
      EXPECT_EQ(failure.url, url);
      EXPECT_EQ(failure.reason, row.reason);
      EXPECT_EQ(failure.keyMismatch, row.keyMismatch);
    }
  }
}

TEST_F(Downloader, DataFileWithoutTheKeyNeverCounts) {
  test::EnvGuard noKey("TARVELON_DATA_KEY", std::nullopt);
  server_->serve("11/dbase.enc", test::encryptText(key_, "<root/>"));
  fs::create_directories("input");
  EXPECT_FALSE(gf_downloadDataFile("dbase.enc", fs::path("input") / "dbase.enc", lf_anyPlain));
  EXPECT_FALSE(fs::exists(fs::path("input") / "dbase.enc"));
  EXPECT_FALSE(fs::exists(fs::path("input") / "dbase.enc.part"));
  EXPECT_NE(test::logText().find("==> Downloading '" + server_->url("11/dbase.enc") + "' failed !"), std::string::npos);
}

TEST(DownloadUrl, OnlyHttpsOrLoopbackHttp) {
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://downloads.example.org/downloads/x", true},
      {"http://127.0.0.1:8080/downloads/x", true},
      {"http://127.3.4.5/downloads/x", true},
      {"http://localhost:1/downloads/x", true},
      {"http://[::1]:1/downloads/x", true},
      {"http://downloads.example.org/downloads/x", false},
      {"http://127.0.0.1.example.org/downloads/x", false},
      {"http://1270.0.0.1/downloads/x", false},
      {"http://10.0.0.1/downloads/x", false},
      {"http://user:secret@127.0.0.1/downloads/x", false},
      {"ftp://127.0.0.1/downloads/x", false},
      {"file:///etc/passwd", false},
      {"11/dbase.enc", false},
  };
  for (const Row& row : rows) EXPECT_EQ(gf_checkDownloadUrl(row.url).empty(), row.allowed) << row.url;
}

// The transfer would resolve them and fetch from outside /downloads/.
TEST(DownloadUrl, DotSegmentsPlainOrEscapedAreRefused) {
  struct Row {
    const char* name;
    const char* path;  // below https://downloads.example.org
    bool allowed;
  };
  const Row rows[] = {
      {"Plain", "/downloads/x", true},
      {"DotDot", "/downloads/../x", false},
      {"Dot", "/downloads/./x", false},
      {"DotDotAtTheEnd", "/downloads/..", false},
      {"EscapedLower", "/downloads/%2e%2e/x", false},
      {"EscapedUpper", "/downloads/%2E%2E/x", false},
      {"EscapedMixed", "/downloads/.%2E/x", false},
      {"EscapedDot", "/downloads/%2e/x", false},
      {"ThreeDotsIsAName", "/downloads/.../x", true},
      {"DotsInsideAName", "/downloads/a..b/x.enc", true},
      {"HiddenName", "/downloads/.x", true},
      {"DotDotInTheQuery", "/downloads/x?p=../y", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gf_checkDownloadUrl(std::string("https://downloads.example.org") + row.path).empty(), row.allowed);
  }
}

TEST_F(Downloader, RefusedUrlTouchesNothing) {
  CurlHandle handle;
  EXPECT_FALSE(gf_downloadFile(handle, "http://192.0.2.1/downloads/a.bin", "a.bin", true, kAnyBody));
  EXPECT_FALSE(fs::exists("a.bin"));
  EXPECT_FALSE(fs::exists("a.bin.part"));
  EXPECT_NE(test::logText().find("Download error: 'plain http only for loopback hosts' for http://192.0.2.1/"),
            std::string::npos);
}

TEST_F(Downloader, DownloadBaseAndItsOverride) {
  struct Row {
    const char* name;
    std::optional<std::string> override;
    std::string base;  // "" = refused
  };
  const Row rows[] = {
      {"Loopback", "http://127.0.0.1:4000/downloads/", "http://127.0.0.1:4000/downloads/"},
      {"Https", "https://mirror.example.org/downloads/", "https://mirror.example.org/downloads/"},
      {"PlainHttpElsewhere", "http://mirror.example.org/downloads/", ""},
      {"OtherPath", "https://mirror.example.org/files/", ""},
      {"NoTrailingSlash", "https://mirror.example.org/downloads", ""},
      {"Query", "https://mirror.example.org/downloads/?x=1", ""},
      {"NotAUrl", "downloads/", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::EnvGuard env("TARVELON_DOWNLOAD_BASE", row.override);
    EXPECT_EQ(gf_downloadBase(), row.base);
    if (row.base.empty()) {
      EXPECT_NE(test::logText().find("Download base '" + *row.override + "' not used"), std::string::npos);
    }
  }
  test::EnvGuard unset("TARVELON_DOWNLOAD_BASE", std::nullopt);
  const std::string built = gf_downloadBase();
  EXPECT_TRUE(built.starts_with("https://")) << built;
  EXPECT_TRUE(built.ends_with("/downloads/")) << built;
}

}  // namespace
}  // namespace qor
