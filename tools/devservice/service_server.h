// Serves a SessionService over HTTPS (HTTP/1.1 over TLS) on one address, from its own thread.
// An interceptor, when set, sees every request first and may answer it in place of the service;
// the tests' service double uses it for scripted replies and faults. A request log, when set,
// gets one line per request answered: its method, path, status, the reply's error code and how
// long the answer took; never a header, a query or a body.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "session_service.h"

namespace kivo::devservice {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port, see ServiceServer::port()
  std::string certificate_path;  // PEM chain of the server certificate
  std::string key_path;          // PEM private key
  // Requests served on one connection before it is closed; 1 closes after every reply.
  std::size_t keep_alive_max_count = 5;
  std::chrono::seconds keep_alive_timeout{5};
  std::chrono::seconds read_timeout{5};
  // Called from the server's threads, once per request answered.
  std::function<void(const std::string& line)> request_log;
};

// true when the interceptor answered the request.
using Interceptor = std::function<bool(const httplib::Request&, httplib::Response&)>;

class ServiceServer {
 public:
  ServiceServer(ServerOptions options, std::shared_ptr<SessionService> service);
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;
  ~ServiceServer();

  // Binds and starts serving. False when the certificate or key is unusable or the address
  // cannot be bound.
  bool start();
  // Stops serving and waits for the server's thread. Idempotent.
  void stop();

  int port() const { return port_; }
  SessionService& service() { return *service_; }
  void set_interceptor(Interceptor interceptor);

 private:
  void route(const httplib::Request& request, httplib::Response& response);
  void answer(const httplib::Request& request, httplib::Response& response);

  ServerOptions options_;
  std::shared_ptr<SessionService> service_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex interceptor_mutex_;
  Interceptor interceptor_;
};

}  // namespace kivo::devservice
