#include <gtest/gtest.h>

#include <string>

#include "desktop/login_items/login_items.hpp"
#include "test_support.hpp"

namespace {

using hostlet::desktop::LoginItem;
using hostlet::testing::TempDir;
using hostlet::testing::outcome;
using hostlet::testing::read_file;
using hostlet::testing::write_file;

// The fake list lies beside what the item opens, where a test reads it as a real system's list.
class FakeLoginItemsTest : public ::testing::Test {
protected:
    LoginItem item(const std::string& file_name = "MorvexHostlet") const {
        return {"MorvexHostlet", (dir_ / file_name).string()};
    }
    std::string list() const { return read_file(dir_ / std::string(hostlet::desktop::fake_login_items_file_name)); }
    void set_list(const std::string& text) const {
        write_file(dir_ / std::string(hostlet::desktop::fake_login_items_file_name), text);
    }

    TempDir dir_;
    const std::shared_ptr<const hostlet::desktop::LoginItems> items_ = hostlet::desktop::fake_login_items();
};

TEST_F(FakeLoginItemsTest, AddKeepsOneEntryOfTheNameHoweverOftenItRuns) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(outcome(items_->add(item())), "ok");
    EXPECT_EQ(list(), "MorvexHostlet\t" + item().path + "\n");
    EXPECT_EQ(outcome(items_->contains(item())), "true");
}

TEST_F(FakeLoginItemsTest, AddReplacesAStaleEntryAndLeavesOtherAppsAlone) {
    set_list("Other\t/elsewhere/Other\nMorvexHostlet\t/old/MorvexHostlet\nMorvexHostlet\t/older/MorvexHostlet\n");
    EXPECT_EQ(outcome(items_->contains(item())), "false");  // an entry of the name that opens another path
    ASSERT_EQ(outcome(items_->add(item())), "ok");
    EXPECT_EQ(list(), "Other\t/elsewhere/Other\nMorvexHostlet\t" + item().path + "\n");
}

TEST_F(FakeLoginItemsTest, RemoveTakesEveryEntryOfTheNameAndFailsWhenThereIsNone) {
    EXPECT_EQ(outcome(items_->remove(item())), "no login item named \"MorvexHostlet\"");  // no list at all
    set_list("MorvexHostlet\t/old\nOther\t/elsewhere/Other\nMorvexHostlet\t/older\n");
    ASSERT_EQ(outcome(items_->remove(item())), "ok");
    EXPECT_EQ(list(), "Other\t/elsewhere/Other\n");
    EXPECT_EQ(outcome(items_->remove(item())), "no login item named \"MorvexHostlet\"");
    EXPECT_EQ(outcome(items_->contains(item())), "false");
}

TEST_F(FakeLoginItemsTest, AListThatCannotBeWrittenFailsTheChange) {
    // A folder in the list's place.
    std::filesystem::create_directories(dir_ / std::string(hostlet::desktop::fake_login_items_file_name));
    EXPECT_NE(outcome(items_->add(item())), "ok");
}

}  // namespace
