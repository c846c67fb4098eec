#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hostlet::http {

struct Settings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8000;
    std::string server_name = "hostlet";
    // An idle connection, and a request that has begun, must go on within this time.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(5);
    // After a shutdown is triggered: time for requests to finish before idle connections close.
    std::chrono::milliseconds grace = std::chrono::seconds(2);
    // Then time before every connection still open is closed by force.
    std::chrono::milliseconds mercy = std::chrono::seconds(3);
    std::uint32_t header_limit = 8 * 1024;
    // Connections held at once. A web page makes a handful (a browser opens at most six to one
    // host); several pages, browsers and users on one machine, tens. Beyond this bound, a new
    // connection takes the place of the idle one nearest its deadline, so that clients that
    // connect and stall can neither grow the server without end nor keep others out.
    std::size_t max_connections = 512;

    static Settings release_defaults() { return {}; }
};

}  // namespace hostlet::http
