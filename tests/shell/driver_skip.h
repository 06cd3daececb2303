// Skips a test whose check the test driver cannot make on this system, naming the reason.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "platform/test_driver.h"

#define SKIP_UNLESS_DRIVER_CAN(feature)                                                              \
  do {                                                                                               \
    if (const std::string_view why = ::platform::driverLacks(::platform::DriverFeature::feature); \
        !why.empty())                                                                                \
      GTEST_SKIP() << why;                                                                           \
  } while (false)
