#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util/os_error.hpp"

namespace {

TEST(OsError, NamesTheErrorAndItsNumber) {
    for (const auto text : {hostlet::util::os_error_text, hostlet::util::system_error_text}) {
        const std::string known = text(ENOENT);
        EXPECT_NE(known.find("No such file or directory"), std::string::npos) << known;
        EXPECT_TRUE(known.ends_with(" (os error 2)")) << known;

        // Whatever the C library calls a number it does not know, the number is told.
        const std::string unknown = text(99999);
        EXPECT_NE(unknown.find("99999"), std::string::npos) << unknown;
        EXPECT_TRUE(unknown.ends_with(" (os error 99999)")) << unknown;
    }
}

}  // namespace
