// The TLS options every download sets: verification on, an unreachable revocation server tolerated.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "refdata/downloader.h"

namespace qor {
namespace {

// Schannel fails the handshake when the revocation server cannot be reached unless told to do its best; turning
// revocation checks off altogether would be the unsafe form.
TEST(DownloadTls, RevocationCheckedOnlyAsFarAsTheServerIsReachable) {
  const long bits = gf_downloadSslOptions();
  EXPECT_NE(bits & CURLSSLOPT_REVOKE_BEST_EFFORT, 0);
  EXPECT_EQ(bits & CURLSSLOPT_NO_REVOKE, 0);
}

}  // namespace
}  // namespace qor
