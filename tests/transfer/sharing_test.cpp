// Clipboard operations end to end on real sockets in the test's network namespace: the
// technician's operations against the customer's data-channel worker, with both sides' statuses,
// journal records, clipboards and the keys the customer's desktop receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "remote/channel_kind.h"
#include "remote/input_injection.h"
#include "sharing_world.h"
#include "status_printer.h"
#include "support/fake_clipboard.h"
#include "socket_pair.h"
#include "transfer/data_messages.h"
#include "transfer/data_worker.h"
#include "transfer/sharing_operations.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;
using testing::SharingWorld;

// The keys of Ctrl+<key> with their releases, as scan codes.
std::vector<std::string> ctrl_keys(const char* scan) {
  // Ctrl is scan code 1D; the order is Ctrl down, key down, key up, Ctrl up.
  return {"key 1D down", std::string("key ") + scan + " down", std::string("key ") + scan + " up",
          "key 1D up"};
}

class Sharing : public testing::RunningWorld {
 protected:
  // Starts operation on the technician and waits for both sides to settle.
  SharingStatus run(SharingOperation operation) {
    // Starting returns the first status at once, which must be working with zero counts and no
    // message and carry its own operation.
    auto started = start_sharing(world->technician, std::move(operation));
    EXPECT_TRUE(started) << (started ? "" : started.error().sentence());
    if (started) {
      EXPECT_EQ(*started, (SharingStatus{"working", started->operation, 0, 0, 0, std::nullopt}));
    }
    return settle();
  }
};

TEST_F(Sharing, CopyOfText) {
  // "olá" is 4 bytes in UTF-8, so the counts read 0 files and 4 bytes.
  world->clipboards.customer().on_copy_text = std::optional<std::string>("olá");
  const SharingStatus status = run(CopyOperation{false});
  EXPECT_EQ(status, (SharingStatus{"done", "copy", 0, 4, 4,
                                   "Texto copiado. Use Ctrl+V no seu computador."}));
  EXPECT_EQ(customer_status(), (SharingStatus{"done", "files", 0, 4, 4, "Copiado para o Técnico."}));
  EXPECT_EQ(world->clipboards.technician().text, "olá");
  // A copy presses Ctrl with 2E on the customer's desktop.
  EXPECT_EQ(world->injected(), ctrl_keys("2E"));
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing ok - 0", "remote.sharing ok - 0"}));
}

TEST_F(Sharing, CutPressesCtrlX) {
  world->clipboards.customer().on_copy_text = std::optional<std::string>("x");
  // CopyOperation{true} runs the same flow with key 2D instead.
  EXPECT_EQ(run(CopyOperation{true}).state, "done");
  EXPECT_EQ(world->injected(), ctrl_keys("2D"));
}

TEST_F(Sharing, PasteOfText) {
  // Two lines of 7 bytes and the newline make the 15 bytes expected below.
  world->clipboards.technician().text = "linha 1\nlinha 2";
  const SharingStatus status = run(PasteOperation{});
  EXPECT_EQ(status, (SharingStatus{"done", "paste", 0, 15, 15, "Texto enviado; colagem solicitada."}));
  EXPECT_EQ(customer_status(),
            (SharingStatus{"done", "files", 0, 15, 15, "Texto enviado; colagem solicitada."}));
  EXPECT_EQ(world->clipboards.customer().text, "linha 1\nlinha 2");
  EXPECT_EQ(world->injected(), ctrl_keys("2F"));
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing ok - 0", "remote.sharing ok - 0"}));
}

TEST_F(Sharing, ACopyThatCopiesNothingEndsAfterTwoSeconds) {
  // Neither on_copy_text nor on_copy_files is set, so the customer finds nothing copied.
  const auto before = std::chrono::steady_clock::now();
  const SharingStatus status = run(CopyOperation{false});
  // The elapsed time shows the customer waited at least two seconds before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.message, "Não foi possível copiar. Selecione um texto ou arquivo no Cliente.");
  EXPECT_EQ(customer_status().message,
            "Selecione um texto ou arquivo no Cliente e tente copiar novamente.");
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing error sharing_failed 0",
                                      "remote.sharing error sharing_failed 0"}));
}

TEST_F(Sharing, APasteWithNothingOnTheClipboard) {
  const SharingStatus status = run(PasteOperation{});
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.message, "Copie texto ou arquivos no seu computador antes de colar.");
  // The customer read no request: the technician closed the connection. The customer may take
  // that connection up only after the technician has ended, so its record is awaited.
  EXPECT_TRUE(testing::eventually([&] { return customer_status().state == "error"; }));
  EXPECT_EQ(customer_status().message, "A transferência foi interrompida. Tente novamente.");
}

