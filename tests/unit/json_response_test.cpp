/*
 * Pins down the exact status, headers and body bytes that json_response gives for the server's
 * small result records. Each case goes through expect_json, which builds one response and compares
 * it with a body written out in full, so a changed key, key order or space fails the test. The
 * first test covers the shape of the records, and the second the escaping of strings, carried by
 * the free-text member of HealthCheckResult.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http/field.hpp>

#include "server/command_result.hpp"
#include "server/json.hpp"
#include "server/services/can_open.hpp"
#include "server/services/health_check.hpp"
#include "server/services/open_url.hpp"

namespace {

using hostlet::server::json_response;
using hostlet::server::services::health_check::HealthCheckResult;

template <class Record>
void expect_json(const Record& record, const std::string& body) {
    const auto response = json_response(record);
    EXPECT_EQ(response.result(), hostlet::http::Status::ok);
    EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json");
    EXPECT_EQ(response.body(), body);
    // The length counts bytes, not characters: {"canOpen":true} gives "16", and each é in a body
    // adds two.
    EXPECT_EQ(response[boost::beast::http::field::content_length], std::to_string(body.size()));
}

TEST(JsonResponse, RecordsAreCompactObjectsInFieldOrder) {
    expect_json(hostlet::server::CommandResult{true}, R"({"success":true})");
    expect_json(hostlet::server::CommandResult{false}, R"({"success":false})");
    expect_json(hostlet::server::services::can_open::CanOpenResult{true}, R"({"canOpen":true})");
    expect_json(hostlet::server::services::can_open::CanOpenResult{false}, R"({"canOpen":false})");
    expect_json(hostlet::server::services::open_url::OpenURLResult{true}, R"({"opened":true})");
    expect_json(hostlet::server::services::open_url::OpenURLResult{false}, R"({"opened":false})");
    expect_json(HealthCheckResult{true, "0.0.8", false},
                R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":false})");
    expect_json(HealthCheckResult{false, "", true}, R"({"healthy":false,"currentVersion":"","autostartEnabled":true})");
}

TEST(JsonResponse, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
    // The control-character case passes its length, 4, because its text starts with a NUL byte, at
    // which a plain literal would end. The last three cases must come out unchanged: a slash, DEL
    // and multi-byte UTF-8 need no escape in JSON.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"say \"hi\"", R"(say \"hi\")"},
        {"a\\b", R"(a\\b)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\x00\x01\x1b\x1f", 4), R"(\u0000\u0001\u001b\u001f)"},
        {"1/2 </script>", "1/2 </script>"},
        {"\x7F", "\x7F"},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        expect_json(HealthCheckResult{true, c.text, true},
                    R"({"healthy":true,"currentVersion":")" + c.written + R"(","autostartEnabled":true})");
    }
}

}  // namespace
