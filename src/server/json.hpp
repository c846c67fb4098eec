#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "http/request.hpp"

namespace hostlet::server {

// A result record as the answer: status 200 and its compact JSON, keys in field order.
template <class Record>
http::Response json_response(const Record& record) {
    http::Response response(http::Status::ok, 11);
    response.set(boost::beast::http::field::content_type, "application/json");
    response.body() = boost::json::serialize(boost::json::value_from(record));
    response.prepare_payload();
    return response;
}

}  // namespace hostlet::server
