#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app_config.hpp"
#include "build_choices.hpp"
#include "desktop_state.hpp"
#include "server/services/can_open.hpp"
#include "server_state.hpp"
#include "test_support.hpp"

namespace {

using hostlet::testing::TempDir;
using hostlet::testing::write_file;

// The check against a desktop state file in a scratch app location.
class CanOpenTest : public ::testing::Test {
protected:
    CanOpenTest() : state_(handle(), hostlet::Config{}, dir_.text(), "https://app.morvex.com") {}

    static hostlet::shell::AppHandle handle() {
        const hostlet::BuildChoices choices = hostlet::build_choices();
        auto app = hostlet::shell::Builder{}.build(hostlet::embedded_app_config(choices.identity));
        if (!app) throw std::runtime_error(app.error());
        return app->handle();
    }

    bool can_open(const std::string& desktop_state, const std::string& user_id) const {
        write_file(dir_ / "desktop.json", desktop_state);
        return hostlet::server::services::can_open::can_open(hostlet::DesktopState::from_server_state(state_), user_id);
    }

    TempDir dir_;
    hostlet::ServerState state_;
};

// The executable is looked up by the whole of its path; a NUL byte cannot be part of a file name.
TEST_F(CanOpenTest, AnExecutablePathWithANulByteNamesNoFile) {
    write_file(dir_ / "app.exe", "");
    std::filesystem::permissions(dir_ / "app.exe", std::filesystem::perms::owner_all);
    const std::string app = dir_.text() + "/app.exe";
    ASSERT_TRUE(can_open(R"({"executablePath":")" + app + R"(","authedUserIDs":["u1"]})", "u1"));
    EXPECT_FALSE(can_open(R"({"executablePath":")" + app + R"(\u0000.not-here","authedUserIDs":["u1"]})", "u1"));
}

}  // namespace
