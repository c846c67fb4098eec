#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util/os_error.hpp"

namespace {

TEST(OsError, NamesTheErrorAndItsNumber) {
    const std::string known = hostlet::util::os_error_text(ENOENT);
    EXPECT_NE(known.find("No such file or directory"), std::string::npos) << known;
    EXPECT_TRUE(known.ends_with(" (os error 2)")) << known;
}

// The system's own codes are error numbers on POSIX and GetLastError's codes on Windows, where the
// system gives the text (2 is a missing file on both).
TEST(OsError, NamesASystemCodeAndItsNumber) {
    const std::string known = hostlet::util::system_error_text(2);
    EXPECT_TRUE(known.ends_with(" (os error 2)")) << known;
    EXPECT_GT(known.size(), std::string(" (os error 2)").size()) << known;
}

// Whatever the system calls a number it does not know, the number is told.
TEST(OsError, NamesAnUnknownNumber) {
    for (const auto text : {hostlet::util::os_error_text, hostlet::util::system_error_text}) {
        const std::string unknown = text(99999);
        EXPECT_NE(unknown.find("99999"), std::string::npos) << unknown;
        EXPECT_TRUE(unknown.ends_with(" (os error 99999)")) << unknown;
    }
}

}  // namespace
