// The downloader: one checked transfer into "<name>.part", renamed over the old file only when it is good.
#include "refdata/downloader.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "platform/file_replace.h"
#include "refdata/enc_file.h"
#include "refdata/zip.h"
#include "shell/run_state.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

#ifdef TARVELON_BUILD_DOWNLOAD_BASE
constexpr std::string_view kBuiltBase = TARVELON_BUILD_DOWNLOAD_BASE;
#else
// A reserved name: a build without its own base never reaches any server.
constexpr std::string_view kBuiltBase = "https://downloads.tarvelon.example/downloads/";
#endif
constexpr const char* kBaseVariable = "TARVELON_DOWNLOAD_BASE";
constexpr std::string_view kBasePathEnd = "/downloads/";
constexpr const char* kUserAgent = "TRVN";
constexpr long kHttpOk = 200;
constexpr std::string_view kStopping = "the download was stopped because the program is stopping";
// What the decryption itself says; the failure record tells the key apart.
constexpr std::string_view kKeyDoesNotOpen = "Decryption failed";

std::atomic<long> g_connectTimeoutSeconds{DownloadLimits{}.connectTimeoutSeconds};
std::atomic<long> g_lowSpeedBytesPerSecond{DownloadLimits{}.lowSpeedBytesPerSecond};
std::atomic<long> g_lowSpeedSeconds{DownloadLimits{}.lowSpeedSeconds};

// Before the first easy handle of the process; the magic static makes any other thread wait for it.
void lf_curlReady() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

bool lf_stopping() { return g_stopRequested.load() || g_windowClosed.load(); }

// libcurl calls it while the transfer runs and about once a second while nothing moves.
int lf_progress(void* /*data*/, curl_off_t /*dlTotal*/, curl_off_t /*dlNow*/, curl_off_t /*ulTotal*/,
                curl_off_t /*ulNow*/) {
  return lf_stopping() ? 1 : 0;
}

// Where libcurl puts the body: the part file, and the count that keeps it within its bound.
struct BodySink {
  std::FILE* file = nullptr;
  std::uint64_t maxBytes = 0;
  std::uint64_t received = 0;
  bool tooLarge = false;
};

// A short count makes libcurl end the transfer at once.
std::size_t lf_writeBody(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* sink = static_cast<BodySink*>(data);
  const std::uint64_t length = static_cast<std::uint64_t>(size) * count;
  if (length > sink->maxBytes - sink->received) {
    sink->tooLarge = true;
    return 0;
  }
  sink->received += length;
  return std::fwrite(bytes, 1, static_cast<std::size_t>(length), sink->file);
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};
using UrlText = std::unique_ptr<char, TextFree>;

UrlText lf_urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return UrlText();
  return UrlText(text);
}

std::string lf_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// 127.0.0.0/8 as four decimal octets.
bool lf_isIpv4Loopback(std::string_view host) {
  std::array<int, 4> octets{};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0 || ++part >= octets.size()) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
      octets[part] = octets[part] * 10 + (c - '0');
      if (octets[part] > 255) return false;
    } else {
      return false;
    }
  }
  return part == 3 && digits > 0 && octets[0] == 127;
}

bool lf_isLoopbackHost(std::string_view host) {
  const std::string lower = lf_lower(host);
  return lower == "localhost" || lower == "[::1]" || lower == "::1" || lf_isIpv4Loopback(lower);
}

// A "." or ".." segment, also spelt "%2e": the transfer would resolve it and leave the folder it names.
bool lf_hasDotSegment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string lower = lf_lower(segment);
    std::size_t dots = 0;
    std::size_t i = 0;
    while (i < lower.size() && dots <= 2) {
      if (lower[i] == '.') {
        i += 1;
      } else if (lower.compare(i, 3, "%2e") == 0) {
        i += 3;
      } else {
        break;
      }
      ++dots;
    }
    if (i == lower.size() && (dots == 1 || dots == 2)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

void lf_removePart(const fs::path& part) {
  std::error_code ec;
  fs::remove(part, ec);
}

// Logs the failure and hands it to the caller who asked for it.
void lf_downloadError(std::string_view reason, const std::string& url, DownloadFailure* failure) {
  gf_logLine(fmt::format("Download error: '{}' for {}", reason, url));
  if (failure != nullptr) *failure = DownloadFailure{url, std::string(reason)};
}

}  // namespace

