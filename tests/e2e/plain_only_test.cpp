// An agent built without TLS (HOSTLET_TLS off) speaks plain HTTP only: a handshake is bytes that
// are no request, and no certificate is ever made.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "agent.hpp"
#include "ready.hpp"
#include "tls_session.hpp"

namespace hostlet::e2e {
namespace {

TEST(PlainOnly, AClientHelloIsAnsweredAsAnyRequestThatIsNone) {
    Agent agent;
    agent.wait_until_listening();
    TlsSession session;
    ASSERT_FALSE(session.handshake());
    const Response answer = agent.request(session.take_outgoing());
    EXPECT_EQ(answer.status, 400) << answer.raw;
    EXPECT_EQ(answer.body, "400 Bad Request (/)");

    EXPECT_THROW(Connection::tls(agent.port()), std::runtime_error);
    EXPECT_EQ(agent.get("/health-check").status, 200);
    EXPECT_FALSE(std::filesystem::exists(agent.app_dir() / "tls"));
}

}  // namespace
}  // namespace hostlet::e2e
