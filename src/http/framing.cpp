#include "http/framing.hpp"

#include <boost/beast/http/field.hpp>

#include "util/text.hpp"

namespace hostlet::http {
namespace {

namespace beast_http = boost::beast::http;

std::string_view trim_optional_white_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the codings of every Transfer-Encoding field, taken as one list, are "chunked"
// alone. Empty list elements do not count, as in any field list.
bool codings_are_chunked_alone(const beast_http::request_header<>& header) {
    std::size_t codings = 0;
    const auto [first, last] = header.equal_range(beast_http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        std::string_view list = field->value();
        for (;;) {
            const auto comma = list.find(',');
            const std::string_view coding = trim_optional_white_space(list.substr(0, comma));
            if (!coding.empty() && (++codings > 1 || !util::equals_ignoring_ascii_case(coding, "chunked"))) return false;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return codings == 1;
}

}  // namespace

std::optional<std::string_view> framing_refusal(const beast_http::request_header<>& header) {
    if (header.count(beast_http::field::transfer_encoding) > 0 && !codings_are_chunked_alone(header)) {
        return "transfer coding other than chunked";
    }
    if (header.version() >= 11 && header.count(beast_http::field::host) == 0) return "HTTP/1.1 request without Host";
    return std::nullopt;
}

}  // namespace hostlet::http
