#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string_type.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/version.hpp>
#include <boost/optional.hpp>

namespace hostlet::http {

// Reads one request: its request line and header fields into a message; its body is read and
// dropped, since no route reads bodies, so memory stays bounded whatever a client sends. A chunked
// body's trailer fields are noted and kept out of the message, where routes and guards would take
// them for header fields. (Beast's own parser adds them to the header before Boost 1.90, and since
// then drops most of them: it cannot tell whether a request had any.)
class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    using Message = boost::beast::http::request<boost::beast::http::empty_body>;

    const Message& get() const { return message_; }
    bool has_trailer_fields() const { return has_trailer_fields_; }

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;
    using Field = boost::beast::http::field;

    void on_request_impl(boost::beast::http::verb method, string_view method_string, string_view target, int version,
                         error_code&) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(Field name, string_view name_string, string_view value, error_code&) override;
#if BOOST_BEAST_VERSION >= 359  // Boost 1.90: trailer fields come through a hook of their own
    void on_trailer_field_impl(Field, string_view, string_view, error_code&) override { has_trailer_fields_ = true; }
#endif
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    Message message_;
    bool has_trailer_fields_ = false;
};

}  // namespace hostlet::http
