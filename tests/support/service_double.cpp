/*
 * Runs an HTTPS double of the development session service on a loopback port, where a test can
 * script one-shot replies, read a log of every request and shape how reply bodies go out. Every
 * request passes through intercept, which logs it and takes the first matching script; answer then
 * applies delays, stalls, chunking, pacing and cut-offs, recording through note_sent how many body
 * bytes were written. One mutex guards the scripts, the log, the in-flight counts and the stopping
 * flag, which the destructor raises so timed waits end before the server stops. SilentListener
 * accepts connections and never answers; closed_port gives a port that refuses them.
 */
#include "support/service_double.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "kivo/test_material.h"

namespace kivo::test {

namespace {

// std::ranges::equal also compares lengths, so names differing only in case match and no prefix
// ever does.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The longest a stalled reply waits before giving up on its own.
constexpr std::chrono::seconds stall_limit{60};

}  // namespace

// ---- ScriptedReply, LoggedRequest ------------------------------------------------------------

ScriptedReply ScriptedReply::json(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::redirect(std::string location, int status) {
  ScriptedReply reply;
  reply.status = status;
  // With the content type cleared and no body, answer sends the redirect without any Content-Type
  // header.
  reply.content_type.clear();
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// The first header with a matching name wins; an absent header reads as an empty string, which
// has_header tells apart from an empty value.
std::string LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool LoggedRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers, [&](const auto& h) { return same_name(h.first, name); });
}

// ---- ServiceDouble ---------------------------------------------------------------------------

ServiceDouble::ServiceDouble(Certificate certificate, devservice::ServiceOptions options,
                             std::size_t requests_per_connection)
    : service_(std::make_shared<devservice::SessionService>(std::move(options))) {
  devservice::ServerOptions server_options;
  const bool foreign = certificate == Certificate::foreign;
  server_options.certificate_path =
      foreign ? test_material::foreign_certificate : test_material::service_certificate;
  server_options.key_path = foreign ? test_material::foreign_key : test_material::service_key;
  // By default one request per connection: no idle connection keeps the server's threads at
  // teardown.
  server_options.keep_alive_max_count = std::max<std::size_t>(requests_per_connection, 1);
  server_options.keep_alive_timeout = std::chrono::seconds(1);
  // The server's read limit also bounds the TLS handshake, and a client trusting the public roots
  // reads the whole system bundle in the middle of it: on a loaded machine under the sanitizers
  // that alone has taken over two seconds. A client that gives up closes its connection, so a
  // long limit never holds a test up.
  server_options.read_timeout = std::chrono::seconds(30);
  server_ = std::make_unique<devservice::ServiceServer>(server_options, service_);
  server_->set_interceptor([this](const httplib::Request& request, httplib::Response& response) {
    return intercept(request, response);
  });
  if (!server_->start()) throw std::runtime_error("the service double could not start");
  // The site's update routes name installers at this double, signed with the development key.
  service_->site_updates().set_origin(url());
  if (const auto seed = devservice::read_ed25519_seed(test_material::update_private_key)) {
    service_->site_updates().set_signing_seed(*seed);
  }
}

// Raising stopping_ under the lock and waking every waiter lets handlers held in a delay, stall or
// pause return at once instead of after their full period, before the server is stopped.
ServiceDouble::~ServiceDouble() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_->stop();
}

int ServiceDouble::port() const { return server_->port(); }

std::string ServiceDouble::url() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::string ServiceDouble::url(std::string_view path) const { return url() + std::string(path); }

devservice::SessionService& ServiceDouble::service() { return *service_; }

void ServiceDouble::script(std::string method, std::string path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(Script{std::move(method), std::move(path), std::move(reply)});
}

void ServiceDouble::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::vector<LoggedRequest> ServiceDouble::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t ServiceDouble::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

void ServiceDouble::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// True when the double is stopping, whether already before the wait or during it; false when the
// period runs out.
bool ServiceDouble::wait_for_stop(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, period, [this] { return stopping_; });
}

void ServiceDouble::note_sent(std::size_t log_index, std::size_t bytes, bool complete) {
  std::lock_guard lock(mutex_);
  // The index can lie past the end when clear_log ran while a reply was still being sent; that
  // progress is then dropped.
  if (log_index < log_.size()) {
    log_[log_index].reply_bytes_sent = bytes;
    log_[log_index].reply_complete = complete;
  }
}

std::size_t ServiceDouble::peak_in_flight() const {
  std::lock_guard lock(mutex_);
  return peak_in_flight_;
}