CurlHandle::CurlHandle() {
  lf_curlReady();
  handle_ = curl_easy_init();
}

CurlHandle::~CurlHandle() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

long gf_downloadSslOptions() { return CURLSSLOPT_REVOKE_BEST_EFFORT; }

DownloadLimits gf_setDownloadLimits(const DownloadLimits& limits) {
  DownloadLimits previous;
  previous.connectTimeoutSeconds = g_connectTimeoutSeconds.exchange(limits.connectTimeoutSeconds);
  previous.lowSpeedBytesPerSecond = g_lowSpeedBytesPerSecond.exchange(limits.lowSpeedBytesPerSecond);
  previous.lowSpeedSeconds = g_lowSpeedSeconds.exchange(limits.lowSpeedSeconds);
  return previous;
}

std::string gf_checkDownloadUrl(const std::string& url) {
  lf_curlReady();
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return "out of memory";
  // As is: libcurl would otherwise resolve the dot segments before they could be seen.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return "not a valid URL";
  const UrlText scheme = lf_urlPart(parsed.get(), CURLUPART_SCHEME);
  const UrlText host = lf_urlPart(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return "not a valid URL";
  if (lf_urlPart(parsed.get(), CURLUPART_USER)) return "credentials in the URL";
  const UrlText path = lf_urlPart(parsed.get(), CURLUPART_PATH);
  if (path && lf_hasDotSegment(path.get())) return "a '.' or '..' segment in the path";
  const std::string schemeText = lf_lower(scheme.get());
  if (schemeText == "https") return {};
  if (schemeText == "http") return lf_isLoopbackHost(host.get()) ? std::string() : "plain http only for loopback hosts";
  return "only https is allowed";
}

std::string gf_downloadBase() {
  const char* override = std::getenv(kBaseVariable);
  const std::string base = (override != nullptr && *override != '\0') ? std::string(override) : std::string(kBuiltBase);
  std::string reason = gf_checkDownloadUrl(base);
  if (reason.empty()) {
    const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
      reason = "not a valid URL";
    } else {
      const UrlText path = lf_urlPart(parsed.get(), CURLUPART_PATH);
      const std::string_view pathText = path ? std::string_view(path.get()) : std::string_view();
      if (lf_urlPart(parsed.get(), CURLUPART_QUERY) || lf_urlPart(parsed.get(), CURLUPART_FRAGMENT) ||
          !pathText.ends_with(kBasePathEnd) || !base.ends_with(kBasePathEnd))
        reason = "the path must end in /downloads/";
    }
  }
  if (reason.empty()) return base;
  gf_logWarning(fmt::format("Download base '{}' not used: {}", base, reason));
  return {};
}

