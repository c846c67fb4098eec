#include "desktop/login_items/login_items_service_management.hpp"

#include <mutex>
#include <optional>

namespace hostlet::desktop::service_management {
namespace {

using logging::Level;

constexpr std::string_view login_items_settings = "System Settings › General › Login Items";

std::string status_name(Status status) {
    switch (status) {
        case Status::not_registered: return "notRegistered";
        case Status::enabled: return "enabled";
        case Status::requires_approval: return "requiresApproval";
        case Status::not_found: return "notFound";
    }
    return std::to_string(static_cast<long>(status));
}

// An NSError as the log shows it.
struct CallError {
    std::string domain;
    long code = 0;
    std::string description;
};

std::string error_text(const std::optional<CallError>& error) {
    if (!error) return "no error given";
    return error->domain + " " + std::to_string(error->code) + " \"" + error->description + "\"";
}

// "Operation not permitted" (EPERM), in ServiceManagement's domain or POSIX's.
bool not_permitted(const std::optional<CallError>& error) {
    return error && error->code == 1 &&
           (error->domain == "SMAppServiceErrorDomain" || error->domain == "NSPOSIXErrorDomain");
}

// Why a call failed: the error of the call, the status after it, and what an app that
// ServiceManagement cannot find or will not register is missing.
std::string failure(std::string_view call, const std::optional<CallError>& error, Status status) {
    std::string text =
        "SMAppService " + std::string(call) + " failed: " + error_text(error) + "; status " + status_name(status);
    if (status == Status::not_found || not_permitted(error)) {
        text +=
            "; ServiceManagement takes only a signed app bundle with a bundle identifier, started from its "
            "final place (not a translocated copy)";
    }
    return text;
}

// One backend call's conversation with ServiceManagement, in an autorelease pool of its own:
// what the runtime hands back lives until the conversation ends.
class Conversation {
public:
    Conversation(const ObjcRuntime& runtime, Object service_class)
        : runtime_(runtime), pool_(runtime.push_autorelease_pool()) {
        service_ = runtime_.send_for_object(service_class, selector("mainAppService"));
    }
    ~Conversation() { runtime_.pop_autorelease_pool(pool_); }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    bool has_service() const { return service_ != nullptr; }

    Status status() const { return static_cast<Status>(runtime_.send_for_integer(service_, selector("status"))); }

    // Sends -registerAndReturnError: or -unregisterAndReturnError:; the error it reports when it answers NO.
    std::expected<void, std::optional<CallError>> send(const char* message) const {
        Object error = nullptr;
        if (runtime_.send_with_error(service_, selector(message), &error) != 0) return {};
        if (error == nullptr) return std::unexpected(std::nullopt);
        return std::unexpected(CallError{
            .domain = text(runtime_.send_for_object(error, selector("domain"))),
            .code = runtime_.send_for_integer(error, selector("code")),
            .description = text(runtime_.send_for_object(error, selector("localizedDescription"))),
        });
    }

private:
    Selector selector(const char* name) const { return runtime_.register_selector(name); }

    // An NSString's UTF-8 bytes; nil is empty.
    std::string text(Object string) const {
        if (string == nullptr) return {};
        const char* bytes = runtime_.send_for_c_string(string, selector("UTF8String"));
        return bytes != nullptr ? std::string(bytes) : std::string();
    }

    const ObjcRuntime& runtime_;
    void* pool_;
    Object service_ = nullptr;
};

// The login item is the running app itself, which SMAppService knows by its bundle: the item's
// name and path go unused.
class ServiceManagementLoginItems final : public LoginItems {
public:
    ServiceManagementLoginItems(RuntimeLoader load_runtime, std::shared_ptr<const LoginItems> fallback, Log log)
        : load_runtime_(std::move(load_runtime)), fallback_(std::move(fallback)), log_(std::move(log)) {}

    std::expected<void, std::string> add(const LoginItem& item) const override {
        if (!choose()) return fallback_->add(item);
        Conversation conversation(*runtime_, service_class_);
        if (!conversation.has_service()) return no_service();
        // The user switched it off: registering again would overrule that choice.
        if (conversation.status() == Status::requires_approval) return switched_off();
        const auto registered = conversation.send("registerAndReturnError:");
        const Status status = conversation.status();
        if (status == Status::enabled) return {};
        if (status == Status::requires_approval) return switched_off();
        return std::unexpected(failure("register", registered ? std::nullopt : registered.error(), status));
    }

    std::expected<void, std::string> remove(const LoginItem& item) const override {
        if (!choose()) return fallback_->remove(item);
        Conversation conversation(*runtime_, service_class_);
        if (!conversation.has_service()) return no_service();
        const auto unregistered = conversation.send("unregisterAndReturnError:");
        const Status status = conversation.status();
        if (status != Status::enabled) return {};
        return std::unexpected(failure("unregister", unregistered ? std::nullopt : unregistered.error(), status));
    }

    // Enabled only: an item the user switched off, or that was never registered, does not start.
    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        if (!choose()) return fallback_->contains(item);
        Conversation conversation(*runtime_, service_class_);
        if (!conversation.has_service()) return no_service();
        return conversation.status() == Status::enabled;
    }

private:
    // Whether SMAppService serves, decided at the first call, once the log is there to say which does.
    bool choose() const {
        std::call_once(chosen_, [this] {
            const std::string through_system_events = "login items through System Events (osascript): ";
            auto runtime = load_runtime_();
            if (!runtime) {
                log_(Level::info,
                     through_system_events + "the Objective-C runtime could not be loaded: " + runtime.error());
                return;
            }
            service_class_ = runtime->get_class("SMAppService");
            if (service_class_ == nullptr) {
                log_(Level::info, through_system_events + "SMAppService is missing (macOS 12 or earlier)");
                return;
            }
            runtime_ = *runtime;
            log_(Level::info, "login items through ServiceManagement (SMAppService mainAppService)");
        });
        return runtime_.has_value();
    }

    std::unexpected<std::string> switched_off() const {
        log_(Level::warn, "the login item is switched off in " + std::string(login_items_settings) +
                              " (SMAppService status requiresApproval): the agent leaves it off; the user turns "
                              "it back on there");
        return std::unexpected(
            std::string("the user switched the login item off (SMAppService status requiresApproval)"));
    }

    static std::unexpected<std::string> no_service() {
        return std::unexpected(std::string("SMAppService gave no main app service"));
    }

    const RuntimeLoader load_runtime_;
    const std::shared_ptr<const LoginItems> fallback_;
    const Log log_;
    // Set once, in choose(); only read after.
    mutable std::once_flag chosen_;
    mutable std::optional<ObjcRuntime> runtime_;
    mutable Object service_class_ = nullptr;
};

}  // namespace

void log_to_agent(Level level, std::string_view message) { logging::log(level, logging::app_target, message); }

std::shared_ptr<const LoginItems> login_items(RuntimeLoader load_runtime, std::shared_ptr<const LoginItems> fallback,
                                              Log log) {
    return std::make_shared<const ServiceManagementLoginItems>(std::move(load_runtime), std::move(fallback),
                                                               std::move(log));
}

}  // namespace hostlet::desktop::service_management
