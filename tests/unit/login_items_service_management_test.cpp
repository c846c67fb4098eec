#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/login_items/login_items_service_management.hpp"
#include "test_support.hpp"

// The ServiceManagement backend over a ServiceManagement of the test's own, reached through the
// same table of runtime functions that the macOS file fills from libobjc.
namespace {

namespace sm = hostlet::desktop::service_management;
using hostlet::desktop::LoginItem;
using hostlet::desktop::LoginItems;
using hostlet::logging::Level;
using hostlet::testing::outcome;
using sm::Status;

const LoginItem item{"MorvexHostlet", "/Users/u/Library/Application Support/MorvexHostlet/MorvexHostlet.app"};

struct FakeError {
    std::string domain;
    long code;
    std::string description;
};

// What -registerAndReturnError: or -unregisterAndReturnError: does: its answer, the NSError it
// gives with NO, and the status it leaves.
struct Reply {
    bool yes;
    std::optional<FakeError> error;
    long status_after;
};

// SMAppService as macOS 13 and later play it, with the runtime's rules: a message to nil answers
// zero, and an object handed back autoreleased dies when its pool is popped. Every misuse (a
// message outside a pool, to a dead object, or that SMAppService does not answer) fails the test.
class FakeServiceManagement {
public:
    FakeServiceManagement() { current = this; }
    ~FakeServiceManagement() { current = nullptr; }

    bool class_present = true;
    bool main_app_service_present = true;
    long status = static_cast<long>(Status::not_registered);
    Reply register_reply{true, std::nullopt, static_cast<long>(Status::enabled)};
    Reply unregister_reply{true, std::nullopt, static_cast<long>(Status::not_registered)};
    std::vector<std::string> sent;  // the messages sent to the main app service, but -status
    int open_pools = 0;

    static sm::ObjcRuntime runtime() {
        return {
            .get_class = get_class,
            .register_selector = register_selector,
            .send_for_object = send_for_object,
            .send_for_integer = send_for_integer,
            .send_with_error = send_with_error,
            .send_for_c_string = send_for_c_string,
            .push_autorelease_pool = push_pool,
            .pop_autorelease_pool = pop_pool,
        };
    }

    // The user switches the item off in System Settings, or back on.
    void user_switches(bool on) { status = static_cast<long>(on ? Status::enabled : Status::requires_approval); }

private:
    struct FakeObject {
        enum class Kind { service_class, service, error, string } kind;
        FakeError error;   // an error's
        std::string text;  // a string's
        bool alive = true;
    };

    static sm::Object object(FakeObject& fake) { return reinterpret_cast<sm::Object>(&fake); }

    static FakeObject* checked(sm::Object receiver, const std::string& message) {
        if (current->open_pools == 0) ADD_FAILURE() << message << " sent outside an autorelease pool";
        auto* fake = reinterpret_cast<FakeObject*>(receiver);
        if (fake != nullptr && !fake->alive) ADD_FAILURE() << message << " sent to an object its pool released";
        return fake;
    }

    static const std::string& name(sm::Selector selector) { return *reinterpret_cast<const std::string*>(selector); }

    // An object handed back autoreleased: it lives until the innermost pool is popped.
    FakeObject& autoreleased(FakeObject fake) {
        if (pools_.empty()) {  // already reported; kept alive, as the runtime would leak it
            released_.push_back(std::move(fake));
            return released_.back();
        }
        pools_.back().push_back(std::move(fake));
        return pools_.back().back();
    }

    static sm::Object get_class(const char* class_name) {
        if (std::string(class_name) != "SMAppService" || !current->class_present) return nullptr;
        return object(current->service_class_);
    }

    static sm::Selector register_selector(const char* selector_name) {
        const auto interned = current->selectors_.insert(selector_name).first;
        return reinterpret_cast<sm::Selector>(const_cast<std::string*>(&*interned));
    }

    static sm::Object send_for_object(sm::Object receiver, sm::Selector selector) {
        FakeObject* fake = checked(receiver, name(selector));
        if (fake == nullptr) return nullptr;
        if (fake->kind == FakeObject::Kind::service_class && name(selector) == "mainAppService") {
            return current->main_app_service_present ? object(current->service_) : nullptr;
        }
        if (fake->kind == FakeObject::Kind::error && name(selector) == "domain") {
            return object(current->autoreleased({FakeObject::Kind::string, {}, fake->error.domain}));
        }
        if (fake->kind == FakeObject::Kind::error && name(selector) == "localizedDescription") {
            return object(current->autoreleased({FakeObject::Kind::string, {}, fake->error.description}));
        }
        ADD_FAILURE() << "unexpected message " << name(selector) << " for an object";
        return nullptr;
    }

