#include "http_session.hpp"

#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <optional>
#include <vector>

namespace zorv_mivo::daemon {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Bytes read per wait for a new request; the rest of a head follows under its deadline.
constexpr std::size_t FIRST_READ = 4096;
// A refused request's unread body is read and thrown away for this long, at
// most up to the upload limit, so the client sees the reply rather than a reset.
constexpr auto LINGER = std::chrono::seconds(2);

// A request that arrived but cannot be parsed, as opposed to a connection
// that ended or timed out.
bool is_malformed(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, ServingContext& context) : stream_(std::move(socket)), context_(context) {
    ++context_.connections;
  }
  ~Session() { --context_.connections; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::wait_request, shared_from_this()));
  }

 private:
  const Limits& limits() const { return context_.limits; }
  std::string upload_limit_text() const { return std::to_string(limits().max_upload_bytes / MiB) + " MiB"; }

  // An idle connection costs its socket and this small buffer until the idle timeout.
  void wait_request() {
    if (buffer_.size() > 0) return read_head();  // a pipelined request is already here
    stream_.expires_after(limits().idle_timeout);
    stream_.async_read_some(buffer_.prepare(FIRST_READ),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_head();
                            });
  }

  void read_head() {
    head_ = {};
    keep_alive_ = false;
    close_after_reply_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
    // The parser refuses a longer Content-Length at once; each route's own
    // limit is judged with the rest of the head.
    parser_->body_limit(limits().max_upload_bytes);
    stream_.expires_after(limits().head_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_head, shared_from_this()));
  }

  void on_head(beast::error_code ec, std::size_t) {
    if (ec == http::error::header_limit) {
      return fail(431, "the request head is larger than " + std::to_string(limits().max_header_bytes) + " bytes");
    }
    if (ec == http::error::body_limit) return fail(413, "request body is larger than " + upload_limit_text());
    if (ec) return is_malformed(ec) ? fail(400, "malformed HTTP request") : close();
    head_ = parser_->get().base();
    keep_alive_ = parser_->keep_alive();
    const auto length = parser_->content_length();
    const std::optional<std::uint64_t> content_length = length ? std::optional(*length) : std::nullopt;
    // A POST without Content-Length or chunked framing has no body in HTTP/1.1,
    // but what its client sends next is most likely one: never read as a request.
    const bool unframed = !parser_->chunked() && !content_length && head_.method() == http::verb::post;
    const bool has_body = parser_->chunked() || content_length.value_or(0) > 0 || unframed;
    if (auto refusal = context_.api.refuse(head_, content_length, parser_->chunked())) {
      refusal->close = refusal->close || has_body;
      return send(std::move(*refusal));
    }
    const auto limit = context_.api.body_limit(head_);
    if (context_.api.is_upload(head_)) {
      // While its JSON is parsed the body is held four times over: itself,
      // the parser's text of the PNG field and its record of the raw token
      // (both grown by doubling), then the parsed text.
      auto share = context_.uploads->try_reserve(4 * content_length.value_or(limit));
      if (!share) {
        auto busy = Reply::error(503, "too many uploads are being received; try again shortly");
        busy.headers.emplace_back("Retry-After", "1");
        busy.close = has_body;
        return send(std::move(busy));
      }
      upload_ = *std::move(share);
    }
    parser_->body_limit(limit);
    close_after_reply_ = unframed;
    if (!has_body || unframed) return read_body(0);
    if (beast::iequals(head_[http::field::expect], "100-continue"))
      return send_continue(content_length.value_or(limit));
    read_body(content_length.value_or(limit));
  }

  void send_continue(std::size_t expected) {
    continue_.emplace(http::status::continue_, head_.version());
    stream_.expires_after(limits().head_deadline);
    http::async_write(stream_, *continue_, [self = shared_from_this(), expected](beast::error_code ec, std::size_t) {
      self->continue_.reset();
      if (ec) return self->close();
      self->read_body(expected);
    });
  }

  void read_body(std::size_t expected) {
    stream_.expires_after(body_deadline(limits(), expected));
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      return fail(413, "request body is larger than " + std::to_string(context_.api.body_limit(head_)) + " bytes");
    }
    if (ec) return close();
    auto answer = context_.api.handle(parser_->release());
    parser_.reset();
    if (auto* reply = std::get_if<Reply>(&answer)) {
      upload_ = Reservation();
      return send(std::move(*reply));
    }
    convert(std::move(std::get<Upload>(answer).body));
  }

  void convert(std::string body) {
    stream_.expires_never();
    set_answering(true);
    auto self = shared_from_this();
    ticket_ = context_.pool.submit(std::move(body), std::move(upload_), [self](auto result) {
      net::post(self->stream_.get_executor(),
                [self, result = std::move(result)]() mutable { self->on_converted(std::move(result)); });
    });
    watch_hangup();
  }

  // A client that hangs up while its conversion waits takes it off the queue.
  void watch_hangup() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->ticket_) return;
      char probe = 0;
      const auto n = recv(self->stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return self->close();
      if (n < 0) self->watch_hangup();
      // Otherwise the next pipelined request is arriving; it is read after this reply.
    });
  }

  void on_converted(Outcome<std::shared_ptr<const PublishedJob>> result) {
    if (closed_) return;
    ticket_.reset();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);  // ends the hang-up watch
    if (!result) {
      if (result.error().status == DROPPED) return close();
      return send(Reply::error(static_cast<unsigned>(result.error().status), result.error().message));
    }
    const auto& job = *result;
    const auto text = job->job();
    send(Reply::shared(job, text));
  }

  // A reply to a request whose head could not be read: the connection ends after it.
  void fail(unsigned status, std::string_view message) {
    auto reply = Reply::error(status, message);
    reply.close = true;
    send(std::move(reply));
  }

  void send(Reply reply) {
    context_.api.decorate(head_, reply);
    reply_ = std::move(reply);
    if (reply_.body.empty()) reply_.body = reply_.text;
    const bool close = reply_.close || !keep_alive_ || close_after_reply_;
    response_.emplace(static_cast<http::status>(reply_.status), head_.version());
    for (const auto& [name, value] : reply_.headers) response_->set(name, value);
    response_->keep_alive(!close);
    if (head_.method() == http::verb::head) {
      response_->content_length(reply_.body.size());
    } else {
      response_->body() = http::span_body<const char>::value_type(reply_.body.data(), reply_.body.size());
      response_->prepare_payload();
    }
    stream_.expires_after(body_deadline(limits(), reply_.body.size()));
    http::async_write(stream_, *response_, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
      self->response_.reset();
      self->reply_ = Reply();
      self->set_answering(false);
      if (ec) return self->close();
      if (close) return self->linger();
      self->wait_request();
    });
  }

  // Ends the connection after its last reply: what the client still sends
  // (a refused body) is read and dropped for a moment, so the reply is not
  // lost to a reset, then the socket closes.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    scratch_.resize(64 * 1024);
    stream_.expires_after(LINGER);
    drain(0);
  }

  void drain(std::size_t drained) {
    if (drained > limits().max_upload_bytes) return close();
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->drain(drained + n);
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    set_answering(false);
    if (ticket_) context_.pool.cancel(std::exchange(ticket_, nullptr));
    upload_ = Reservation();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  void set_answering(bool answering) {
    if (answering != answering_) context_.answering += answering ? 1 : -1;
    answering_ = answering;
  }

  beast::tcp_stream stream_;
  ServingContext& context_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  RequestHead head_;
  Reservation upload_;
  ConversionPool::Ticket ticket_;
  std::optional<http::response<http::empty_body>> continue_;
  Reply reply_;
  std::optional<http::response<http::span_body<const char>>> response_;
  std::vector<char> scratch_;  // only while lingering
  bool closed_ = false;
  bool answering_ = false;
  bool keep_alive_ = false;         // the current request allows another after it
  bool close_after_reply_ = false;  // what follows the current request is not one
};

}  // namespace

void serve_connection(tcp::socket socket, ServingContext& context) {
  if (context.connections >= context.limits.max_connections) {
    // Refused without touching the open connections: one short reply, sent
    // without waiting, then the socket closes.
    static constexpr std::string_view BUSY =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Connection: close\r\nContent-Length: 37\r\n\r\n{\"error\":\"too many open connections\"}";
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(BUSY.data(), BUSY.size()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  std::make_shared<Session>(std::move(socket), context)->start();
}

}  // namespace zorv_mivo::daemon
