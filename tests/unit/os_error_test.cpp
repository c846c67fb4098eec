#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "util/os_error.hpp"

#if defined(__GLIBC__)
// glibc's XSI strerror_r, which the GNU one hides: like macOS's, it writes "Unknown error …"
// for a number it does not know and returns EINVAL.
extern "C" int __xpg_strerror_r(int error_number, char* buffer, std::size_t size);
#endif

namespace {

TEST(OsError, NamesTheErrorAndItsNumber) {
    const std::string text = hostlet::util::os_error_text(ENOENT);
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;

    const std::string unknown = hostlet::util::os_error_text(99999);
    EXPECT_NE(unknown.find("99999 (os error 99999)"), std::string::npos) << unknown;
}

TEST(OsError, AnXsiStrerrorKeepsTheTextItWroteForAnUnknownNumber) {
#if defined(__GLIBC__)
    char buffer[256] = {};
    ASSERT_EQ(__xpg_strerror_r(99999, buffer, sizeof buffer), EINVAL);
    EXPECT_STREQ(hostlet::util::xsi_error_text(buffer), "Unknown error 99999");
#endif
    EXPECT_STREQ(hostlet::util::xsi_error_text("Unknown error: 99999"), "Unknown error: 99999");
    EXPECT_STREQ(hostlet::util::xsi_error_text(""), "Unknown error");
}

}  // namespace
