#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/executor.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace hostlet::http {

// Whether the client has closed its side of the connection, or reset it. Bytes it has sent
// are only looked at, never taken. A client that only stops sending cannot be told apart
// from one that has gone, and counts as gone.
bool client_has_gone(Socket& socket);

namespace detail {

// While bytes the client sent after its request wait unread, the socket stays readable, so a
// wait for readability would end at once, again and again; the client is looked at this often
// instead.
inline constexpr std::chrono::milliseconds client_check_period{100};

// A deferred request's job as its connection waits for it. The job's answer comes back on
// the connection's loop, unless the job is taken back before it starts: because its client
// has gone (no answer then) or because it found no thread in time (`late` answers). All but
// the job itself runs on the loop.
template <class Handler>
class WaitingAnswer : public std::enable_shared_from_this<WaitingAnswer<Handler>> {
public:
    WaitingAnswer(Handler handler, Socket& socket)
        : handler_(std::move(handler)), socket_(socket), loop_(socket.get_executor()), timer_(loop_), check_timer_(loop_) {}

    void start(const RunWaiting& run_waiting, const Waiting& waiting, std::function<Response()> finish,
               std::function<Response()> late) {
        withdraw_ = run_waiting(waiting.lane, [self = this->shared_from_this(), finish = std::move(finish)]() mutable {
            Response response = finish();
            // The loop holds the last reference, so that the timer ends there.
            const LoopExecutor loop = self->loop_;
            boost::asio::post(loop, [self = std::move(self), response = std::move(response)]() mutable {
                self->complete(std::move(response));
            });
        });
        if (waiting.start_within) {
            timer_.expires_after(*waiting.start_within);
            timer_.async_wait([self = this->shared_from_this(), late = std::move(late)](boost::system::error_code error) {
                if (!error && self->take_back()) self->complete(late());
            });
        }
        watch_client();
    }

private:
    using Timer = boost::asio::steady_timer::rebind_executor<LoopExecutor>::other;

    // Waits for anything to happen on the socket (more bytes, an end, a reset) and looks
    // whether the client has gone; once bytes are waiting, looks again every period, until
    // the answer is there.
    void watch_client() {
        socket_.async_wait(Socket::wait_read, [self = this->shared_from_this()](boost::system::error_code error) {
            self->look_at_client(error);
        });
    }

    void check_client_later() {
        check_timer_.expires_after(client_check_period);
        check_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code error) {
            if (error != boost::asio::error::operation_aborted) self->look_at_client({});
        });
    }

    void look_at_client(boost::system::error_code error) {
        if (done_) return;
        if (!error && socket_.is_open() && !client_has_gone(socket_)) return check_client_later();
        if (take_back()) complete(std::nullopt);
    }

    bool take_back() { return !done_ && withdraw_(); }

    void complete(std::optional<Response> response) {
        if (std::exchange(done_, true)) return;
        timer_.cancel();
        check_timer_.cancel();
        boost::system::error_code ignored;
        socket_.cancel(ignored);  // the watch; nothing else waits on the socket meanwhile
        std::move(handler_)(std::move(response));
    }

    Handler handler_;
    Socket& socket_;
    LoopExecutor loop_;
    Timer timer_;
    Timer check_timer_;
    Withdraw withdraw_;
    bool done_ = false;
};

}  // namespace detail

// Runs `finish` in the route's lane and completes with its answer on the socket's loop;
// completes with `late`'s answer when the job found no thread within the route's bound, and
// with none when the client went away before the job started. A job taken back never runs.
template <class CompletionToken>
auto async_answer_waiting(Socket& socket, const RunWaiting& run_waiting, const Waiting& waiting,
                          std::function<Response()> finish, std::function<Response()> late, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(std::optional<Response>)>(
        [&socket, &run_waiting, &waiting](auto handler, std::function<Response()> finish, std::function<Response()> late) {
            using Answer = detail::WaitingAnswer<decltype(handler)>;
            if (client_has_gone(socket)) {
                boost::asio::post(socket.get_executor(), [handler = std::move(handler)]() mutable {
                    std::move(handler)(std::optional<Response>());
                });
                return;
            }
            std::make_shared<Answer>(std::move(handler), socket)->start(run_waiting, waiting, std::move(finish), std::move(late));
        },
        token, std::move(finish), std::move(late));
}

}  // namespace hostlet::http
