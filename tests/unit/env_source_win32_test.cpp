// The settings' environment on Windows: the wide one, in UTF-8.

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "config/process_environment.hpp"

namespace hostlet::config {
namespace {

// A value beyond the ANSI code page (and beyond the Basic Multilingual Plane) comes through whole,
// which the narrow environment would not carry.
TEST(ProcessEnvironment, CarriesTheWideEnvironmentAsUtf8) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"HOSTLET_TEST_WIDE", L"Jos\u00e9 \u65e5\u672c \U0001F642"));
    const auto entries = process_environment();
    ::SetEnvironmentVariableW(L"HOSTLET_TEST_WIDE", nullptr);
    EXPECT_NE(std::ranges::find(entries, "HOSTLET_TEST_WIDE=Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82"),
              entries.end());
    EXPECT_TRUE(std::ranges::none_of(entries, [](const std::string& entry) { return entry.empty(); }));
}

}  // namespace
}  // namespace hostlet::config
