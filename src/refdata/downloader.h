// Fetching one file from the download server: the libcurl handle, the checked download and the download base.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

typedef void CURL;

namespace qor {

// Owns one libcurl easy handle for one download; may hold none when libcurl could not make one.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  CURL* handle_ = nullptr;
};

// Tells whether a downloaded body is what it claims to be: empty when it is, else the reason.
using BodyCheck = std::function<std::string(const std::filesystem::path& body)>;

// The largest body of each kind of download; a larger one is refused as soon as it shows.
inline constexpr std::uint64_t g_maxVersionsJsonBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t g_maxRedirectZipBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t g_maxEncBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t g_maxPdfBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t g_maxInstallerPackageBytes = std::uint64_t{1} << 30;

// The transfer limits; only tests shorten them.
struct DownloadLimits {
  long connectTimeoutSeconds = 15;
  long lowSpeedBytesPerSecond = 1;
  long lowSpeedSeconds = 30;
};
// Returns the limits in force before.
DownloadLimits gf_setDownloadLimits(const DownloadLimits& limits);

// The SSL option bits of every download. Certificates are verified; only a revocation server that cannot be
// reached is tolerated, which Schannel otherwise fails the handshake on (OpenSSL ignores the bit).
long gf_downloadSslOptions();

// TARVELON_DOWNLOAD_BASE when set, else the base the program was built with; it ends in "/downloads/".
// An unusable override is a warning and gives the empty text, so no download goes anywhere.
std::string gf_downloadBase();
// Empty when the URL may be fetched: https, or http to a loopback host only, and no "." or ".." path segment,
// plain or escaped; else the reason.
std::string gf_checkDownloadUrl(const std::string& url);

// Why a download failed, as the log says it: the address and the reason. keyMismatch: the data key did not open
// the body's first chunk, as with a data file made with another key.
struct DownloadFailure {
  std::string url;
  std::string reason;
  bool keyMismatch = false;
};

// Downloads the URL into a new owner-only "<output>.part" and, with status 200, a body of at most maxBytes and
// one the check accepts, renames it over the output. A failure leaves an old output untouched and no part file,
// and is described in *failure when that is given. Aborts when the run is stopping, before the check too.
bool gf_downloadFile(CurlHandle& handle, const std::string& url, const std::filesystem::path& output, bool binary,
                     std::uint64_t maxBytes, const BodyCheck& check = {}, DownloadFailure* failure = nullptr);

// Parses a decrypted reference file the way the start-up reads it: empty when it would be read, else the reason.
using PlainFileCheck = std::function<std::string(const std::filesystem::path& plain)>;

// A reference-data file of the program's major version into the destination; the body must decrypt with the
// data key to its final chunk with nothing after it, and be accepted by the start-up's parse.
bool gf_downloadDataFile(const std::filesystem::path& fileName, const std::filesystem::path& destination,
                         const PlainFileCheck& parse, DownloadFailure* failure = nullptr);

// Body checks. The data-file check decrypts into a plain file beside the body, gone afterwards, and ends early
// when the run is stopping; *keyMismatch, when given, is set when the data key does not open the body.
std::string gf_checkEncBody(const std::filesystem::path& body, const PlainFileCheck& parse,
                            bool* keyMismatch = nullptr);
// Parses the body into the given JSON value, so that it is read only once.
std::string gf_parseJsonBody(const std::filesystem::path& body, nlohmann::json& into);
std::string gf_checkZipBody(const std::filesystem::path& body);
std::string gf_checkPdfBody(const std::filesystem::path& body);

}  // namespace qor
