#include "http/request_parser.hpp"

namespace hostlet::http {

void RequestParser::on_request_impl(boost::beast::http::verb method, string_view method_string, string_view target,
                                    int version, error_code&) {
    message_.target(target);
    if (method == boost::beast::http::verb::unknown) {
        message_.method_string(method_string);
    } else {
        message_.method(method);
    }
    message_.version(version);
}

void RequestParser::on_field_impl(Field name, string_view name_string, string_view value, error_code&) {
    // Before Boost 1.90, trailer fields come here too, once the header is done.
    if (is_header_done()) {
        has_trailer_fields_ = true;
        return;
    }
    message_.insert(name, name_string, value);
}

}  // namespace hostlet::http