TEST_F(Sharing, TextAboveOneMebibyteIsRefusedBeforeAnyRequest) {
  // One byte above 1 MiB, which is 1048576 bytes.
  world->clipboards.technician().text = std::string(1048577, 'a');
  const SharingStatus status = run(PasteOperation{});
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.message, "Copie até 1 MiB de texto por vez.");
  // Refused on the technician: the customer's clipboard was never written.
  EXPECT_EQ(world->clipboards.customer().text_writes, 0u);
  // Exactly 1 MiB passes.
  world->clipboards.technician().text = std::string(1048576, 'b');
  // The limit is inclusive: exactly 1048576 bytes go through.
  EXPECT_EQ(run(PasteOperation{}).state, "done");
  EXPECT_EQ(world->clipboards.customer().text, std::string(1048576, 'b'));
}

TEST_F(Sharing, ACustomerRefusesTooMuchTextBeforeAnyBodyByte) {
  world->technician->transfer.cancel_requested.store(false);
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  // Only the header announces 1048577 bytes; the customer refuses before asking for any body byte.
  ASSERT_TRUE(write_request_frame(*socket, TextRequest{1048577}));
  auto reply = read_reply_frame(*socket);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply(ErrorReply{}));
  ASSERT_TRUE(world->customer_settled());
  EXPECT_EQ(customer_status(), (SharingStatus{"error", "files", 0, 0, 0,
                                              "Copie até 1 MiB de texto por vez."}));
  // An empty drain shows the customer closed right after its error reply.
  EXPECT_EQ(testing::drain(*socket), "");  // closed, nothing more
}

TEST_F(Sharing, TheCustomersTextChecks) {
  struct Case {
    std::string body;
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), "O texto contém caracteres incompatíveis."},
      {"\xC3\x28", "O texto recebido é inválido."},
  };
  // The first body holds a NUL byte and the second is refused as invalid text; each runs on its
  // own connection and waits for the customer to settle before its message is read.
  for (const Case& c : cases) {
    auto socket = connect_data_channel(*world->technician);
    ASSERT_TRUE(socket) << socket.error().sentence();
    ASSERT_TRUE(write_request_frame(*socket, TextRequest{c.body.size()}));
    ASSERT_TRUE(expect_reply_ready(*socket));
    testing::write_raw(*socket, c.body);
    auto reply = read_reply_frame(*socket);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Reply(ErrorReply{}));
    ASSERT_TRUE(world->customer_settled());
    EXPECT_EQ(customer_status().message, c.message);
  }
  // Neither body reached the clipboard or pressed any key.
  EXPECT_EQ(world->clipboards.customer().text_writes, 0u);
  EXPECT_TRUE(world->injected().empty());
}

TEST_F(Sharing, BeforeTheFirstFrameEveryConnectionIsRefusedUnrecorded) {
  // With zero frames on the customer, every connection is refused.
  world->customer->frames.store(0);
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  auto reply = read_reply_frame(*socket);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply(ErrorReply{}));
  EXPECT_EQ(testing::drain(*socket), "");
  // A default status and no records: the refusal leaves no trace on the customer.
  EXPECT_EQ(customer_status(), SharingStatus{});
  EXPECT_TRUE(world->sharing_records().empty());
  // The refused socket is not left registered on the customer's transfer.
  EXPECT_FALSE(testing::has_registered_socket(world->customer->transfer));
}

TEST_F(Sharing, AForeignPeerGetsNoByte) {
  // Connects straight to the data port from an address other than the session's peer.
  auto foreign = platform::TcpSocket::connect(0x0A4E0505, 0x0A4E0501, remote::data_port, 5000ms);
  ASSERT_TRUE(foreign);
  ASSERT_TRUE(foreign->set_blocking(true));
  ASSERT_TRUE(foreign->set_receive_timeout(5000ms));
  std::array<std::uint8_t, 1> byte{};
  // The read ends with end of stream, so the customer closed without sending a single byte.
  auto read = foreign->read_exact(std::span<std::uint8_t>(byte));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().end_of_stream);
  EXPECT_EQ(customer_status(), SharingStatus{});
  // The worker goes on serving the session's own peer.
  world->clipboards.technician().text = "depois";
  EXPECT_EQ(run(PasteOperation{}).state, "done");
}

