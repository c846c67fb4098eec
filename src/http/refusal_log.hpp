#pragma once

#include <string_view>

namespace hostlet::http {

// Records that clients can cause at will, most of them without being admitted. They share
// one limit: at most ten records in any one-second span, process-wide, a count of the ones
// left out included; that count ("<n> similar records suppressed") comes right before the
// next record written.

// A request refused as malformed: "Bad incoming request: <reason>".
void log_bad_request(std::string_view reason) noexcept;

// A connection ended by a failure in its own handling: "connection closed after a failure: <what>".
void log_connection_failure(std::string_view what) noexcept;

// The listener cannot take a connection (out of descriptors, say):
// "failed to accept connections: <reason>".
void log_accept_failure(std::string_view reason) noexcept;

// A TLS handshake that failed (at debug level, as the agent's own record, since any program on
// the machine can start one): "TLS handshake failed: <reason>".
void log_failed_handshake(std::string_view reason) noexcept;

// A waiting job found no thread and none could be made, so it was answered unrun:
// "a job of the <lane> lane was answered without running: <reason>".
void log_no_thread(std::string_view lane, std::string_view reason) noexcept;

}  // namespace hostlet::http