    static long send_for_integer(sm::Object receiver, sm::Selector selector) {
        FakeObject* fake = checked(receiver, name(selector));
        if (fake == nullptr) return 0;
        if (fake->kind == FakeObject::Kind::service && name(selector) == "status") return current->status;
        if (fake->kind == FakeObject::Kind::error && name(selector) == "code") return fake->error.code;
        ADD_FAILURE() << "unexpected message " << name(selector) << " for an integer";
        return 0;
    }

    static signed char send_with_error(sm::Object receiver, sm::Selector selector, sm::Object* error) {
        FakeObject* fake = checked(receiver, name(selector));
        if (fake == nullptr) return 0;
        const Reply* reply = nullptr;
        if (fake->kind == FakeObject::Kind::service && name(selector) == "registerAndReturnError:") {
            reply = &current->register_reply;
        } else if (fake->kind == FakeObject::Kind::service && name(selector) == "unregisterAndReturnError:") {
            reply = &current->unregister_reply;
        } else {
            ADD_FAILURE() << "unexpected message " << name(selector) << " with an error";
            return 0;
        }
        current->sent.push_back(name(selector));
        current->status = reply->status_after;
        if (!reply->yes && reply->error) {
            *error = object(current->autoreleased({FakeObject::Kind::error, *reply->error, {}}));
        }
        return reply->yes ? 1 : 0;
    }

    static const char* send_for_c_string(sm::Object receiver, sm::Selector selector) {
        FakeObject* fake = checked(receiver, name(selector));
        if (fake == nullptr) return nullptr;
        if (fake->kind == FakeObject::Kind::string && name(selector) == "UTF8String") return fake->text.c_str();
        ADD_FAILURE() << "unexpected message " << name(selector) << " for a C string";
        return nullptr;
    }

    static void* push_pool() {
        current->pools_.emplace_back();
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++current->open_pools));
    }

    static void pop_pool(void* pool) {
        if (reinterpret_cast<std::uintptr_t>(pool) != static_cast<std::uintptr_t>(current->open_pools)) {
            ADD_FAILURE() << "a pool popped out of order";
        }
        for (FakeObject& fake : current->pools_.back()) fake.alive = false;
        current->released_.splice(current->released_.end(), current->pools_.back());
        current->pools_.pop_back();
        --current->open_pools;
    }

    static inline FakeServiceManagement* current = nullptr;
    FakeObject service_class_{FakeObject::Kind::service_class, {}, {}};
    FakeObject service_{FakeObject::Kind::service, {}, {}};
    std::set<std::string> selectors_;
    std::deque<std::list<FakeObject>> pools_;
    std::list<FakeObject> released_;  // kept, so that a use after release is seen, not undefined
};

// The System Events backend in the fallback's place: records what reaches it.
class RecordingLoginItems final : public LoginItems {
public:
    mutable std::vector<std::string> calls;

    std::expected<void, std::string> add(const LoginItem& added) const override {
        calls.push_back("add " + added.name + " " + added.path);
        return {};
    }
    std::expected<void, std::string> remove(const LoginItem& removed) const override {
        calls.push_back("remove " + removed.name);
        return std::unexpected(std::string("failed to execute apple script with status 1"));
    }
    std::expected<bool, std::string> contains(const LoginItem& asked) const override {
        calls.push_back("contains " + asked.name);
        return true;
    }
};

class ServiceManagementTest : public ::testing::Test {
protected:
    std::shared_ptr<const LoginItems> backend(std::optional<std::string> load_failure = std::nullopt) {
        return sm::login_items(
            [this, load_failure]() -> std::expected<sm::ObjcRuntime, std::string> {
                ++loads_;
                if (load_failure) return std::unexpected(*load_failure);
                return FakeServiceManagement::runtime();
            },
            fallback_, [this](Level level, std::string_view message) { log_.emplace_back(level, message); });
    }

    void TearDown() override { EXPECT_EQ(system_.open_pools, 0) << "an autorelease pool left open"; }

    std::vector<std::string> records(Level level) const {
        std::vector<std::string> found;
        for (const auto& [record_level, message] : log_) {
            if (record_level == level) found.push_back(message);
        }
        return found;
    }

    FakeServiceManagement system_;
    std::shared_ptr<RecordingLoginItems> fallback_ = std::make_shared<RecordingLoginItems>();
    std::vector<std::pair<Level, std::string>> log_;
    int loads_ = 0;
};