TEST_F(Sharing, BadDropPointsAreRefused) {
  // Targets just above 1, negative, a tiny negative and one too large for a double; -1e-300 shows
  // that any negative value is refused, however close to zero.
  for (const char* target : {"[1.0000001,0.5]", "[0.5,-0.25]", "[-1e-300,0]", "[1e309,0]"}) {
    SCOPED_TRACE(target);
    auto socket = connect_data_channel(*world->technician);
    ASSERT_TRUE(socket) << socket.error().sentence();
    // The frame is written raw, a length prefix then the JSON, with the target spliced in as text
    // so the reader sees the exact literal.
    const std::string json =
        std::string(R"({"kind":"files","items":[{"name":"a","bytes":1}],"target":)") + target + "}";
    testing::write_raw(*socket, testing::length_prefix(json.size()) + json);
    auto reply = read_reply_frame(*socket);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Reply(ErrorReply{}));
    ASSERT_TRUE(world->customer_settled());
    // 1e309 is not a JSON number the reader takes.
    EXPECT_EQ(customer_status().message, std::string_view(target) == "[1e309,0]"
                                             ? "Metadados de transferência inválidos."
                                             : "Destino na tela inválido.");
  }
  // No click or key was injected for any refused target.
  EXPECT_TRUE(world->injected().empty());
}

TEST_F(Sharing, RefusedKeysLeaveThePastedTextOnTheClipboard) {
  // Holding Ctrl down locally makes the customer refuse to inject the paste keys.
  world->input.input.press_key_locally(platform::KeyboardInput{0, 0x1D, platform::key_scan_code},
                                       true);
  world->clipboards.technician().text = "fica";
  const SharingStatus status = run(PasteOperation{});
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(customer_status().state, "error");
  // The text was written before the keys were tried, and stays on the clipboard after the refusal.
  EXPECT_EQ(world->clipboards.customer().text, "fica");
  EXPECT_TRUE(world->input.input.delivered().empty());
}

TEST_F(Sharing, ACancelDuringACopyEndsCancelledOnTheTechnician) {
  auto started = start_sharing(world->technician, CopyOperation{false});
  ASSERT_TRUE(started);
  std::this_thread::sleep_for(300ms);  // the customer waits for a copy that never comes
  // Read right after the cancel: still working, unless the woken worker already ended.
  const std::string right_after = cancel_sharing(world->technician_state).state;
  EXPECT_TRUE(right_after == "working" || right_after == "cancelled") << right_after;
  // Waits for the technician's workers to end before reading the final status.
  ASSERT_TRUE(world->workers_done());
  EXPECT_EQ(sharing_status(world->technician_state),
            (SharingStatus{"cancelled", "copy", 0, 0, 0, "Transferência cancelada."}));
  ASSERT_TRUE(world->customer_settled());
  const auto records = world->sharing_records();
  // The order of the records is not fixed, so the cancelled one is searched for.
  EXPECT_NE(std::find(records.begin(), records.end(), "remote.sharing error sharing_cancelled 0"),
            records.end());
}

TEST_F(Sharing, TheSessionsEndCancelsTheCustomersTransfer) {
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  ASSERT_TRUE(write_request_frame(*socket, TextRequest{10}));
  ASSERT_TRUE(expect_reply_ready(*socket));
  // The body never comes; the customer's session ends meanwhile.
  remote::finish_remote_session(*world->customer, "stopped", std::nullopt);
  ASSERT_TRUE(world->customer_settled());
  // The counts read 10 bytes announced and none moved.
  EXPECT_EQ(customer_status(),
            (SharingStatus{"cancelled", "files", 0, 10, 0, "Transferência cancelada."}));
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing error sharing_cancelled 0"}));
}

TEST_F(Sharing, ASecondOperationWhileOneWorksIsRefused) {
  // With nothing set to copy on the customer, the first copy stays working while the second is
  // tried.
  auto first = start_sharing(world->technician, CopyOperation{false});
  ASSERT_TRUE(first);
  auto second = start_sharing(world->technician, PasteOperation{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().sentence(), "Aguarde a transferência atual ou cancele.");
  // Cancels and waits so no worker outlives the test.
  cancel_sharing(world->technician_state);
  EXPECT_TRUE(world->workers_done());
}

TEST_F(Sharing, AFailedThreadStartEndsTheClaimedRecord) {
  // refuse_threads makes the worker thread fail to start after the status record has been claimed.
  world->refuse_threads->store(true);
  auto started = start_sharing(world->technician, PasteOperation{});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().sentence(), "A transferência foi interrompida. Tente novamente.");
  // The claimed record ends as an error instead of staying working.
  EXPECT_EQ(sharing_status(world->technician_state),
            (SharingStatus{"error", "paste", 0, 0, 0,
                           "A transferência foi interrompida. Tente novamente."}));
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing error sharing_failed 0"}));
  // The next operation is not held back.
  world->refuse_threads->store(false);
  world->clipboards.technician().text = "ok";
  EXPECT_EQ(run(PasteOperation{}).state, "done");
}

