#pragma once

#include <string>

#include "http/request.hpp"

namespace hostlet::http {

// Appends an answer as it goes on the wire: the status line, the fields in their order, a
// blank line, then the body unless only the head is wanted (an answer to HEAD). One flat
// buffer, so that one write sends it all.
void append_wire_form(std::string& out, const Response& response, bool head_only);

}  // namespace hostlet::http
