#include "usbipd_stand_in.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "stage.h"
#include "support/usbip_devlist_peer.h"

namespace kivo::e2e {
namespace {

// The customer's tunnel (its name starts so) and its address, while it is installed.
std::optional<std::string> customer_address(const Stage& stage) {
  try {
    return stage.tunnel_address("KivoC");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The phone is shared while usbipd-win holds it bound (a persisted GUID).
bool phone_shared(const Stage& stage) {
  const auto state = nlohmann::json::parse(stage.windows().usb_world_state(), nullptr, false);
  if (state.is_discarded()) return false;
  const auto* devices = state.contains("Devices") ? &state["Devices"] : nullptr;
  return devices != nullptr && devices->is_array() && !devices->empty() &&
         !(*devices)[0].value("PersistedGuid", nlohmann::json()).is_null();
}

}  // namespace

UsbipdStandIn::UsbipdStandIn(Stage& stage)
    : stage_(stage), thread_([this](std::stop_token stop) { follow(std::move(stop)); }) {}

UsbipdStandIn::~UsbipdStandIn() {
  thread_.request_stop();
  thread_.join();
  peer_.reset();
}

void UsbipdStandIn::follow(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    follow_once();
    woken.wait_for(lock, stop, std::chrono::milliseconds(300), [] { return false; });
  }
}

void UsbipdStandIn::follow_once() {
  const auto address = customer_address(stage_);
  if (!address || *address != address_) {
    peer_.reset();
    address_.clear();
  }
  if (!address) return;
  if (!peer_) {
    in_addr number{};
    if (::inet_pton(AF_INET, address->c_str(), &number) != 1) return;
    // usbipd-win listens on the customer's computer, in the customer's network.
    try {
      Stage::in_network(stage_.customer(), [&] {
        peer_ = std::make_unique<test_support::UsbipDevlistPeer>(ntohl(number.s_addr));
      });
      address_ = *address;
    } catch (const std::exception&) {
      // The address may not be on the customer's interfaces yet: the next round tries again.
      return;
    }
  }
  std::vector<test_support::UsbipDeviceSpec> devices;
  if (phone_shared(stage_)) {
    devices.push_back(
        {.bus_id = "1-1", .vid = 0x05c6, .pid = 0x9008, .interfaces = {{0xff, 0xff, 0xff}}});
  }
  peer_->answer(test_support::devlist_reply(devices));
}

}  // namespace kivo::e2e
