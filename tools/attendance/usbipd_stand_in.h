// The customer's usbipd as the technician reaches it through the tunnel: on the stage, the fake
// usbipd-win keeps its state in files and serves nothing, so this listens on the customer's tunnel
// address (port 3240) while that tunnel is up and lists the phone while the customer shares it,
// nothing otherwise. It follows the tunnel and the share by itself, whoever drives the windows.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace kivo::test_support {
class UsbipDevlistPeer;
}

namespace kivo::e2e {

class Stage;

class UsbipdStandIn {
 public:
  explicit UsbipdStandIn(Stage& stage);
  UsbipdStandIn(const UsbipdStandIn&) = delete;
  UsbipdStandIn& operator=(const UsbipdStandIn&) = delete;
  ~UsbipdStandIn();

 private:
  void follow(std::stop_token stop);
  void follow_once();

  Stage& stage_;
  std::string address_;
  std::unique_ptr<test_support::UsbipDevlistPeer> peer_;
  std::jthread thread_;
};

}  // namespace kivo::e2e
