#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "http/shutdown.hpp"
#include "util/type_map.hpp"

namespace hostlet::http {

using Status = boost::beast::http::status;
using Verb = boost::beast::http::verb;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A handler's answer, or the error status that the catcher answers for.
using Outcome = std::expected<Response, Status>;

// The target of a request line, split into its path and its query (both as received).
struct Target {
    std::string_view path;
    std::optional<std::string_view> query;
    // The path and the query as they were received; empty for an absolute form without a
    // path, whose path is "/".
    std::string_view origin_form;

    // Origin form ("/path?query"), or absolute form ("http://host:port/path?query"), whose
    // authority must be a host and port and is otherwise not used: the server answers for
    // its own address whatever a client names. Percent escapes must be well-formed, and every
    // byte printable ASCII. Nothing when the target is none of these.
    static std::optional<Target> parse(std::string_view target);
};

// An incoming request as handlers see it.
class Request {
public:
    Request(Verb method, std::string_view target, const boost::beast::http::fields& headers,
            const util::TypeMap& state, const ShutdownHandle& shutdown,
            std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now())
        : method_(method), target_(target), headers_(headers), state_(state), shutdown_(shutdown),
          received_at_(received_at) {
        if (auto parsed = Target::parse(target_)) {
            parts_ = *parsed;
            well_formed_ = true;
            if (parts_.origin_form.empty()) {
                implied_origin_form_ = "/" + (parts_.query ? "?" + std::string(*parts_.query) : "");
            }
        }
    }

    // Whether the target is one that Target::parse takes; otherwise the path is "/".
    bool well_formed() const { return well_formed_; }

    Verb method() const { return method_; }
    // The path and the query as received ("/path?query", even when the request line named
    // the server too); the whole target as received when it is not well-formed.
    std::string_view target() const {
        if (!well_formed_) return target_;
        return parts_.origin_form.empty() ? std::string_view(implied_origin_form_) : parts_.origin_form;
    }
    std::string_view path() const { return parts_.path; }
    std::optional<std::string_view> query() const { return parts_.query; }

    // The first value of a header.
    std::optional<std::string_view> header(std::string_view name) const {
        const auto found = headers_.find(name);
        if (found == headers_.end()) return std::nullopt;
        return std::string_view(found->value());
    }

    // State the server manages; it must have been handed over before the launch.
    template <class T>
    const T& state() const {
        return *state_.find<T>();
    }

    const ShutdownHandle& shutdown() const { return shutdown_; }

    // When the request had been read (by default, when it was made).
    std::chrono::steady_clock::time_point received_at() const { return received_at_; }

    // What a guard worked out that the handler of the same request uses too (the desktop state
    // that the origin was judged by, say), one value of each type. A guard taken again, as when
    // a queued job starts, keeps its new value in place of the old one. Only the thread that
    // handles the request at the time reads or keeps a value.
    template <class T>
    const T& keep(T value) const {
        locals_.insert(std::move(value));
        return *locals_.find<T>();
    }
    template <class T>
    const T* kept() const {
        return locals_.find<T>();
    }

private:
    Verb method_;
    std::string_view target_;
    Target parts_{"/", std::nullopt, "/"};
    bool well_formed_ = false;
    std::string implied_origin_form_;  // for an absolute form without a path
    const boost::beast::http::fields& headers_;
    const util::TypeMap& state_;
    const ShutdownHandle& shutdown_;
    std::chrono::steady_clock::time_point received_at_;
    mutable util::TypeMap locals_;
};

}  // namespace hostlet::http
