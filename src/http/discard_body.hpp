#pragma once

#include <cstdint>

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace hostlet::http {

// A request body that is read and dropped: no route reads bodies, and memory stays
// bounded whatever a client sends.
struct DiscardBody {
    struct value_type {};

    class reader {
    public:
        template <bool is_request, class Fields>
        reader(boost::beast::http::header<is_request, Fields>&, value_type&) {}

        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& error) { error = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
            error = {};
            return boost::beast::buffer_bytes(buffers);
        }

        void finish(boost::beast::error_code& error) { error = {}; }
    };
};

}  // namespace hostlet::http
