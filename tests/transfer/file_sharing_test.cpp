// Files end to end on real sockets in the test's network namespace: paste and drop from the
// technician, copy from the customer, the drop point's click, and operations that break off
// leaving no received file, temporary or folder behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "remote/channel_kind.h"
#include "sharing_world.h"
#include "status_printer.h"
#include "socket_pair.h"
#include "transfer/data_messages.h"
#include "transfer/sharing_operations.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;
using testing::SharingWorld;

// Reads the whole file in binary so empty and large bodies compare byte for byte.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileSharing : public testing::RunningWorld {
 protected:
  // The files on the customer's clipboard.
  std::vector<std::filesystem::path> pasted_files() {
    // The customer's clipboard is read under the clipboards mutex, the same one the other accesses
    // take.
    std::lock_guard lock(world->clipboards.mutex());
    return world->clipboards.customer().files;
  }
};

TEST_F(FileSharing, PasteOfFiles) {
  // These 70000 bytes, the 5 of "alpha" and the empty file add up to the 70005 expected below.
  const std::string big(70000, 'x');  // two chunks
  world->clipboards.technician().files = {world->local_file("a.txt", "alpha"),
                                          world->local_file("vazio", ""),
                                          world->local_file("grande.bin", big)};
  // Text on the same clipboard must be ignored when files are present.
  world->clipboards.technician().text = "ignored: files win";
  ASSERT_TRUE(start_sharing(world->technician, PasteOperation{}));
  const SharingStatus status = settle();
  // The counts read 3 files, 70005 bytes announced and 70005 moved; the technician reports a paste
  // while the customer reports a files transfer.
  EXPECT_EQ(status, (SharingStatus{"done", "paste", 3, 70005, 70005,
                                   "Arquivos enviados para Downloads/Vimbo; colagem solicitada."}));
  EXPECT_EQ(customer_status(),
            (SharingStatus{"done", "files", 3, 70005, 70005,
                           "Arquivos recebidos em Downloads/Vimbo; colagem solicitada."}));
  const auto files = pasted_files();
  ASSERT_EQ(files.size(), 3u);
  // All three files sit in one folder for this transfer, named with 32 characters, inside the
  // downloads folder.
  const auto folder = files[0].parent_path();
  EXPECT_EQ(folder.parent_path(), world->downloads() / "Vimbo");
  EXPECT_EQ(folder.filename().string().size(), 32u);
  EXPECT_EQ(files[0].filename(), "a.txt");
  EXPECT_EQ(read_all(files[0]), "alpha");
  EXPECT_EQ(read_all(files[1]), "");
  EXPECT_EQ(read_all(files[2]), big);
  EXPECT_EQ(world->received_entries().size(), 4u);  // the folder and its three files
  // After the files land, the customer's desktop receives the Ctrl paste keys.
  EXPECT_EQ(world->injected(),
            (std::vector<std::string>{"key 1D down", "key 2F down", "key 2F up", "key 1D up"}));
  // One record per side, each counting three files.
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing ok - 3", "remote.sharing ok - 3"}));
}

TEST_F(FileSharing, DropPointsClickBeforeThePaste) {
  std::vector<std::string> moves;
  for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{1.0, 1.0}}) {
    // Clearing the input before each round leaves injected() with only that round's entries.
    world->input.input.clear();
    // The paths must be stored before start_files_drop, which sends them toward the point x, y.
    ASSERT_TRUE(store_dropped_paths(world->technician_state, {world->local_file("d.txt", "d")}));
    auto started = start_files_drop(world->technician_state, x, y);
    ASSERT_TRUE(started) << started.error().sentence();
    EXPECT_EQ(settle(),
              (SharingStatus{"done", "files", 1, 1, 1,
                             "Arquivos enviados para Downloads/Vimbo; colagem solicitada."}));
    EXPECT_EQ(customer_status(),
              (SharingStatus{"done", "files", 1, 1, 1,
                             "Arquivos recebidos em Downloads/Vimbo; colagem solicitada."}));
    const auto keys = world->injected();
    // Seven entries: the move, two further mouse entries, then the four paste keys.
    ASSERT_EQ(keys.size(), 7u);
    moves.push_back(keys[0]);  // the move to the point
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.end()),
              (std::vector<std::string>{"mouse 0002", "mouse 0004", "key 1D down", "key 2F down",
                                        "key 2F up", "key 1D up"}));
  }
  // The moves land on opposite corners of the virtual screen.
  EXPECT_EQ(moves, (std::vector<std::string>{"mouse C001 0 0", "mouse C001 65535 65535"}));
  // Two records per drop, one per side, over the two rounds.
  EXPECT_EQ(world->sharing_records(), std::vector<std::string>(4, "remote.sharing ok - 1"));
}

