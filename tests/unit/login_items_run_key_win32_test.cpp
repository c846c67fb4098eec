// The Run-key backend against the user's real registry. Every case works on a value of a name of
// its own, never the product's, and removes what it wrote, so that a run on a developer's Windows
// leaves that user's start-up entries as they were.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/login_items/login_items.hpp"
#include "util/wide_text.hpp"

namespace hostlet::desktop {
namespace {

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

void write_value(const wchar_t* key_path, const std::wstring& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void write_text(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) {
    write_value(kRunKey, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void write_approval(const std::wstring& name, std::vector<BYTE> bytes) {
    write_value(kApprovedKey, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

void delete_value(const wchar_t* key_path, const std::wstring& name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    ::RegDeleteValueW(key, name.c_str());
    ::RegCloseKey(key);
}

// The value's type and data as stored; none when it is missing.
struct Stored {
    DWORD type;
    std::vector<BYTE> data;
};
std::optional<Stored> read_value(const wchar_t* key_path, const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key_path, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    if (::RegGetValueW(HKEY_CURRENT_USER, key_path, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    data.resize(size);
    return Stored{type, data};
}

// The Run value's text, as Windows would run it.
std::optional<std::string> run_text(const std::wstring& name) {
    const auto stored = read_value(kRunKey, name);
    if (!stored) return std::nullopt;
    std::wstring text(reinterpret_cast<const wchar_t*>(stored->data.data()), stored->data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return util::narrow(text);
}

// How many values of the Run key name `name`, whatever the letter case.
int values_named(const std::wstring& name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    int count = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[512];
        DWORD length = 512;
        if (::RegEnumValueW(key, index, value_name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (::CompareStringOrdinal(value_name, static_cast<int>(length), name.c_str(), static_cast<int>(name.size()),
                                   TRUE) == CSTR_EQUAL) {
            ++count;
        }
    }
    ::RegCloseKey(key);
    return count;
}

class RunKeyLoginItems : public testing::Test {
protected:
    void SetUp() override {
        item_ = {"HostletRunKeyTest" + std::to_string(::GetCurrentProcessId()), "C:/Users/Tester/Apps/Morvex/Hostlet.exe"};
        name_ = util::widen(item_.name);
        TearDown();
    }
    void TearDown() override {
        delete_value(kRunKey, name_);
        delete_value(kApprovedKey, name_);
    }

    bool contains(const LoginItem& item) {
        const auto found = items_->contains(item);
        EXPECT_TRUE(found) << found.error();
        return found.value_or(false);
    }
    bool contains() { return contains(item_); }

    std::shared_ptr<const LoginItems> items_ = run_key_login_items();
    LoginItem item_;
    std::wstring name_;
};

TEST_F(RunKeyLoginItems, AddWritesOneQuotedPathWithBackslashesAndRepeatsKeepOne) {
    EXPECT_FALSE(contains());
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(items_->add(item_));
    EXPECT_EQ(values_named(name_), 1);
    const auto stored = read_value(kRunKey, name_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(run_text(name_), R"("C:\Users\Tester\Apps\Morvex\Hostlet.exe")");
    EXPECT_TRUE(contains());
}

TEST_F(RunKeyLoginItems, AddReplacesAnEntryForAnotherPlaceOrOfAnotherType) {
    write_text(name_, LR"("C:\Elsewhere\Hostlet.exe")");
    EXPECT_FALSE(contains());
    ASSERT_TRUE(items_->add(item_));
    EXPECT_TRUE(contains());

    const DWORD number = 1;
    write_value(kRunKey, name_, REG_DWORD, &number, sizeof number);
    EXPECT_FALSE(contains());
    ASSERT_TRUE(items_->add(item_));
    EXPECT_EQ(read_value(kRunKey, name_)->type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(contains());
}

// The value may have been written by hand or by an installer: the same file in another spelling
// is this executable; a file of a longer or shorter name, or another one, is not.
TEST_F(RunKeyLoginItems, ContainsComparesTheProgramAsWindowsNamesFiles) {
    struct Case {
        std::wstring data;
        bool names_this_executable;
    };
    const std::vector<Case> cases = {
        {LR"("C:\Users\Tester\Apps\Morvex\Hostlet.exe")", true},
        {LR"("c:\users\tester\APPS\morvex\HOSTLET.EXE")", true},
        {LR"("C:/Users/Tester/Apps/Morvex/Hostlet.exe")", true},
        {LR"(C:\Users\Tester\Apps\Morvex\Hostlet.exe)", true},
        {LR"(  "C:\Users\Tester\Apps\Morvex\Hostlet.exe" --minimized)", true},
        {LR"("C:\Users\Tester\Apps\Morvex\Hostlet.exe.old")", false},
        {LR"("C:\Users\Tester\Apps\Morvex\Hostlet")", false},
        {LR"("D:\Users\Tester\Apps\Morvex\Hostlet.exe")", false},
        {LR"(C:\Users\Tester\Apps\Morvex\Hostlet.exe --minimized)", false},
        {L"", false},
        {LR"(")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(util::narrow(c.data));
        write_text(name_, c.data);
        EXPECT_EQ(contains(), c.names_this_executable);
    }
}

TEST_F(RunKeyLoginItems, AnExpandableCommandIsComparedAsWindowsExpandsIt) {
    ::SetEnvironmentVariableW(L"HOSTLET_TEST_APPS", L"C:\\Users\\Tester\\Apps");
    write_text(name_, LR"("%HOSTLET_TEST_APPS%\Morvex\Hostlet.exe")", REG_EXPAND_SZ);
    EXPECT_TRUE(contains());
    ::SetEnvironmentVariableW(L"HOSTLET_TEST_APPS", nullptr);
}

TEST_F(RunKeyLoginItems, PathsBeyondAsciiRoundTripAsUtf16) {
    const LoginItem item{item_.name, "C:/Users/Jos\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x99\x82/Hostlet.exe"};
    ASSERT_TRUE(items_->add(item));
    EXPECT_EQ(run_text(name_), "\"C:\\Users\\Jos\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x99\x82\\Hostlet.exe\"");
    EXPECT_TRUE(contains(item));
    EXPECT_FALSE(contains());
}

// Task Manager's Startup page keeps the entry and records the user's switch beside it: an odd first
// byte is off. The backend reads the switch and never writes it, whatever it adds or removes.
// A fresh Wine prefix has no StartupApproved key until this test makes it (the cases above run
// without it); Windows keeps one, with values of other programs, which no case here touches.
TEST_F(RunKeyLoginItems, TheUsersSwitchInStartupApprovedIsReadAndNeverWritten) {
    ASSERT_TRUE(items_->add(item_));
    struct Case {
        std::vector<BYTE> approval;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {{0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01}, false},
        {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0x07, 0, 0, 0}, false},
        {{0x06, 0, 0, 0}, true},
        {{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.approval));
        write_approval(name_, c.approval);
        EXPECT_EQ(contains(), c.enabled);
    }

    const std::vector<BYTE> off = {0x03, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    write_approval(name_, off);
    ASSERT_TRUE(items_->add(item_));
    EXPECT_FALSE(contains()) << "enabling again does not overrule the user's switch";
    ASSERT_TRUE(items_->remove(item_));
    const auto approval = read_value(kApprovedKey, name_);
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->data, off);
}

TEST_F(RunKeyLoginItems, RemoveDeletesTheValueAndFailsWhenThereIsNone) {
    const LoginItem other{item_.name + "Other", item_.path};
    ASSERT_TRUE(items_->add(item_));
    ASSERT_TRUE(items_->add(other));
    ASSERT_TRUE(items_->remove(item_));
    EXPECT_EQ(values_named(name_), 0);
    EXPECT_FALSE(contains());
    EXPECT_TRUE(contains(other)) << "another value of the key was touched";
    ASSERT_TRUE(items_->remove(other));

    const auto again = items_->remove(item_);
    ASSERT_FALSE(again);
    // The system's text for ERROR_FILE_NOT_FOUND, not the C library's for errno 2.
    EXPECT_TRUE(again.error().ends_with(" (os error 2)")) << again.error();
    EXPECT_EQ(again.error().find("No such file or directory"), std::string::npos) << again.error();
}

}  // namespace
}  // namespace hostlet::desktop