bool gf_downloadFile(CurlHandle& handle, const std::string& url, const fs::path& output, bool binary,
                     std::uint64_t maxBytes, const BodyCheck& check, DownloadFailure* failure) {
  if (!handle) {
    if (failure != nullptr) *failure = DownloadFailure{url, "no transfer handle"};
    return false;
  }
  fs::path part = output;
  part += u8".part";
  OwnedFile file;
  try {
    if (const std::string refused = gf_checkDownloadUrl(url); !refused.empty()) {
      lf_downloadError(refused, url, failure);
      return false;
    }
    // A stale part file or a link planted under its name is removed, never written through.
    lf_removePart(part);
    file = gf_createOwnerOnlyFile(part, binary);
    if (!file) {
      const std::string text = fmt::format("Could not open output file: {}", gf_pathToUtf8(output));
      gf_logLine(text);
      if (failure != nullptr) *failure = DownloadFailure{url, text};
      return false;
    }

    CURL* curl = handle.get();
    BodySink sink{file.get(), maxBytes};
    std::array<char, CURL_ERROR_SIZE> detail{};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &lf_writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, gf_downloadSslOptions());
    // Refuses an announced Content-Length beyond the bound before any byte of the body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, g_connectTimeoutSeconds.load());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, g_lowSpeedBytesPerSecond.load());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_lowSpeedSeconds.load());
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &lf_progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail.data());

    const CURLcode result = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Flushed through the handle that wrote it: a second open fails while a scanner holds the file.
    std::error_code flushError;
    if (result == CURLE_OK && status == kHttpOk && !sink.tooLarge) platform::flushToDisk(file.get(), part, flushError);
    const bool closed = std::fclose(file.release()) == 0 && !flushError;

    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      lf_downloadError(fmt::format("the body is larger than {} bytes", maxBytes), url, failure);
      lf_removePart(part);
      return false;
    }
    if (result != CURLE_OK) {
      lf_downloadError(curl_easy_strerror(result), url, failure);
      if (result == CURLE_ABORTED_BY_CALLBACK)
        gf_logIndented(kStopping);
      else if (detail[0] != '\0' && std::string_view(detail.data()) != curl_easy_strerror(result))
        gf_logIndented(detail.data());
      lf_removePart(part);
      return false;
    }
    // Redirects are not followed, and only a whole answer counts.
    if (status != kHttpOk) {
      lf_downloadError(fmt::format("HTTP status {}", status), url, failure);
      lf_removePart(part);
      return false;
    }
    if (!closed) {
      lf_downloadError(fmt::format("could not write {}", gf_pathToUtf8(part)), url, failure);
      lf_removePart(part);
      return false;
    }
    if (check) {
      if (const std::string bad = lf_stopping() ? std::string(kStopping) : check(part); !bad.empty()) {
        lf_downloadError(bad, url, failure);
        lf_removePart(part);
        return false;
      }
    }
    std::error_code ec;
    platform::renameOver(part, output, ec);
    if (ec) {
      lf_downloadError(fmt::format("could not replace {}: {}", gf_pathToUtf8(output), gf_errorText(ec)), url, failure);
      lf_removePart(part);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("Downloader exception: '{}', {} => {}", gf_errorText(e), url, gf_pathToUtf8(output)));
    if (failure != nullptr) *failure = DownloadFailure{url, gf_errorText(e)};
  }
  file.reset();
  lf_removePart(part);
  return false;
}

bool gf_downloadDataFile(const fs::path& fileName, const fs::path& destination, const PlainFileCheck& parse,
                         DownloadFailure* failure) {
  CurlHandle handle;
  const std::string url = fmt::format("{}{}/{}", gf_downloadBase(), g_programVersion.major, gf_pathToUtf8(fileName));
  bool keyMismatch = false;
  const BodyCheck check = [&parse, &keyMismatch](const fs::path& body) {
    return gf_checkEncBody(body, parse, &keyMismatch);
  };
  const bool ok = gf_downloadFile(handle, url, destination, true, g_maxEncBytes, check, failure);
  if (ok) {
    gf_logLine(fmt::format("Downloaded '{}' to '{}'", url, gf_pathToUtf8(destination)));
  } else {
    gf_logWarning(fmt::format("Downloading '{}' failed !", url));
    if (failure != nullptr) failure->keyMismatch = keyMismatch;
  }
  return ok;
}

// The start-up's own decryption and parse, stricter only in that a download must end exactly with its final chunk.
std::string gf_checkEncBody(const fs::path& body, const PlainFileCheck& parse, bool* keyMismatch) {
  fs::path plain = body;
  plain += u8".xml";
  const PlainFileGuard removeAfterReading(plain);
  try {
    const DataKey key = gf_readDataKey(gf_settingsFolder());
    if (!gf_dataKeyOpens(key, body)) {
      if (keyMismatch != nullptr) *keyMismatch = true;
      return std::string(kKeyDoesNotOpen);
    }
    gf_decryptStreamWithKey(key, body, plain, EncReading{.endsAtFinalChunk = true, .stopRequested = &lf_stopping});
    if (lf_stopping()) return std::string(kStopping);
    return parse(plain);
  } catch (const EncReadingStopped&) {
    return std::string(kStopping);
  } catch (const std::exception& e) {
    return gf_errorText(e);
  }
}

std::string gf_parseJsonBody(const fs::path& body, nlohmann::json& into) {
  std::ifstream in(body, std::ios::binary);
  if (!in) return "the file cannot be read";
  try {
    into = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    return gf_errorText(e);
  }
  return {};
}

std::string gf_checkZipBody(const fs::path& body) {
  std::string error;
  if (!ZipArchive::openForReading(body, error)) return "not a zip archive: " + error;
  return {};
}

std::string gf_checkPdfBody(const fs::path& body) {
  std::ifstream in(body, std::ios::binary);
  std::array<char, 5> head{};
  if (!in.read(head.data(), head.size()) || std::string_view(head.data(), head.size()) != "%PDF-")
    return "not a PDF document";
  return {};
}

}  // namespace qor
