#include "http_session.hpp"

#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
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
#include <sstream>
#include <vector>

#include "daemon/vectorize_request.hpp"

namespace zorv_mivo::daemon {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Response = http::response<http::span_body<const char>>;

// Bytes read per wait for a new request; the rest of a head follows under its deadline.
constexpr std::size_t FIRST_READ = 4096;
// A chunked upload's share runs this far ahead of its bytes: one read and
// what the buffer already holds.
constexpr std::uint64_t READ_STEP = 128 * 1024;
// An interim response every HTTP/1.1 client skips. Sent when the client of a
// waiting conversion ends its side: one that only half-closed reads on, one
// that closed outright answers it with a reset.
constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

// A request that arrived but cannot be parsed, as opposed to a connection
// that ended or timed out.
bool is_malformed(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The one way from a reply to a response: the CORS headers that `head` (what
// was parsed of the request, maybe nothing) calls for, the body or, for HEAD,
// its length, and whether the connection ends. `reply` must outlive it.
Response make_response(const HttpApi& api, const RequestHead& head, Reply& reply, bool close) {
  api.decorate(head, reply);
  if (reply.body.empty()) reply.body = reply.text;
  Response response(static_cast<http::status>(reply.status), head.version());
  for (const auto& [name, value] : reply.headers) response.set(name, value);
  response.keep_alive(!close);
  if (head.method() == http::verb::head) {
    response.content_length(reply.body.size());
  } else {
    response.body() = Response::body_type::value_type(reply.body.data(), reply.body.size());
    response.prepare_payload();
  }
  return response;
}

Reply uploads_busy() {
  auto busy = Reply::error(503, "too many uploads are being received; try again shortly");
  busy.headers.emplace_back("Retry-After", "1");
  return busy;
}

class Session final : public std::enable_shared_from_this<Session>, public ConnectionTable::Member {
 public:
  Session(tcp::socket&& socket, ServingContext& context) : stream_(std::move(socket)), context_(context) {}
  ~Session() { context_.connections.leave(*this); }

  void start() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::wait_request, shared_from_this()));
  }

  // Every open connection is busy: one short reply, written without waiting, then the close.
  void refuse_busy() {
    auto reply = Reply::error(503, "too many open connections");
    reply.headers.emplace_back("Retry-After", "1");
    std::ostringstream text;
    text << make_response(context_.api, RequestHead(), reply, true);
    const auto bytes = text.str();
    beast::error_code ignored;
    auto& socket = stream_.socket();
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(bytes), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  void reclaim() override {
    if (auto self = weak_from_this().lock()) {
      net::post(stream_.get_executor(), [self = std::move(self)] { self->close(); });
    }
  }
  void close_now() override { close(); }

  const Limits& limits() const { return context_.limits; }

  // An idle connection costs its socket and this small buffer until the idle
  // timeout, or until a newcomer needs its place.
  void wait_request() {
    if (buffer_.size() > 0) return read_head();  // a pipelined request is already here
    context_.connections.set_idle(*this);
    stream_.expires_after(limits().idle_timeout);
    stream_.async_read_some(buffer_.prepare(FIRST_READ),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (!self->context_.connections.set_busy(*self) || ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_head();
                            });
  }

  void read_head() {
    head_ = {};
    keep_alive_ = false;
    close_after_reply_ = false;
    chunked_upload_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
    // A declared length is judged with the whole head, so that its refusal
    // sees every header (Origin included).
    parser_->body_limit(boost::none);
    stream_.expires_after(limits().head_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_head, shared_from_this()));
  }

  void on_head(beast::error_code ec, std::size_t) {
    if (ec == http::error::header_limit) {
      return fail(431, "the request head is larger than " + std::to_string(limits().max_header_bytes) + " bytes");
    }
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
      // A declared body takes its share at once, for all that reading it
      // holds; a chunked one as it arrives.
      auto share = context_.uploads->try_reserve(UPLOAD_HELD_PER_BODY_BYTE * content_length.value_or(READ_STEP));
      if (!share) {
        auto busy = uploads_busy();
        busy.close = has_body;
        return send(std::move(busy));
      }
      upload_ = *std::move(share);
      chunked_upload_ = !content_length;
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
    read_body_part();
  }

