#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util/os_error.hpp"

namespace {

TEST(OsError, NamesTheErrorAndItsNumber) {
    const std::string text = hostlet::util::os_error_text(ENOENT);
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
}

TEST(OsError, AnUnknownNumberKeepsTheTextTheSystemWrote) {
    // macOS's strerror_r fills the buffer and returns EINVAL for a number it does not know.
    EXPECT_STREQ(hostlet::util::xsi_error_text("Unknown error: 99999"), "Unknown error: 99999");
    EXPECT_STREQ(hostlet::util::xsi_error_text("Operation not permitted"), "Operation not permitted");
    EXPECT_STREQ(hostlet::util::xsi_error_text(""), "Unknown error");
    const std::string text = hostlet::util::os_error_text(99999);
    EXPECT_NE(text.find("99999 (os error 99999)"), std::string::npos) << text;
}

}  // namespace
