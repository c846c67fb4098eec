#include "http/wire.hpp"

namespace hostlet::http {

void append_wire_form(std::string& out, const Response& response, bool head_only) {
    const unsigned version = response.version();
    out.append("HTTP/").append(1, static_cast<char>('0' + version / 10)).append(1, '.');
    out.append(1, static_cast<char>('0' + version % 10)).append(1, ' ');
    out.append(std::to_string(response.result_int())).append(1, ' ');
    out.append(response.reason()).append("\r\n");
    for (const auto& field : response) {
        out.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
    }
    out.append("\r\n");
    if (!head_only) out.append(response.body());
}

}  // namespace hostlet::http