const std::string switched_off = "the user switched the login item off (SMAppService status requiresApproval)";
const std::string where_to_turn_on =
    "the login item is switched off in System Settings › General › Login Items (SMAppService status "
    "requiresApproval): the agent leaves it off; the user turns it back on there";
const std::string signed_bundle_hint =
    "; ServiceManagement takes only a signed app bundle with a bundle identifier, started from its final place "
    "(not a translocated copy)";

TEST_F(ServiceManagementTest, OnlyEnabledStartsAtLogin) {
    const struct {
        long status;
        std::string enabled;
    } cases[] = {{0, "false"}, {1, "true"}, {2, "false"}, {3, "false"}, {4, "false"}, {-1, "false"}};
    const auto items = backend();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        system_.status = c.status;
        EXPECT_EQ(outcome(items->contains(item)), c.enabled);
    }
    EXPECT_TRUE(system_.sent.empty());  // asking changes nothing
    EXPECT_TRUE(fallback_->calls.empty());
}

TEST_F(ServiceManagementTest, EnableRegistersAndSucceedsOnlyWhenThenEnabled) {
    const FakeError not_permitted{"SMAppServiceErrorDomain", 1, "Operation not permitted"};
    const FakeError already{"SMAppServiceErrorDomain", 12, "Service is already registered"};
    const FakeError internal{"SMAppServiceErrorDomain", 2, "Internal failure"};
    const struct {
        std::string name;
        long status_before;
        Reply reply;
        std::string outcome;
    } cases[] = {
        {"registered", 0, {true, std::nullopt, 1}, "ok"},
        {"already enabled, registered again", 1, {true, std::nullopt, 1}, "ok"},
        {"a NO that leaves it enabled", 1, {false, already, 1}, "ok"},
        // An unsigned or translocated app.
        {"not permitted", 0, {false, not_permitted, 0},
         "SMAppService register failed: SMAppServiceErrorDomain 1 \"Operation not permitted\"; status notRegistered" +
             signed_bundle_hint},
        {"not found", 3, {false, internal, 3},
         "SMAppService register failed: SMAppServiceErrorDomain 2 \"Internal failure\"; status notFound" +
             signed_bundle_hint},
        {"another error", 0, {false, internal, 0},
         "SMAppService register failed: SMAppServiceErrorDomain 2 \"Internal failure\"; status notRegistered"},
        {"a NO without an error", 0, {false, std::nullopt, 0},
         "SMAppService register failed: no error given; status notRegistered"},
        {"a YES that leaves it off", 0, {true, std::nullopt, 0},
         "SMAppService register failed: no error given; status notRegistered"},
    };
    const auto items = backend();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system_.status = c.status_before;
        system_.register_reply = c.reply;
        system_.sent.clear();
        EXPECT_EQ(outcome(items->add(item)), c.outcome);
        EXPECT_EQ(system_.sent, std::vector<std::string>{"registerAndReturnError:"});
    }
    EXPECT_TRUE(records(Level::warn).empty());
    EXPECT_TRUE(fallback_->calls.empty());
}

// The user's choice stands: no register behind the user's back, a warning that says where to
// turn it back on, and false for the page.
TEST_F(ServiceManagementTest, AnItemTheUserSwitchedOffIsNotRegisteredAgain) {
    system_.status = static_cast<long>(Status::requires_approval);
    const auto items = backend();
    EXPECT_EQ(outcome(items->add(item)), switched_off);
    EXPECT_TRUE(system_.sent.empty());
    EXPECT_EQ(records(Level::warn), std::vector<std::string>{where_to_turn_on});
    EXPECT_EQ(outcome(items->contains(item)), "false");
}

// macOS 13 may answer the register itself with NO and requiresApproval when the user had
// switched the item off: the same answer and warning.
TEST_F(ServiceManagementTest, ARegisterThatEndsInRequiresApprovalIsTheUsersChoice) {
    system_.register_reply = {false, FakeError{"SMAppServiceErrorDomain", 1, "Operation not permitted"}, 2};
    EXPECT_EQ(outcome(backend()->add(item)), switched_off);
    EXPECT_EQ(records(Level::warn), std::vector<std::string>{where_to_turn_on});
}

