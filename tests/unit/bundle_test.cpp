#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "app_config.hpp"
#include "build_choices.hpp"

namespace {

// The property list as JSON, read by Python's plistlib: a real plist parser, not ours.
boost::json::object read_plist(const std::string& path) {
    const std::string command =
        "python3 -c 'import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], \"rb\"))))' '" +
        path + "'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        if (::pclose(pipe) != 0) ADD_FAILURE() << "plistlib could not read " << path;
    }
    boost::system::error_code error;
    const boost::json::value document = boost::json::parse(output, error);
    if (error || !document.is_object()) {
        ADD_FAILURE() << "no property list in " << path << ": " << output;
        return {};
    }
    return document.get_object();
}

std::string text(const boost::json::object& plist, std::string_view key) {
    const auto* value = plist.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->get_string()) : "<missing " + std::string(key) + ">";
}

TEST(Bundle, InfoPlistDeclaresTheEmbeddedIdentity) {
    const auto choices = hostlet::build_choices();
    const auto config = hostlet::embedded_app_config(choices.identity);
    const auto plist = read_plist(HOSTLET_INFO_PLIST);

    EXPECT_EQ(text(plist, "CFBundleIdentifier"), config.identifier);
    EXPECT_EQ(text(plist, "CFBundleName"), config.product_name);
    EXPECT_EQ(text(plist, "CFBundleExecutable"), config.product_name);
    EXPECT_EQ(text(plist, "CFBundleShortVersionString"), config.version.value_or(""));
    EXPECT_EQ(text(plist, "CFBundleVersion"), config.version.value_or(""));
    EXPECT_EQ(text(plist, "CFBundlePackageType"), "APPL");
    EXPECT_EQ(text(plist, "LSMinimumSystemVersion"), config.minimum_system_version);
    // macOS shows the .icns of the embedded icon list.
    const std::string icon = text(plist, "CFBundleIconFile");
    EXPECT_TRUE(std::ranges::any_of(config.icons, [&](const std::string& path) { return path.ends_with("/" + icon); }))
        << icon;
    EXPECT_TRUE(icon.ends_with(".icns")) << icon;
    // An agent: no Dock icon, no menu bar.
    ASSERT_TRUE(plist.contains("LSUIElement"));
    EXPECT_EQ(plist.at("LSUIElement"), true);
    // Without it the system refuses Apple events to System Events without asking the user.
    EXPECT_NE(text(plist, "NSAppleEventsUsageDescription").find("System Events"), std::string::npos);
}

TEST(Bundle, EntitlementsAllowAppleEventsUnderTheHardenedRuntime) {
    const auto entitlements = read_plist(HOSTLET_ENTITLEMENTS);
    ASSERT_TRUE(entitlements.contains("com.apple.security.automation.apple-events"));
    EXPECT_EQ(entitlements.at("com.apple.security.automation.apple-events"), true);
}

}  // namespace