bool ServiceDouble::intercept(const httplib::Request& request, httplib::Response& response) {
  std::optional<ScriptedReply> scripted;
  std::size_t log_index = 0;
  // Decrements the in-flight count when intercept returns, so the peak counts requests intercepted
  // at once, their delays and stalls included.
  struct InFlight {
    ServiceDouble& owner;
    ~InFlight() {
      std::lock_guard lock(owner.mutex_);
      --owner.in_flight_;
    }
  };
  {
    std::lock_guard lock(mutex_);
    peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
    LoggedRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    entry.version = request.version;
    entry.remote_port = request.remote_port;
    entry.body = request.body;
    for (const auto& [name, value] : request.headers) {
      // The server library adds the peer's address as a header of its own.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      entry.headers.emplace_back(name, value);
    }
    // The index lets the body writers note progress on this entry later, while other requests are
    // logged after it.
    log_index = log_.size();
    log_.push_back(std::move(entry));
    // The first script in order whose method and path match wins, an empty method or path matching
    // any; it is erased, so two scripts for GET /a answer the first two such requests in turn.
    const auto match = std::ranges::find_if(scripts_, [&](const Script& s) {
      return (s.method.empty() || s.method == request.method) &&
             (s.path.empty() || s.path == request.path);
    });
    if (match != scripts_.end()) {
      scripted = std::move(match->reply);
      scripts_.erase(match);
    }
  }
  // Made after the locked block: its destructor locks mutex_, and destroyed while the lock_guard
  // still held that mutex it would deadlock.
  const InFlight counted{*this};
  if (!scripted) return false;
  answer(*scripted, log_index, response);
  return true;
}

void ServiceDouble::answer(const ScriptedReply& reply, std::size_t log_index,
                           httplib::Response& response) {
  // A delay cut short by stopping returns with the response left untouched.
  if (reply.delay.count() > 0 && wait_for_stop(reply.delay)) return;
  // The request is held until the double stops or stall_limit passes, and only then answered with
  // 503.
  if (reply.stall) {
    wait_for_stop(stall_limit);
    response.status = 503;
    return;
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.body.empty() && !reply.abort_after && !reply.stall_after) {
    if (!reply.content_type.empty()) response.set_header("Content-Type", reply.content_type);
    return;
  }

  auto body = std::make_shared<std::string>(reply.body);
  // A piece size of 0 is taken as 1, so every call moves the offset on.
  const std::size_t piece = std::max<std::size_t>(reply.piece_size, 1);
  if (reply.chunked) {
    response.set_chunked_content_provider(
        reply.content_type, [this, body, piece, log_index](std::size_t offset, httplib::DataSink& sink) {
          const std::size_t end = std::min(body->size(), offset + piece);
          if (end > offset && !sink.write(body->data() + offset, end - offset)) return false;
          note_sent(log_index, end, end == body->size());
          if (end == body->size()) sink.done();
          return true;
        });
    return;
  }
  const auto abort_after = reply.abort_after;
  const auto stall_after = reply.stall_after;
  const auto piece_pause = reply.piece_pause;
  response.set_content_provider(
      body->size(), reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
      [this, body, piece, abort_after, stall_after, piece_pause, log_index](
          std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The pause falls between pieces, never before the first; a stop during it cuts the body
        // off.
        if (offset > 0 && piece_pause.count() > 0 && wait_for_stop(piece_pause)) return false;
        // With a 100-byte body, pieces of 30 and abort_after 50, the calls at offsets 0 and 30
        // send 30 and 20 bytes; the call at 50 notes 50 bytes, incomplete, and fails, ending the
        // connection.
        if (abort_after && offset >= *abort_after) {
          note_sent(log_index, offset, false);
          return false;
        }
        if (stall_after && offset >= *stall_after) {
          note_sent(log_index, offset, false);
          wait_for_stop(stall_limit);
          return false;
        }
        std::size_t end = std::min(body->size(), offset + piece);
        // Pieces are clipped at the cut-off so exactly that many bytes go out before the offset
        // reaches it.
        if (abort_after) end = std::min(end, *abort_after);
        if (stall_after) end = std::min(end, *stall_after);
        if (!sink.write(body->data() + offset, end - offset)) {
          note_sent(log_index, offset, false);
          return false;
        }
        note_sent(log_index, end, end == body->size());
        return true;
      });
}

// ---- SilentListener, closed_port -------------------------------------------------------------

SilentListener::SilentListener() {
  // Non-blocking, so the accept4 loop in accept_pending fails and ends once no connection is
  // pending instead of blocking.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    throw std::runtime_error("silent listener: no socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("silent listener: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  const char byte = 0;
  // A byte on the wake pipe ends run's loop so join can return; the accepted connections, never
  // read or written, stay open until closed here.
  [[maybe_unused]] const auto written = ::write(wake_fds_[1], &byte, 1);
  thread_.join();
  for (const int fd : accepted_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

void SilentListener::accept_pending() {
  std::lock_guard lock(mutex_);
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    accepted_.push_back(fd);
  }
}

std::size_t SilentListener::connections() {
  // Accepting first makes the count include connections the listener thread has not reached yet.
  accept_pending();
  std::lock_guard lock(mutex_);
  return accepted_.size();
}

void SilentListener::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before the listening socket, so a stop ends the loop even while
    // connections are pending.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) accept_pending();
  }
}

int closed_port() {
  // The socket stays bound, never listening, for the life of the test program: connections to
  // its port are refused, and no other socket (here or in a test program running beside) can be
  // given the port, as it could once the socket were closed.
  static const int reserved = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose the port; the static initialiser runs once, so every call
    // returns the same port.
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("closed_port: no socket");
    }
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return reserved;
}

}  // namespace kivo::test
