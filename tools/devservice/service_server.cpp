#include "service_server.h"

#include <atomic>
#include <chrono>
#include <string_view>

#include "base/json.h"

namespace kivo::devservice {
namespace {

// The text as far as it is short printable ASCII; the rest is left out of the log.
std::string loggable_text(std::string_view path) {
  constexpr std::size_t limit = 120;
  std::string out;
  for (const char c : path.substr(0, limit)) {
    out.push_back(c > ' ' && c < 0x7f ? c : '?');
  }
  if (path.size() > limit) out += "...";
  return out;
}

// The error code of a JSON error reply ({"error": "..."}), when it is one.
std::string reply_error_code(const httplib::Response& response) {
  if (response.status < 400) return {};
  const auto body = base::parse_json_strict(response.body);
  if (!body) return {};
  const auto* error = base::find_member(*body, "error");
  if (error == nullptr || !error->is_string()) return {};
  return loggable_text(error->get<std::string>());
}

}  // namespace

ServiceServer::ServiceServer(ServerOptions options, std::shared_ptr<SessionService> service)
    : options_(std::move(options)), service_(std::move(service)) {}

ServiceServer::~ServiceServer() { stop(); }

bool ServiceServer::start() {
  if (server_) return false;
  server_ = std::make_unique<httplib::SSLServer>(options_.certificate_path.c_str(),
                                                 options_.key_path.c_str());
  if (!server_->is_valid()) {
    server_.reset();
    return false;
  }
  server_->set_keep_alive_max_count(options_.keep_alive_max_count);
  server_->set_keep_alive_timeout(options_.keep_alive_timeout.count());
  server_->set_read_timeout(options_.read_timeout.count(), 0);
  // Every method and path goes to route(); the handlers run once the body has been read.
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    route(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else if (server_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) {
    server_.reset();
    return false;
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([server = server_.get(), finished] {
    server->listen_after_bind();
    finished->store(true);
  });
  // The library's stop() does nothing until its loop runs, so a stop right after the start
  // would be lost and the join would wait forever: wait for the loop first.
  while (!server_->is_running() && !finished->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) {
    stop();
    return false;
  }
  return true;
}

void ServiceServer::stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void ServiceServer::set_interceptor(Interceptor interceptor) {
  std::lock_guard lock(interceptor_mutex_);
  interceptor_ = std::move(interceptor);
}

void ServiceServer::route(const httplib::Request& request, httplib::Response& response) {
  const auto start = std::chrono::steady_clock::now();
  answer(request, response);
  if (!options_.request_log) return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string error = reply_error_code(response);
  options_.request_log("Request: " + loggable_text(request.method) + " " +
                       loggable_text(request.path) + " -> " + std::to_string(response.status) +
                       (error.empty() ? "" : " " + error) + " in " +
                       std::to_string(took.count()) + " ms");
}

void ServiceServer::answer(const httplib::Request& request, httplib::Response& response) {
  Interceptor interceptor;
  {
    std::lock_guard lock(interceptor_mutex_);
    interceptor = interceptor_;
  }
  if (interceptor && interceptor(request, response)) return;

  ServiceRequest service_request{request.method, request.path,
                                 request.get_header_value("Authorization"), request.body,
                                 request.get_header_value("X-Vimbo-Ticket")};
  const ServiceReply reply = service_->handle(service_request);
  response.status = reply.status;
  if (!reply.body.empty()) response.set_content(reply.body, reply.content_type);
}

}  // namespace kivo::devservice
