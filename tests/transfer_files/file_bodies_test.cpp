// File bodies over a loopback connection: the wire form, round trips, every way a receive can
// fail leaving nothing behind, files that change while sent, links, and the sender's pace.
#include "transfer/file_bodies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/crypto.h"
#include "base/hex.h"
#include "files_fixture.h"
#include "transfer/received_folder.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;

// A byte view over the string's own storage, valid only while text lives unchanged; used to hand
// wire strings to write_all.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads everything the peer sends until it closes.
std::string drain(const platform::TcpSocket& socket) {
  // Stops on the first read that returns zero (the peer closed) or fails, including on the 5 s
  // receive time-out set by connected_pair, and returns what came before.
  std::string all;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const auto n = ::read(socket.native_handle(), buffer.data(), buffer.size());
    if (n <= 0) return all;
    all.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
}

// Builds the expected stream: each body followed by its 32-byte SHA-256 digest, with no lengths or
// separators, so an empty body adds only a digest; {"", "b"} gives 32 + 1 + 32 = 65 bytes.
std::string wire_of(const std::vector<std::string>& bodies) {
  std::string wire;
  for (const auto& body : bodies) {
    const auto digest = base::sha256(body);
    wire += body;
    wire.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return wire;
}

// Each test gets a fresh temporary world, its own loopback pair and separate sender and receiver
// records; tests that need a second connection reassign pair_.
class FileBodies : public ::testing::Test {
 protected:
  // Source files live in root/outbox, outside the Downloads tree the receiver writes into.
  std::filesystem::path local(const std::string& name, const std::string& bytes) {
    const auto folder = world_.root() / "outbox";
    std::filesystem::create_directories(folder);
    write_file(folder / name, bytes);
    return folder / name;
  }

  // Receives items from whatever send writes once the receiver is ready.
  Result<ReceivedFiles> receive(const std::vector<FileMeta>& items,
                                const std::function<void(const platform::TcpSocket&)>& send) {
    // The sender thread blocks until receive_files_as_user calls the ready callback, so no byte is
    // sent before the receiver is set up; closing afterwards gives the receiver its end of stream.
    std::promise<void> ready;
    std::thread sender([&] {
      ready.get_future().wait();
      send(pair_.sender);
      pair_.sender.close();
    });
    auto received = receive_files_as_user(receiver_op_, pair_.receiver, items,
                                          world_.base_folder(), [&] {
                                            ready.set_value();
                                            return Result<void>();
                                          });
    // A failure after ready was signalled also reaches here; the second set_value then throws
    // std::future_error, which is swallowed.
    if (!received) {
      // A receive that fails before it is ready never lets the sender start.
      try {
        ready.set_value();
      } catch (const std::future_error&) {
      }
    }
    // Joined before returning because the sender lambda captures locals by reference.
    sender.join();
    return received;
  }

  // Until the receiver has taken count body bytes (or, should it have failed, a long while).
  void wait_for_received(std::uint64_t count) {
    // The 60 s limit only keeps a failed receiver from hanging the test; since add_transferred
    // caps the count at the total, a count above the total would always wait the full minute.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (receiver_op_.transferred.load() < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
  }

  // gtest evaluates the streamed message only when the check fails, so front() is reached only on
  // a non-empty list; a missing base folder lists as empty and passes.
  void expect_nothing_left() {
    EXPECT_TRUE(entries_below(world_.base_folder()).empty())
        << entries_below(world_.base_folder()).front();
  }

  FilesWorld world_;
  SocketPair pair_ = connected_pair();
  FakeOperation sender_op_;
  FakeOperation receiver_op_;
};

// Three files: an empty one first, one spanning two whole chunks plus 17 bytes, and one byte.
TEST_F(FileBodies, WireFormIsEachBodyThenItsDigest) {
  const std::string big = pattern_bytes(2 * body_chunk_bytes + 17, 1);
  const std::vector<std::filesystem::path> paths = {local("empty.bin", ""), local("big.bin", big),
                                                    local("b.txt", "b")};
  auto files = open_local_files(paths);
  ASSERT_TRUE(files.has_value()) << files.error().sentence();
  EXPECT_EQ(file_metas_of(*files),
            (std::vector<FileMeta>{{"empty.bin", 0}, {"big.bin", big.size()}, {"b.txt", 1}}));
  // Drained concurrently so the sender's writes never fill the socket buffer and run into the 3 s
  // send time-out.
  auto drained = std::async(std::launch::async, [&] { return drain(pair_.receiver); });
  sender_op_.set_totals(3, big.size() + 1);
  ASSERT_TRUE(stream_file_bodies(sender_op_, pair_.sender, *files).has_value());
  pair_.sender.close();
  const std::string wire = drained.get();
  EXPECT_EQ(wire.size(), 3 * 32 + big.size() + 1);
  EXPECT_TRUE(wire == wire_of({"", big, "b"}));
  // Progress counts body bytes only, never digests: big.size() + 1.
  EXPECT_EQ(sender_op_.transferred.load(), big.size() + 1);
}

TEST_F(FileBodies, RoundTripOfAnEmptyAndAMultiChunkFile) {
  const std::string big = pattern_bytes(3 * body_chunk_bytes + 5, 2);
  const std::vector<std::filesystem::path> paths = {local("vazio.txt", ""),
                                                    local("relatório.bin", big)};
  auto files = open_local_files(paths);
  ASSERT_TRUE(files.has_value());
  const auto items = file_metas_of(*files);
  std::filesystem::path folder;
  {
    auto received = receive(items, [&](const platform::TcpSocket& socket) {
      EXPECT_TRUE(stream_file_bodies(sender_op_, socket, *files).has_value());
    });
    ASSERT_TRUE(received.has_value()) << received.error().sentence();
    // The receiver sets its own totals from the items list: 2 files and big.size() bytes.
    EXPECT_EQ(receiver_op_.files.load(), 2u);
    EXPECT_EQ(receiver_op_.total.load(), big.size());
    EXPECT_EQ(receiver_op_.transferred.load(), big.size());

    folder = received->folder();
    EXPECT_EQ(folder.parent_path(), world_.base_folder());
    // The receive folder is named by 32 lowercase hex characters directly under the base folder.
    const std::string folder_name = folder.filename();
    EXPECT_EQ(folder_name.size(), 32u);
    EXPECT_EQ(folder_name.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_EQ(received->files().size(), 2u);
    EXPECT_EQ(received->files()[0], folder / "vazio.txt");
    EXPECT_EQ(received->files()[1], folder / "relatório.bin");
    EXPECT_EQ(read_file(received->files()[0]), "");
    EXPECT_TRUE(read_file(received->files()[1]) == big);
    // Only the two files: no temporary entry is left beside them.
    EXPECT_EQ(entries_below(folder).size(), 2u);
    // Committing keeps the files once received is destroyed at the closing brace, as checked just
    // after it.
    received->commit();
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "vazio.txt"));

  // Each receive gets a folder of its own; an uncommitted one is removed when released.
  pair_ = connected_pair();
  std::vector<PreparedFile> again;
  // Only the empty file's prepared entry is moved out and sent again.
  again.push_back(std::move(files->front()));
  std::filesystem::path second_folder;
  {
    auto second = receive({{"vazio.txt", 0}}, [&](const platform::TcpSocket& socket) {
      EXPECT_TRUE(stream_file_bodies(sender_op_, socket, again).has_value());
    });
    ASSERT_TRUE(second.has_value());
    second_folder = second->folder();
    EXPECT_NE(second_folder, folder);
    EXPECT_TRUE(std::filesystem::exists(second_folder / "vazio.txt"));
  }
  // The second receive was never committed, so its folder went with it while the base folder
  // stayed.
  EXPECT_FALSE(std::filesystem::exists(second_folder));
  EXPECT_TRUE(std::filesystem::exists(world_.base_folder()));
}

// a and b are received and verified before the third digest fails, yet they must still be removed.
TEST_F(FileBodies, ABadThirdDigestLeavesNothing) {
  const std::vector<FileMeta> items = {{"a", 3}, {"b", 70000}, {"c", 2}};
  const std::string b = pattern_bytes(70000, 3);
  const auto received = receive(items, [&](const platform::TcpSocket& socket) {
    std::string wire = wire_of({"abc", b, "xy"});
    // The last wire byte is the last byte of c's digest; flipping its low bit breaks only that
    // digest.
    wire.back() ^= 1;
    (void)socket.write_all(bytes_of(wire));
  });
  EXPECT_EQ(received.error().sentence(), digest_mismatch_sentence);
  expect_nothing_left();
}

// The first 100000 wire bytes cover a's 3 bytes, its 32-byte digest and the first 99965 bytes of
// b.
TEST_F(FileBodies, APeerThatClosesMidBodyLeavesNothing) {
  const std::vector<FileMeta> items = {{"a", 3}, {"b", 200000}};
  std::vector<std::string> names_mid_body;
  const auto received = receive(items, [&](const platform::TcpSocket& socket) {
    const std::string wire = wire_of({"abc", pattern_bytes(200000, 4)});
    (void)socket.write_all(bytes_of(wire.substr(0, 100000)));
    // Lists the receive folder's contents (entries not directly in the base folder) while the
    // receiver is still waiting for the rest of b.
    wait_for_received(3 + body_chunk_bytes);
    for (const auto& entry : entries_below(world_.base_folder())) {
      if (entry.parent_path() != world_.base_folder()) names_mid_body.push_back(entry.filename());
    }
  });
  // Mid-body, a is whole and named, b has no entry under its own name yet.
  std::sort(names_mid_body.begin(), names_mid_body.end());
  EXPECT_EQ(names_mid_body, (std::vector<std::string>{".kivo:1.partial", "a"}));
  EXPECT_EQ(received.error().sentence(), "A transferência foi interrompida. Tente novamente.");
  expect_nothing_left();
}

// In the first case the flag is set before any byte is sent, and the wire carries only a.
TEST_F(FileBodies, ACancelLeavesNothing) {
  // Cancelled between chunks.
  const std::vector<FileMeta> items = {{"a", 3}, {"b", 200000}};
  EXPECT_EQ(receive(items,
                    [&](const platform::TcpSocket& socket) {
                      receiver_op_.cancelled = true;
                      (void)socket.write_all(bytes_of(wire_of({"abc"})));
                    })
                .error()
                .sentence(),
            "Transferência cancelada.");
  expect_nothing_left();

  // Cancelled while the receiver is blocked reading: the shutdown wakes it at once.
  pair_ = connected_pair();
  // The record outlives the first case, so its cancel flag must be cleared.
  receiver_op_.cancelled = false;
  // The duplicate reaches the same connection, so shutting it down from the sender thread wakes
  // the receiver's blocked read.
  auto duplicate = pair_.receiver.duplicate();
  ASSERT_TRUE(duplicate.has_value());
  const auto received = receive(items, [&](const platform::TcpSocket& socket) {
    (void)socket.write_all(bytes_of(wire_of({"abc"})));
    // Waits until a is complete and the receiver is reading b before cancelling.
    wait_for_received(3);
    receiver_op_.cancelled = true;
    duplicate->shutdown_both();
  });
  EXPECT_FALSE(received.has_value());
  expect_nothing_left();
}

// A cancel seen before writing gives the cancel sentence; a closed receiving end makes the write
// fail with the interrupted sentence.
TEST_F(FileBodies, TheSenderStopsOnCancelAndOnAClosedPeer) {
  auto files = open_local_files(std::vector{local("a.bin", pattern_bytes(300000, 5))});
  ASSERT_TRUE(files.has_value());
  sender_op_.cancelled = true;
  EXPECT_EQ(stream_file_bodies(sender_op_, pair_.sender, *files).error().sentence(),
            "Transferência cancelada.");
  sender_op_.cancelled = false;
  pair_.receiver.close();
  EXPECT_EQ(stream_file_bodies(sender_op_, pair_.sender, *files).error().sentence(),
            "A transferência foi interrompida. Tente novamente.");
}

TEST_F(FileBodies, ATruncatedFileFailsAndAGrownOneIsCutAtItsPreparedSize) {
  const auto shrinking = local("shrinking.bin", pattern_bytes(100000, 6));
  auto files = open_local_files(std::vector{shrinking});
  ASSERT_TRUE(files.has_value());
  // The file is cut to half after open_local_files prepared it at 100000 bytes, so sending finds
  // fewer bytes than announced.
  std::filesystem::resize_file(shrinking, 50000);
  auto drained = std::async(std::launch::async, [&] { return drain(pair_.receiver); });
  EXPECT_EQ(stream_file_bodies(sender_op_, pair_.sender, *files).error().sentence(),
            file_changed_sentence);
  // Closing lets the drain thread see end of stream before its result is collected.
  pair_.sender.close();
  drained.get();

  pair_ = connected_pair();
  const std::string first = pattern_bytes(70000, 7);
  const auto growing = local("growing.bin", first);
  auto grown = open_local_files(std::vector{growing});
  ASSERT_TRUE(grown.has_value());
  // The file grows by 10 bytes after preparing; its meta keeps the prepared 70000 and only those
  // bytes reach the receiver.
  write_file(growing, first + "more bytes");
  const auto items = file_metas_of(*grown);
  EXPECT_EQ(items[0].bytes, first.size());
  auto received = receive(items, [&](const platform::TcpSocket& socket) {
    EXPECT_TRUE(stream_file_bodies(sender_op_, socket, *grown).has_value());
  });
  ASSERT_TRUE(received.has_value()) << received.error().sentence();
  EXPECT_TRUE(read_file(received->files()[0]) == first);
}

TEST_F(FileBodies, PathsAndListsToSend) {
  // No paths and 65 paths both fail on the count, while two copies of one path fail on the
  // duplicated name.
  EXPECT_EQ(open_local_files({}).error().sentence(), file_count_sentence);
  std::vector<std::filesystem::path> many(65, local("a", "a"));
  EXPECT_EQ(open_local_files(many).error().sentence(), file_count_sentence);
  many.resize(2);
  EXPECT_EQ(open_local_files(many).error().sentence(), file_names_sentence);

  // "\\\\server\\share\\a" has no leading slash, so here it is relative; CON gives the list-names
  // sentence while the invalid UTF-8 byte gives the single-name sentence.
  const auto cases = std::vector<std::pair<std::filesystem::path, std::string_view>>{
      {"outbox/a", relative_path_sentence},
      {"\\\\server\\share\\a", relative_path_sentence},
      {world_.root() / "a:b", non_local_path_sentence},
      {world_.root() / "missing", user_file_sentence},
      {world_.root() / "outbox", user_file_sentence},
      {local("CON", "x"), file_names_sentence},
      {local("nome\xff.txt", "x"), file_name_sentence},
  };
  for (const auto& [path, sentence] : cases) {
    EXPECT_EQ(open_local_files(std::vector{path}).error().sentence(), sentence) << path;
  }
}

TEST_F(FileBodies, LinksOnTheWayAreRefused) {
  // A link to a file and a path running through a linked folder are both refused.
  const auto target = local("real.txt", "x");
  const auto link = world_.root() / "outbox" / "link.txt";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(open_local_files(std::vector{link}).error().sentence(), folder_links_sentence);
  const auto linked_folder = world_.root() / "linked";
  std::filesystem::create_directory_symlink(world_.root() / "outbox", linked_folder);
  EXPECT_EQ(open_local_files(std::vector{linked_folder / "real.txt"}).error().sentence(),
            folder_links_sentence);

  // Downloads/Vimbo as a link, and Downloads itself as a link.
  const std::vector<FileMeta> items = {{"a", 0}};
  const auto elsewhere = world_.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The base folder itself is a link; the helper's sender sends nothing, as the receive fails
  // before ready.
  std::filesystem::create_directory_symlink(elsewhere, world_.base_folder());
  EXPECT_EQ(receive(items, [](const platform::TcpSocket&) {}).error().sentence(),
            folder_links_sentence);
  // Next, Downloads is replaced by a link to its renamed real folder.
  std::filesystem::remove(world_.base_folder());
  std::filesystem::rename(world_.downloads(), world_.root() / "real-downloads");
  std::filesystem::create_directory_symlink(world_.root() / "real-downloads", world_.downloads());
  EXPECT_EQ(receive(items, [](const platform::TcpSocket&) {}).error().sentence(),
            folder_links_sentence);
  // Neither link target received any entry.
  EXPECT_TRUE(entries_below(elsewhere).empty());
  EXPECT_TRUE(entries_below(world_.root() / "real-downloads").empty());
}

TEST_F(FileBodies, ABadListCreatesNothing) {
  // "a" and "A" clash case-insensitively, and the list is refused before the base folder is
  // created.
  EXPECT_EQ(receive({{"a", 1}, {"A", 1}}, [](const platform::TcpSocket&) {}).error().sentence(),
            file_names_sentence);
  EXPECT_FALSE(std::filesystem::exists(world_.base_folder()));
}

// The expected delays match bits sent over half the rate, rounded up, with the rate raised to 2000
// kbps or lowered to 40000 kbps: 65536 bytes are 524288 bits, at 2000 kbps that is 524288 / 1000 =
// 524.3 → 525 ms, at 6000 it is 174.8 → 175, at 40000 it is 26.2 → 27; one byte rounds up to 1 ms
// and zero bytes give none.
TEST(FilePacing, HalfTheRequestedBitrateWithinLimits) {
  EXPECT_EQ(pacing_delay(65536, 0), 525ms);
  EXPECT_EQ(pacing_delay(65536, 2000), 525ms);
  EXPECT_EQ(pacing_delay(65536, 6000), 175ms);
  EXPECT_EQ(pacing_delay(65536, 40000), 27ms);
  EXPECT_EQ(pacing_delay(65536, 100000), 27ms);
  EXPECT_EQ(pacing_delay(1, 6000), 1ms);
  EXPECT_EQ(pacing_delay(0, 6000), 0ms);
}

// The rate is read per chunk; 2 × 65536 + 1 bytes at 2000 kbps give three sleeps of 525, 525 and 1
// ms on the manual clock.
TEST_F(FileBodies, TheSenderPacesEveryChunkAtTheRateOfThatMoment) {
  auto files = open_local_files(std::vector{local("a.bin", pattern_bytes(2 * 65536 + 1, 8))});
  ASSERT_TRUE(files.has_value());
  auto drained = std::async(std::launch::async, [&] { return drain(pair_.receiver); });
  sender_op_.bitrate_kbps = 2000;
  ASSERT_TRUE(stream_file_bodies(sender_op_, pair_.sender, *files).has_value());
  pair_.sender.close();
  drained.get();
  EXPECT_EQ(sender_op_.manual_clock.sleep_count(), 3u);
  EXPECT_EQ(sender_op_.manual_clock.total_slept(), 525ms + 525ms + 1ms);
}

}  // namespace
}  // namespace kivo::transfer
