// The USB commands' frame: the edition before the lock, the session texts of each command, the
// lost task freeing the lock, and the names each command publishes.
#include "commands/usb_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "lifecycle_fixture.h"
#include "pairing/pairing_session.h"
#include "pairing/session_steps.h"
#include "platform/platform.h"
#include "platform/usb_nodes.h"
#include "support/fake_windows.h"
#include "usb/usb_status.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;

// A result becomes "success" or its error sentence, so a batch of command outcomes can be compared
// as plain text.
std::string sentence(const Result<nlohmann::ordered_json>& result) {
  return result ? std::string("success") : result.error().sentence();
}

const std::string remote_mode = "Este atendimento é de acesso remoto e não permite operações USB.";
const std::string edition = "Esta ação não está disponível nesta edição do aplicativo.";

// A USB enumerator that fails in a way the program never expects.
class BrokenNodes final : public platform::UsbNodes {
 public:
  // It throws instead of returning a UsbNodesError, to exercise the path for failures the program
  // does not model.
  std::expected<std::vector<platform::UsbNode>, platform::UsbNodesError> present_nodes()
      const override {
    throw std::runtime_error("broken");
  }
};

class UsbCommandsTest : public LifecycleTest {
 protected:
  std::shared_ptr<PairingState> client_ = make_state("client");
  std::shared_ptr<PairingState> technician_ = make_state("technician");
};

TEST_F(UsbCommandsTest, TheEditionIsRefusedBeforeTheLock) {
  // This thread holds the client's lock while another thread runs the commands. If any command
  // took the lock before checking the edition, it would block, and the 20 s wait would not end
  // ready.
  auto held = client_->session.lock();
  auto refused = std::async(std::launch::async, [&] {
    // These three commands are refused to the client edition. The technician's client-only
    // commands below are checked the same way under its own held lock.
    return std::vector<std::string>{
        sentence(list_remote_usb_devices(*client_)), sentence(attach_usb_device(*client_, "1-2")),
        sentence(detach_usb_device(*client_, 1))};
  });
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (const std::string& text : refused.get()) EXPECT_EQ(text, edition);
  auto technician_held = technician_->session.lock();
  auto client_only = std::async(std::launch::async, [&] {
    return std::vector<std::string>{sentence(list_exportable_devices(*technician_)),
                                    sentence(share_usb_device(*technician_, "USB\\VID_1")),
                                    sentence(unshare_usb_device(*technician_, "USB\\VID_1"))};
  });
  ASSERT_EQ(client_only.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (const std::string& text : client_only.get()) EXPECT_EQ(text, edition);
}

// Without a session, each command gives its own sentence.
TEST_F(UsbCommandsTest, SessionTextsOfEachCommand) {
  EXPECT_EQ(sentence(share_usb_device(*client_, "USB\\VID_1")),
            "Entre em uma sessão antes de compartilhar USB.");
  EXPECT_EQ(sentence(unshare_usb_device(*client_, "USB\\VID_1")), "Não há sessão USB ativa.");
  EXPECT_EQ(sentence(cleanup_usb(*client_)), "Não há sessão USB ativa.");
  EXPECT_EQ(sentence(list_remote_usb_devices(*technician_)),
            "Entre em uma sessão antes de consultar USB remoto.");
  EXPECT_EQ(sentence(attach_usb_device(*technician_, "1-2")),
            "Entre em uma sessão antes de importar USB.");
  EXPECT_EQ(sentence(detach_usb_device(*technician_, 1)), "Não há sessão USB ativa.");
  // The status succeeds with no session and only explains that no import is confirmed.
  const auto empty = usbip_status(*technician_);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["message"],
            "Nenhuma importação USB confirmada. Se o dispositivo mudar de modo ou instância, "
            "selecione-o novamente.");

  // Once both sides hold remote sessions, every USB command is refused with the remote-mode
  // sentence, and none of them reaches the service.
  install(*client_, "remote", "approved");
  install(*technician_, "remote", "approved");
  EXPECT_EQ(sentence(share_usb_device(*client_, "USB\\VID_1")), remote_mode);
  EXPECT_EQ(sentence(unshare_usb_device(*client_, "USB\\VID_1")), remote_mode);
  EXPECT_EQ(sentence(cleanup_usb(*client_)), remote_mode);
  EXPECT_EQ(sentence(usbip_status(*client_)), remote_mode);
  EXPECT_EQ(sentence(list_exportable_devices(*client_)), remote_mode);
  EXPECT_EQ(sentence(list_remote_usb_devices(*technician_)), remote_mode);
  EXPECT_EQ(sentence(attach_usb_device(*technician_, "1-2")), remote_mode);
  EXPECT_EQ(sentence(detach_usb_device(*technician_, 1)), remote_mode);
  EXPECT_EQ(service_.request_count(), 0U);
}