  // One read of the body; a chunked upload's share first grows ahead of it.
  void read_body_part() {
    if (parser_->is_done()) return on_body({});
    if (chunked_upload_ &&
        !upload_.try_grow_to(UPLOAD_HELD_PER_BODY_BYTE * (parser_->get().body().size() + READ_STEP))) {
      auto busy = uploads_busy();
      busy.close = true;
      return send(std::move(busy));
    }
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec && !self->parser_->is_done()) return self->read_body_part();
      self->on_body(ec);
    });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return fail(413, "request body is larger than " + std::to_string(context_.api.body_limit(head_)) + " bytes");
    }
    if (is_malformed(ec)) return fail(400, "malformed request body");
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
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_hangup();
      if (n < 0) return self->close();
      if (n == 0) return self->on_end_of_input();
      // Otherwise the next pipelined request is arriving; it is read after this reply.
    });
  }

  // The client ended its side. Half-closing after a request is legal: the
  // reply is sent and the connection closes. A client that closed outright
  // resets the connection on the interim response, which ends the wait.
  void on_end_of_input() {
    peer_done_ = true;
    if (head_.version() >= 11) {
      beast::error_code ec;
      net::write(stream_.socket(), net::buffer(CONTINUE), ec);
      if (ec) return close();
    }
    stream_.socket().async_wait(tcp::socket::wait_error, [self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->ticket_) self->close();
    });
  }

  void on_converted(Outcome<std::shared_ptr<const PublishedJob>> result) {
    if (closed_) return;
    ticket_.reset();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);  // ends the hang-up watch
    if (!result) {
      auto reply = Reply::error(static_cast<unsigned>(result.error().status), result.error().message);
      reply.close = result.error().status == 503;  // the daemon is shutting down
      return send(std::move(reply));
    }
    const auto& job = *result;
    const auto text = job->job();
    send(Reply::shared(job, text));
  }

  // A reply to a request that cannot be read on: the connection ends after it.
  void fail(unsigned status, std::string_view message) {
    if (parser_) head_ = parser_->get().base();  // whatever of the head was parsed
    auto reply = Reply::error(status, message);
    reply.close = true;
    send(std::move(reply));
  }

  void send(Reply reply) {
    reply_ = std::move(reply);
    const bool close = reply_.close || !keep_alive_ || close_after_reply_ || peer_done_;
    response_.emplace(make_response(context_.api, head_, reply_, close));
    serializer_.emplace(*response_);
    write_reply(close);
  }

  // Writes the reply a part at a time: only a write that makes no progress
  // within the stall limit ends the connection, so a slow reader still gets
  // a large reply while one that stopped reading lets it go.
  void write_reply(bool close) {
    stream_.expires_after(limits().reply_stall);
    http::async_write_some(stream_, *serializer_,
                           [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                             if (!ec && !self->serializer_->is_done()) return self->write_reply(close);
                             self->serializer_.reset();
                             self->response_.reset();
                             self->reply_ = Reply();
                             self->set_answering(false);
                             if (ec) return self->close();
                             if (close) return self->linger();
                             self->wait_request();
                           });
  }

  // Ends the connection after its last reply: what the client still sends
  // (a refused body) is read and dropped for a bounded time and size, so the
  // reply is not lost to a reset, then the socket closes.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    scratch_.resize(64 * 1024);
    stream_.expires_after(limits().linger);
    drain(0);
  }

  void drain(std::size_t drained) {
    if (drained > 2 * limits().max_upload_bytes) return close();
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
  std::optional<Response> response_;
  std::optional<http::response_serializer<Response::body_type>> serializer_;
  std::vector<char> scratch_;  // only while lingering
  bool closed_ = false;
  bool answering_ = false;
  bool keep_alive_ = false;         // the current request allows another after it
  bool close_after_reply_ = false;  // what follows the current request is not one
  bool chunked_upload_ = false;     // the upload's share grows as its body arrives
  bool peer_done_ = false;          // the client sends nothing more
};

}  // namespace

void serve_connection(tcp::socket socket, ServingContext& context) {
  auto session = std::make_shared<Session>(std::move(socket), context);
  if (!context.connections.admit(*session, context.limits.max_connections)) return session->refuse_busy();
  session->start();
}

}  // namespace zorv_mivo::daemon
