// The session service double: the local service's behaviour (tools/devservice) over real TLS on
// 127.0.0.1 at a free port, with the development certificate (or the unrelated one), plus
// scripted replies and faults per request and a log of every request it received.
//
// Beside it: a silent listener (accepts TCP connections and never answers, so a TLS handshake
// stalls; it also counts connections) and closed_port() (a port where nothing listens).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "service_server.h"
#include "session_service.h"
#include "site_updates.h"

namespace kivo::test {

// One scripted answer, used once by the first request that matches it.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Never answer (until the double is destroyed).
  bool stall = false;
  // Send the head announcing the whole body, then only this many body bytes, then drop the
  // connection.
  std::optional<std::size_t> abort_after;
  // Send the head and this many body bytes, then stop sending (until the double is destroyed).
  std::optional<std::size_t> stall_after;
  // The body goes out in pieces of this size.
  std::size_t piece_size = 16 * 1024;
  // Wait this long between two pieces of the body.
  std::chrono::milliseconds piece_pause{0};
  // Send the body in chunks, declaring no length (the other body settings do not apply).
  bool chunked = false;

  static ScriptedReply json(int status, std::string body);
  // A reply with status status, Location location and no body.
  static ScriptedReply redirect(std::string location, int status = 302);
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string version;  // "HTTP/1.1"
  int remote_port = 0;  // the client's side of the connection
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Body bytes of a scripted reply that the connection accepted, and whether all of them went
  // out (a client that stops reading leaves complete false).
  std::size_t reply_bytes_sent = 0;
  bool reply_complete = false;

  // The first header of that name (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class ServiceDouble {
 public:
  enum class Certificate {
    development,  // signed by the development CA, the program's pin
    foreign,      // signed by an unrelated CA
  };

  // requests_per_connection: how many requests one connection may carry; with more than one the
  // client's connection pool shows, and a client still holding a connection delays the double's
  // end by up to a second, so such tests end their clients first.
  explicit ServiceDouble(Certificate certificate = Certificate::development,
                         devservice::ServiceOptions options = {},
                         std::size_t requests_per_connection = 1);
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;
  ~ServiceDouble();

  int port() const;
  // "https://127.0.0.1:<port>", the base address of the service.
  std::string url() const;
  std::string url(std::string_view path) const;

  devservice::SessionService& service();

  // Queues reply for the next request with that method and path; an empty method or path
  // matches any. Scripts are used in the order they were given.
  void script(std::string method, std::string path, ScriptedReply reply);
  // Drops the scripts that no request used yet.
  void clear_scripts();

  std::vector<LoggedRequest> requests() const;
  std::size_t request_count() const;
  void clear_log();

  // The most requests the double was answering at one time (a scripted reply's delay counts).
  std::size_t peak_in_flight() const;

 private:
  bool intercept(const httplib::Request& request, httplib::Response& response);
  void answer(const ScriptedReply& reply, std::size_t log_index, httplib::Response& response);
  // Waits up to period, waking early when the double stops; true when it stops.
  bool wait_for_stop(std::chrono::milliseconds period);
  void note_sent(std::size_t log_index, std::size_t bytes, bool complete);

  struct Script {
    std::string method;
    std::string path;
    ScriptedReply reply;
  };

  std::shared_ptr<devservice::SessionService> service_;
  std::unique_ptr<devservice::ServiceServer> server_;
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::deque<Script> scripts_;
  std::vector<LoggedRequest> log_;
  std::size_t in_flight_ = 0;
  std::size_t peak_in_flight_ = 0;
};

// A TCP listener on 127.0.0.1 that accepts connections and never sends or reads a byte.
class SilentListener {
 public:
  SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();

  int port() const { return port_; }
  // Connections made so far, those still waiting to be accepted included.
  std::size_t connections();

 private:
  void accept_pending();
  void run();

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

// A loopback port on which nothing listens (connections to it are refused).
int closed_port();

}  // namespace kivo::test