TEST_F(ServiceManagementTest, TheUserSwitchesTheItemOffBetweenTwoCallsAndBackOn) {
    const auto items = backend();
    ASSERT_EQ(outcome(items->add(item)), "ok");
    EXPECT_EQ(outcome(items->contains(item)), "true");

    system_.user_switches(false);
    EXPECT_EQ(outcome(items->contains(item)), "false");
    EXPECT_EQ(outcome(items->add(item)), switched_off);
    EXPECT_EQ(outcome(items->add(item)), switched_off);
    EXPECT_EQ(system_.sent, std::vector<std::string>{"registerAndReturnError:"});  // the first add's only
    EXPECT_EQ(records(Level::warn).size(), 2u);

    system_.user_switches(true);
    EXPECT_EQ(outcome(items->contains(item)), "true");
    EXPECT_EQ(outcome(items->add(item)), "ok");
}

TEST_F(ServiceManagementTest, DisableUnregistersAndSucceedsWhenThenNotEnabled) {
    const FakeError not_registered{"SMAppServiceErrorDomain", 6, "Service not found"};
    const FakeError not_permitted{"SMAppServiceErrorDomain", 1, "Operation not permitted"};
    const struct {
        std::string name;
        long status_before;
        Reply reply;
        std::string outcome;
    } cases[] = {
        {"enabled", 1, {true, std::nullopt, 0}, "ok"},
        {"nothing registered", 0, {false, not_registered, 0}, "ok"},
        {"switched off by the user", 2, {true, std::nullopt, 0}, "ok"},
        {"still enabled", 1, {false, not_permitted, 1},
         "SMAppService unregister failed: SMAppServiceErrorDomain 1 \"Operation not permitted\"; status enabled" +
             signed_bundle_hint},
        {"a YES that leaves it enabled", 1, {true, std::nullopt, 1},
         "SMAppService unregister failed: no error given; status enabled"},
    };
    const auto items = backend();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system_.status = c.status_before;
        system_.unregister_reply = c.reply;
        system_.sent.clear();
        EXPECT_EQ(outcome(items->remove(item)), c.outcome);
        EXPECT_EQ(system_.sent, std::vector<std::string>{"unregisterAndReturnError:"});
    }
}

TEST_F(ServiceManagementTest, NoMainAppServiceFailsEveryCall) {
    system_.main_app_service_present = false;
    const auto items = backend();
    const std::string no_service = "SMAppService gave no main app service";
    EXPECT_EQ(outcome(items->add(item)), no_service);
    EXPECT_EQ(outcome(items->remove(item)), no_service);
    EXPECT_EQ(outcome(items->contains(item)), no_service);
    EXPECT_TRUE(fallback_->calls.empty());
}

// The backend decides once, at its first call, and says which serves.
TEST_F(ServiceManagementTest, LogsOnceThatServiceManagementServes) {
    const auto items = backend();
    EXPECT_TRUE(log_.empty());  // nothing before the first call: the log may not be there yet
    ASSERT_EQ(outcome(items->add(item)), "ok");
    EXPECT_EQ(outcome(items->contains(item)), "true");
    EXPECT_EQ(outcome(items->remove(item)), "ok");
    EXPECT_EQ(loads_, 1);
    EXPECT_EQ(records(Level::info),
              std::vector<std::string>{"login items through ServiceManagement (SMAppService mainAppService)"});
}

// macOS 10.13 to 12: ServiceManagement loads, SMAppService is not in it. Or the runtime does not
// load at all. Either way System Events serves every call, with the item the manager worked out.
TEST_F(ServiceManagementTest, FallsBackToSystemEventsWithoutSMAppService) {
    const struct {
        std::string name;
        bool class_present;
        std::optional<std::string> load_failure;
        std::string record;
    } cases[] = {
        {"no SMAppService", false, std::nullopt,
         "login items through System Events (osascript): SMAppService is missing (macOS 12 or earlier)"},
        {"no runtime", true, "dlopen(/usr/lib/libobjc.A.dylib, 0x0005): image not found",
         "login items through System Events (osascript): the Objective-C runtime could not be loaded: "
         "dlopen(/usr/lib/libobjc.A.dylib, 0x0005): image not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system_.class_present = c.class_present;
        fallback_->calls.clear();
        log_.clear();
        loads_ = 0;
        const auto items = backend(c.load_failure);
        EXPECT_EQ(outcome(items->add(item)), "ok");
        EXPECT_EQ(outcome(items->contains(item)), "true");
        EXPECT_EQ(outcome(items->remove(item)), "failed to execute apple script with status 1");
        EXPECT_EQ(fallback_->calls, (std::vector<std::string>{"add " + item.name + " " + item.path,
                                                              "contains " + item.name, "remove " + item.name}));
        EXPECT_TRUE(system_.sent.empty());
        EXPECT_EQ(loads_, 1);
        EXPECT_EQ(log_, (std::vector<std::pair<Level, std::string>>{{Level::info, c.record}}));
    }
}

}  // namespace