TEST_F(FileSharing, CopyOfFiles) {
  // on_copy_files is what the customer's clipboard holds after its copy keys; the text set next
  // shows that files win over text.
  world->clipboards.customer().on_copy_files = {world->local_file("r1.txt", "um"),
                                                world->local_file("r2.txt", "dois")};
  world->clipboards.customer().on_copy_text = std::optional<std::string>("also text");
  ASSERT_TRUE(start_sharing(world->technician, CopyOperation{false}));
  const SharingStatus status = settle();
  // "um" and "dois" give 2 + 4 = 6 bytes.
  EXPECT_EQ(status, (SharingStatus{"done", "copy", 2, 6, 6,
                                   "Arquivos copiados. Use Ctrl+V no seu computador."}));
  EXPECT_EQ(customer_status(), (SharingStatus{"done", "files", 2, 6, 6, "Copiado para o Técnico."}));
  std::vector<std::filesystem::path> copied;
  {
    std::lock_guard lock(world->clipboards.mutex());
    copied = world->clipboards.technician().files;
  }
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(read_all(copied[1]), "dois");
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing ok - 2", "remote.sharing ok - 2"}));
}

TEST_F(FileSharing, ACancelledCopyOfFilesLeavesNothing) {
  // Paced at the lowest rate, a 1 MiB file takes several seconds: time enough to cancel.
  {
    std::lock_guard lock(world->customer->quality_mutex);
    // A requested bitrate of 1 kbps paces the customer's upload; it is set under quality_mutex.
    world->customer->quality_state.requested.bitrate_kbps = 1;
  }
  world->clipboards.customer().on_copy_files = {
      world->local_file("grande.bin", std::string(1048576, 'g'))};
  ASSERT_TRUE(start_sharing(world->technician, CopyOperation{false}));
  // Waiting for the first moved bytes makes the cancel land during the body and not before the
  // request.
  ASSERT_TRUE(testing::eventually([&] {
    return sharing_status_snapshot(world->technician->transfer).transferred_bytes > 0;
  }));
  cancel_sharing(world->technician_state);
  const SharingStatus status = settle();
  EXPECT_EQ(status.state, "cancelled");
  EXPECT_TRUE(world->received_entries().empty());
  // The technician's clipboard gets no partial file list.
  EXPECT_TRUE(world->clipboards.technician().files.empty());
  const auto records = world->sharing_records();
  ASSERT_EQ(records.size(), 2u);
  // The order of the two records is not fixed, so the cancelled one is searched for.
  EXPECT_NE(std::find(records.begin(), records.end(), "remote.sharing error sharing_cancelled 1"),
            records.end());
}

TEST_F(FileSharing, APeerThatClosesMidBodyLeavesNothing) {
  // The test stands in for the technician on a raw data-channel connection, so it controls exactly
  // how many body bytes arrive.
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  // Two files of 10 and 3 bytes announce 13 bytes.
  ASSERT_TRUE(write_request_frame(*socket, FilesRequest{{{"a.txt", 10}, {"b.txt", 3}}, std::nullopt}));
  ASSERT_TRUE(expect_reply_ready(*socket));
  // Only 5 of the first file's 10 bytes arrive before both directions shut down.
  testing::write_raw(*socket, "12345");
  socket->shutdown_both();
  ASSERT_TRUE(world->customer_settled());
  // The first body is read in one exact chunk, which the close cut short.
  EXPECT_EQ(customer_status(), (SharingStatus{"error", "files", 2, 13, 0,
                                              "A transferência foi interrompida. Tente novamente."}));
  EXPECT_TRUE(world->received_entries().empty());
  EXPECT_TRUE(pasted_files().empty());
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing error sharing_failed 2"}));
}

TEST_F(FileSharing, TheSessionsEndDuringABodyCancelsAndRemoves) {
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  // A drop target at the middle asks for a click after the files; the empty injected list below
  // shows it never happened.
  ASSERT_TRUE(write_request_frame(*socket, FilesRequest{{{"a.txt", 10}}, DropTarget{0.5, 0.5}}));
  ASSERT_TRUE(expect_reply_ready(*socket));
  testing::write_raw(*socket, "123");
  // The customer's session ends while only 3 of the 10 announced bytes are in.
  remote::finish_remote_session(*world->customer, "stopped", std::nullopt);
  ASSERT_TRUE(world->customer_settled());
  EXPECT_EQ(customer_status().state, "cancelled");
  EXPECT_TRUE(world->received_entries().empty());
  EXPECT_TRUE(world->injected().empty());
  EXPECT_EQ(world->sharing_records(),
            (std::vector<std::string>{"remote.sharing error sharing_cancelled 1"}));
}

TEST_F(FileSharing, AFilesListTheNameRulesRefuse) {
  auto socket = connect_data_channel(*world->technician);
  ASSERT_TRUE(socket) << socket.error().sentence();
  // A name holding a slash is refused from the list alone, with an error reply instead of ready.
  ASSERT_TRUE(write_request_frame(*socket, FilesRequest{{{"a/b", 1}}, std::nullopt}));
  auto reply = read_reply_frame(*socket);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply(ErrorReply{}));
  ASSERT_TRUE(world->customer_settled());
  EXPECT_EQ(customer_status().message,
            "Há nomes incompatíveis ou repetidos. Envie esses arquivos separadamente.");
  EXPECT_TRUE(world->received_entries().empty());
}

}  // namespace
}  // namespace kivo::transfer
