#pragma once

#include <functional>
#include <memory>

namespace hostlet::http {

// A one-shot trigger for the server's graceful shutdown, shared by all copies and safe
// to fire from any thread; firing it again changes nothing.
class ShutdownHandle {
public:
    ShutdownHandle() = default;
    explicit ShutdownHandle(std::function<void()> trigger) : trigger_(std::make_shared<std::function<void()>>(std::move(trigger))) {}

    void notify() const {
        if (trigger_ && *trigger_) (*trigger_)();
    }

private:
    std::shared_ptr<const std::function<void()>> trigger_;
};

}  // namespace hostlet::http