TEST_F(UsbCommandsTest, ALostTaskGivesItsTextAndFreesTheLock) {
  test_support::FakeWindows windows;
  windows.install(test_support::FakeProgram::usbipd);
  windows.attest(test_support::FakeProgram::usbipd);
  // The queued replies are a version answer and then an empty device list.
  windows.queue_reply(test_support::FakeProgram::usbipd, {.standard_output = "5.3.0"});
  windows.queue_reply(test_support::FakeProgram::usbipd, {.standard_output = R"({"Devices":[]})"});
  BrokenNodes broken;
  platform::Platform installed = platform::current();
  // The broken enumerator is installed in the active platform, so the listing throws when it reads
  // the devices.
  installed.usb_nodes = &broken;
  installed.clock = &base::system_clock();  // usbipd.exe answers in real time
  platform::install(installed);
  // Without a session the listing reads the devices itself.
  EXPECT_EQ(sentence(list_exportable_devices(*client_)), "A consulta USB foi interrompida.");
  EXPECT_TRUE(client_->session.try_lock().has_value());
}

TEST_F(UsbCommandsTest, TheStatusPublishesOnlyWhenSharingEnded) {
  auto session = install(*client_, "usb", "approved");
  {
    auto held = client_->session.lock();
    // The share is added while holding the session lock, and its protection check is timestamped
    // as of now.
    session->usb.shares.push_back({"USB\\VID_18D1&PID_4EE7\\P1", "1-2",
                                   "6b1d2c3e-0000-4000-8000-000000000001", false, true});
    session->usb.protection_checked_at = clock().now();
  }
  const auto healthy = usbip_status(*client_);
  ASSERT_TRUE(healthy) << healthy.error().sentence();
  EXPECT_EQ((*healthy)["status"], "shared");
  // A live share reads as "shared", and nothing is published while sharing lasts.
  EXPECT_TRUE(requests("POST", "/v1/session/usb-catalog").empty());

  {
    auto held = client_->session.lock();
    // With the shares gone, the next status publishes the empty list once.
    session->usb.shares.clear();
  }
  service_.script("POST", "/v1/session/usb-catalog", ScriptedReply::json(200, R"({"devices":[]})"));
  ASSERT_TRUE(usbip_status(*client_));
  const auto published = requests("POST", "/v1/session/usb-catalog");
  ASSERT_EQ(published.size(), 1U);
  EXPECT_EQ(published[0].body, R"({"devices":[]})");
}

}  // namespace
}  // namespace kivo::pairing::test

namespace kivo::pairing::test {
namespace {

TEST_F(UsbCommandsTest, AFailedImportCheckDoesNotEndALiveSession) {
  // No usbip.exe answers its version check: the refresh fails, the import stays as it was.
  auto session = install(*technician_, "usb", "approved");
  // The attachment starts verified. The refresh returns a guard that is discarded at the end of
  // its statement, releasing the lock, so the next lock call does not wait on it.
  session->usb.attachments.push_back({"1-2", 3, "10.78.5.2", true});
  (void)session_refresh_step(technician_->session.lock());
  EXPECT_FALSE(session->usb.cleanup_message);
  EXPECT_TRUE(session->usb.attachments[0].verified);

  // A closed session is still marked.
  session->status.status = "closed";
  (void)session_refresh_step(technician_->session.lock());
  // Only the status changed to "closed". Even with the import check still failing, a closed
  // session gets the ended-session sentence.
  EXPECT_EQ(session->usb.cleanup_message, usb::usb_session_ended_sentence);
}

}  // namespace
}  // namespace kivo::pairing::test
