#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/query.hpp"

namespace {

using hostlet::server::query::single_field;

TEST(QuerySingleField, SettlesEachField) {
    const std::optional<std::string> absent;
    const struct {
        std::optional<std::string_view> query;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, absent},
        {"", absent},
        {"user_id=u", "u"},
        {"user_id=", ""},
        {"user_id", ""},
        {"user_id=a&user_id=b", absent},
        {"user_id=a&user_id=a", absent},
        {"user_id=a&user_id", absent},
        {"user_id=a%20b", "a b"},
        {"user_id=a+b", "a b"},
        {"user_id=%2B", "+"},
        {"user_id=%e2%82%ac", "\xE2\x82\xAC"},
        {"user_id=a=b", "a=b"},
        // A "%" that starts no escape stays as it is.
        {"user_id=100%", "100%"},
        {"user_id=%2", "%2"},
        {"user_id=%zz", "%zz"},
        // Bytes that are not UTF-8 after decoding become U+FFFD.
        {"user_id=%FF", "\xEF\xBF\xBD"},
        {"user_id=a%C3", "a\xEF\xBF\xBD"},
        // Names are decoded too, and compared exactly.
        {"user%5Fid=u", "u"},
        {"USER_ID=u", absent},
        {"user_id_=u", absent},
        {"x=1&user_id=u&y", "u"},
        {"&&user_id=u&&", "u"},
        {"&&", absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query ? std::string(*c.query) : "(no query)");
        EXPECT_EQ(single_field(c.query, "user_id"), c.expected);
    }
}

TEST(QuerySingleField, FieldsAreSettledIndependently) {
    const std::string_view query = "path=x&user_id=u&_method=put&path=y";
    EXPECT_EQ(single_field(query, "path"), std::nullopt);
    EXPECT_EQ(single_field(query, "user_id"), "u");
    EXPECT_EQ(single_field(query, "_method"), "put");
}

}  // namespace
