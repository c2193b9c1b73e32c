// The request heads the clients put on the wire, read as bytes by a TLS listener of the test's
// own: the service double's HTTP library hides what a raw view shows (it drops a header whose
// value is empty, and folds names and order into a map).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/https_client.h"
#include "kivo/build_config.h"
#include "kivo/test_material.h"
#include "support/patient_limits.h"

namespace kivo::core {
namespace {

using std::chrono::milliseconds;

// Answers every request on 127.0.0.1 with "200 {}" and closes the connection, keeping the head
// of each request exactly as it arrived (request line and header lines, "\r\n" separated).
class RawHeadServer {
 public:
  // The context is built first because the constructor body uses it; a certificate chain or key
  // that cannot be loaded makes construction throw before any socket exists.
  RawHeadServer() : context_(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free) {
    if (!context_ ||
        SSL_CTX_use_certificate_chain_file(context_.get(), test_material::service_certificate) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), test_material::service_key, SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("TLS material not usable");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind picks a free port and getsockname writes
    // the chosen one back into the same struct, with size reused as its in/out length.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("listener not ready");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after the port and every descriptor are set, since run and serve read
    // them.
    thread_ = std::thread([this] { run(); });
  }

  // The byte makes poll report the pipe, so run returns. Joining before the closes keeps the
  // thread from polling a closed descriptor.
  ~RawHeadServer() {
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The result is a copy taken under the lock, because the serving thread appends to heads_
  // concurrently.
  std::vector<std::string> heads() {
    const std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void run() {
    for (;;) {
      pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried; the timeout of -1
      // waits without limit.
      if (::poll(watched, 2, -1) < 0) continue;
      // The wake pipe is checked before accepting, so a connection still pending at shutdown is
      // never served.
      if (watched[1].revents != 0) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Connections are served one at a time on this thread, so the 30-second receive limit keeps
      // a silent client from blocking the loop forever: SSL_read then fails and serve returns.
      const timeval limit{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context_.get()), &SSL_free);
    // A failed handshake drops the connection without recording anything; clearing the error queue
    // keeps stale OpenSSL errors from affecting later calls on this thread.
    if (!tls || SSL_set_fd(tls.get(), fd) != 1 || SSL_accept(tls.get()) != 1) {
      ERR_clear_error();
      return;
    }
    std::string received;
    char buffer[4096];
    std::size_t end = std::string::npos;
    // Reading stops at the first blank line; the recorded head excludes that "\r\n\r\n". A
    // connection that ends earlier leaves no entry.
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
      const int got = SSL_read(tls.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head = received.substr(0, end);
    // The body is read too (it follows the head), so the client's send completes.
    std::size_t body_size = 0;
    if (const auto at = head.find("\r\nContent-Length: "); at != std::string::npos) {
      // 18 is the length of "\r\nContent-Length: " (2 + 16). The match is case-sensitive with one
      // space, so any other spelling counts as a zero-length body.
      body_size = std::strtoul(head.c_str() + at + 18, nullptr, 10);
    }
    // The body starts at end + 4. For the join request, end + 4 + 16 bytes must arrive, because
    // its body {"code":"12345"} is 16 characters.
    while (received.size() < end + 4 + body_size) {
      const int got = SSL_read(tls.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    {
      const std::lock_guard lock(mutex_);
      // A head is stored only after its whole body has arrived, so heads_ never holds a request
      // the client did not finish sending.
      heads_.push_back(head);
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    // The reply declares Content-Length 2 to match "{}". Write and shutdown results are ignored,
    // and the connection is closed by run.
    SSL_write(tls.get(), reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(tls.get());
    ERR_clear_error();
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  int listen_fd_ = -1;
  // Index 0 is the read end polled by run, and index 1 is the write end used by the destructor.
  int wake_[2] = {-1, -1};
  int port_ = 0;
  // Guards heads_, the only state shared between the serving thread and the test thread.
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

std::string version() { return build::app_version; }

// Returns the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_pem(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ClientCase {
  const char* name;
  ClientSettings settings;
  std::string agent_line;  // "User-Agent: …\r\n", or empty when the client sends none
};

// The pinned clients expect a fixed product name plus the build version. The site clients expect
// whatever agent their own settings carry, and each also gets the dev CA certificate as an extra
// root PEM.
std::vector<ClientCase> every_client() {
  std::vector<ClientCase> cases = {
      {"pairing",
       test_support::with_patient_limits(pinned_client_settings(PinnedClientKind::pairing)),
       "User-Agent: KivoUSB/" + version() + "\r\n"},
      {"saved_machines",
       test_support::with_patient_limits(pinned_client_settings(PinnedClientKind::saved_machines)),
       "User-Agent: Vimbo/" + version() + "\r\n"},
  };
  for (const auto& [name, kind] : {std::pair{"account", SiteClientKind::account},
                                   std::pair{"diagnostics_upload", SiteClientKind::diagnostics_upload},
                                   std::pair{"updates", SiteClientKind::updates}}) {
    ClientSettings settings = test_support::with_patient_limits(site_client_settings(kind));
    settings.extra_root_pem = read_pem(test_material::dev_ca_certificate);
    // An empty user_agent means no User-Agent line is expected, so the agent piece of every
    // expected head is empty.
    cases.push_back({name, settings, settings.user_agent.empty()
                                         ? std::string()
                                         : "User-Agent: " + settings.user_agent + "\r\n"});
  }
  return cases;
}

TEST(RequestHead, EachClientSendsExactlyItsHeaderLines) {
  // The site clients honour the system proxy; this listener is reached directly.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  // Each case gets a fresh listener, so heads() holds only that client's four requests.
  for (const ClientCase& client_case : every_client()) {
    SCOPED_TRACE(client_case.name);
    RawHeadServer server;
    const auto client = HttpsClient::create(client_case.settings);
    ASSERT_TRUE(client.has_value());

    HttpRequest get(HttpMethod::get, server.url("/health"));
    HttpRequest post(HttpMethod::post, server.url("/v1/networks/join"));
    // The serialised body is 16 bytes, which the expected head shows as Content-Length: 16.
    post.json_body(nlohmann::json{{"code", "12345"}});
    post.bearer(base::Secret::from("ticket-123"));
    HttpRequest del(HttpMethod::del, server.url("/v1/session"));
    del.header("X-Vimbo-Ticket", "v1.abc");
    // This POST has no body, yet the expected head still carries Content-Length: 0 and a
    // form-urlencoded Content-Type, in that order.
    HttpRequest empty_post(HttpMethod::post, server.url("/v1/session/decision"));
    for (const HttpRequest* request : {&get, &post, &del, &empty_post}) {
      // Requests go out one after another and the listener serves them serially, so heads_ records
      // them in this same order.
      const auto reply = (*client)->fetch(*request, 1024);
      // The streamed reason is evaluated only when the assertion fails, so error() is never read
      // on a successful reply.
      ASSERT_TRUE(reply.has_value()) << reply.error().reason;
    }

    const std::string host = "Host: 127.0.0.1:" + server.url("").substr(18) + "\r\n";
    const std::string& agent = client_case.agent_line;
    // Each expected head is the exact byte string up to, but not including, the blank line, so
    // header order, spelling and count all matter.
    const std::vector<std::string> expected = {
        "GET /health HTTP/1.1\r\n" + host + agent + "Accept: */*",
        "POST /v1/networks/join HTTP/1.1\r\n" + host + agent +
            "Accept: */*\r\nContent-Type: application/json\r\n"
            "Authorization: Bearer ticket-123\r\nContent-Length: 16",
        "DELETE /v1/session HTTP/1.1\r\n" + host + agent +
            "Accept: */*\r\nX-Vimbo-Ticket: v1.abc",
        "POST /v1/session/decision HTTP/1.1\r\n" + host + agent +
            "Accept: */*\r\nContent-Length: 0\r\nContent-Type: application/x-www-form-urlencoded",
    };
    // Vector equality checks the number of requests, their order and every byte of each head.
    EXPECT_EQ(server.heads(), expected);
  }
}

}  // namespace
}  // namespace kivo::core
