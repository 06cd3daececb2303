// Whether the shell tests run in the Windows build, for the few checks that hold on one system only.
#pragma once

namespace qor::test {

inline constexpr bool kWindowsBuild = TARVELON_TEST_WINDOWS != 0;

}  // namespace qor::test
