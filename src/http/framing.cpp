#include "http/framing.hpp"

#include <boost/beast/http/field.hpp>

#include "http/authority.hpp"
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

// HTTP/1.1 needs exactly one Host, HTTP/1.0 at most one, and a Host names a host and port.
std::optional<std::string_view> host_refusal(const beast_http::request_header<>& header) {
    const std::size_t hosts = header.count(beast_http::field::host);
    if (hosts == 0 && header.version() >= 11) return "HTTP/1.1 request without Host";
    if (hosts == 0) return std::nullopt;
    if (hosts > 1) return "more than one Host";
    // Empty is what a client sends for a target without an authority.
    const std::string_view host = header[beast_http::field::host];
    if (!host.empty() && !is_host_and_port(host)) return "Host that is no host and port";
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> header_refusal(const beast_http::request_header<>& header) {
    if (header.count(beast_http::field::transfer_encoding) > 0) {
        if (header.version() < 11) return "transfer coding in an HTTP/1.0 request";
        if (!codings_are_chunked_alone(header)) return "transfer coding other than chunked";
    }
    return host_refusal(header);
}

std::expected<Request, Refusal> admit(const RequestParser& parser, const util::TypeMap& state,
                                      const ShutdownHandle& shutdown) {
    const auto& message = parser.get();
    if (parser.has_trailer_fields()) return std::unexpected(Refusal{.reason = "trailer fields in a chunked request"});
    Request request(message.method(), message.target(), message, state, shutdown);
    if (!request.well_formed()) return std::unexpected(Refusal{.reason = "invalid request target"});
    return request;
}

}  // namespace hostlet::http
