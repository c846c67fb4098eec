#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/executor.hpp"
#include "http/refusal_log.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace hostlet::http {

// Whether the client has closed its side of the connection, or reset it. Bytes it has sent
// are only looked at, never taken: so this looks at the TCP socket, below any TLS layer, which
// could not peek. A client that only stops sending cannot be told apart
// from one that has gone, and counts as gone.
bool client_has_gone(Socket& tcp_socket);

namespace detail {

// Whether the client has closed or reset its side behind bytes it sent that wait unread, which a
// peek at the first of them cannot tell. One definition per platform.
bool end_behind_unread_bytes(Socket& tcp_socket);

// While bytes the client sent after its request wait unread, the socket stays readable, so a
// wait for readability would end at once, again and again; the client is looked at this often
// instead.
inline constexpr std::chrono::milliseconds client_check_period{100};

// A deferred request's job as its connection waits for it. The job's answer comes back on
// the connection's loop, unless the job is taken back before it starts: because its client
// has gone (no answer then) or because it found no thread in time (`late` answers). A job
// that could not be handed to a thread at all is answered by `late` at once, and one that
// throws comes back as its exception. All but the job itself runs on the loop.
template <class Handler>
class WaitingAnswer : public std::enable_shared_from_this<WaitingAnswer<Handler>> {
public:
    WaitingAnswer(Handler handler, Socket& tcp_socket)
        : handler_(std::move(handler)), socket_(tcp_socket), loop_(tcp_socket.get_executor()), timer_(loop_), check_timer_(loop_) {}

    void start(const RunWaiting& run_waiting, const Waiting& waiting, std::function<Response()> finish,
               std::function<Response()> late) {
        auto handed = run_waiting(waiting.lane, [self = this->shared_from_this(), finish = std::move(finish)]() mutable {
            Outcome outcome = attempt(finish);
            // What the job held goes here, before the loop can end the connection and with it
            // what the job shares with the loop; the loop holds the last reference to this
            // answer, so that its timers end there.
            finish = nullptr;
            const LoopExecutor loop = self->loop_;
            boost::asio::post(loop, [self = std::move(self), outcome = std::move(outcome)]() mutable {
                self->complete(std::move(outcome));
            });
        });
        if (!handed) {
            log_no_thread(waiting.lane.name, handed.error());
            boost::asio::post(loop_, [self = this->shared_from_this(), late = std::move(late)] { self->answer_late(late); });
            return;
        }
        withdraw_ = std::move(*handed);
        if (waiting.start_within) {
            timer_.expires_after(*waiting.start_within);
            timer_.async_wait([self = this->shared_from_this(), late = std::move(late)](boost::system::error_code error) {
                if (!error && self->take_back()) self->answer_late(late);
            });
        }
        watch_client();
    }

private:

    // An answer, the exception that stopped it, or neither: the client has gone.
    struct Outcome {
        std::exception_ptr failure;
        std::optional<Response> response;
    };

    static Outcome attempt(const std::function<Response()>& answer) {
        try {
            return {nullptr, answer()};
        } catch (...) {
            return {std::current_exception(), std::nullopt};
        }
    }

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
        if (take_back()) complete({});
    }

    bool take_back() { return !done_ && withdraw_(); }

    void answer_late(const std::function<Response()>& late) { complete(attempt(late)); }

    void complete(Outcome outcome) {
        if (std::exchange(done_, true)) return;
        timer_.cancel();
        check_timer_.cancel();
        boost::system::error_code ignored;
        socket_.cancel(ignored);  // the watch; nothing else waits on the socket meanwhile
        std::move(handler_)(std::move(outcome.failure), std::move(outcome.response));
    }

    Handler handler_;
    Socket& socket_;
    LoopExecutor loop_;
    LoopTimer timer_;
    LoopTimer check_timer_;
    Withdraw withdraw_;
    bool done_ = false;
};

}  // namespace detail

// Runs `finish` in the route's lane and completes with its answer on the socket's loop;
// completes with `late`'s answer when the job found no thread within the route's bound or
// none could be made for it, and with none when the client went away before the job
// started. A job taken back never runs. An exception that ends the job, or `late`, is the
// operation's error.
template <class CompletionToken>
auto async_answer_waiting(Socket& tcp_socket, const RunWaiting& run_waiting, const Waiting& waiting,
                          std::function<Response()> finish, std::function<Response()> late, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(std::exception_ptr, std::optional<Response>)>(
        [&tcp_socket, &run_waiting, &waiting](auto handler, std::function<Response()> finish, std::function<Response()> late) {
            using Answer = detail::WaitingAnswer<decltype(handler)>;
            if (client_has_gone(tcp_socket)) {
                boost::asio::post(tcp_socket.get_executor(), [handler = std::move(handler)]() mutable {
                    std::move(handler)(std::exception_ptr(), std::optional<Response>());
                });
                return;
            }
            std::make_shared<Answer>(std::move(handler), tcp_socket)->start(run_waiting, waiting, std::move(finish), std::move(late));
        },
        token, std::move(finish), std::move(late));
}

}  // namespace hostlet::http