TEST_F(Sharing, WithoutReadyControlOrScreenNothingStarts) {
  // Zero frames on the technician means no remote screen yet.
  world->technician->frames.store(0);
  auto early = start_sharing(world->technician, CopyOperation{false});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().sentence(), "Aguarde a tela remota conectar.");
  world->technician->control_ready.store(false);
  // technician_sharing_session fails once control_ready is false.
  auto session = technician_sharing_session(world->technician_state);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().sentence(), "Aguarde a conexão com o Cliente.");
  // Neither refusal touched the sharing status.
  EXPECT_EQ(sharing_status(world->technician_state), SharingStatus{});
}

TEST_F(Sharing, AnInjectionRefusedMidwayLetsGoOfWhatWasPressed) {
  world->input.input.refuse_input(3);  // the V key's release
  world->clipboards.technician().text = "meio";
  EXPECT_EQ(run(PasteOperation{}).state, "error");
  EXPECT_EQ(world->clipboards.customer().text, "meio");
  const auto keys = world->injected();
  // At least the two presses and two releases; the releases may come later in the list.
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 2),
            (std::vector<std::string>{"key 1D down", "key 2F down"}));
  // Both pressed keys are let go afterwards.
  EXPECT_NE(std::find(keys.begin() + 2, keys.end(), "key 2F up"), keys.end());
  EXPECT_NE(std::find(keys.begin() + 2, keys.end(), "key 1D up"), keys.end());
  // Nothing stays held once the refusal has been handled.
  EXPECT_TRUE(remote::held_input_now().keys.empty());
}

TEST_F(Sharing, ABeginRefusedOnTheCustomerClosesTheConnection) {
  // Claiming the customer's transfer first leaves it working, so the worker must turn the new
  // connection away.
  ASSERT_TRUE(begin_transfer(world->customer->transfer, "files"));  // still working
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  ASSERT_TRUE(socket->set_receive_timeout(60s));  // only the customer's close ends the read
  std::array<std::uint8_t, 1> byte{};
  // The long timeout means only the customer's close can end this read.
  auto read = socket->read_exact(std::span<std::uint8_t>(byte));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().end_of_stream);
  EXPECT_FALSE(testing::has_registered_socket(world->customer->transfer));
  // Ends the transfer claimed above so it does not stay working.
  finish_transfer(world->customer->transfer, std::string("x"));
}

TEST(SharingWithoutWorker, ACustomerWithoutTheDataChannel) {
  // The test sockets need the namespace's addresses; outside it the test is skipped.
  if (!SharingWorld::in_namespace()) GTEST_SKIP() << "needs the test namespace";
  SharingWorld world;
  world.answer_barriers();
  world.clipboards.technician().text = "x";
  // start_sharing succeeds with no customer worker running; the failure shows only in the status
  // once the workers end.
  ASSERT_TRUE(start_sharing(world.technician, PasteOperation{}));
  ASSERT_TRUE(world.workers_done());
  EXPECT_EQ(sharing_status_snapshot(world.technician->transfer).message,
            "O canal de arquivos não está disponível. Atualize os dois aplicativos e tente "
            "novamente.");
  EXPECT_EQ(world.sharing_records(),
            (std::vector<std::string>{"remote.sharing error sharing_failed 0"}));
}

TEST(DesktopClipboard, TheCustomersCopyReadsThePlatformsClipboard) {
  if (!SharingWorld::in_namespace()) GTEST_SKIP() << "needs the test namespace";
  SharingWorld world(test_support::TestClock::system, false);
  test_support::FakeClipboardPlatform desktop;
  test_support::FakeClipboard copied;
  copied.set_text("da área");
  // The fake platform clipboard answers the copy with the content set on copied.
  desktop.clipboard.answer_copy(copied.content());
  world.start_customer_worker();

  auto socket = connect_data_channel(*world.technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  // The test plays the technician: a copy request, then a text reply announcing 8 bytes (the UTF-8
  // length of "da área"), then ready, the body and done.
  ASSERT_TRUE(write_request_frame(*socket, CopyRequest{false}));
  auto reply = read_reply_frame(*socket);
  ASSERT_TRUE(reply) << reply.error().sentence();
  ASSERT_EQ(*reply, Reply(TextReply{8}));
  ASSERT_TRUE(write_reply_frame(*socket, ReadyReply{}));
  auto text = receive_text_body(*socket, 8);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "da área");
  ASSERT_TRUE(write_reply_frame(*socket, DoneReply{}));
  ASSERT_TRUE(world.customer_settled());
  EXPECT_EQ(sharing_status_snapshot(world.customer->transfer).message, "Copiado para o Técnico.");
  world.stop_customer_worker();  // before the desktop's fake goes
}

}  // namespace
}  // namespace kivo::transfer
