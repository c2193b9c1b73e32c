// The channel exchange and the loops that open channels, over real sockets inside the test
// program's own network namespace (10.78.5.1 and 10.78.5.2 are the session's two ends there).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "remote/channel_handshake.h"
#include "remote/channel_socket.h"
#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
using platform::AcceptedConnection;
using platform::TcpListener;
using platform::TcpSocket;

constexpr platform::Ipv4Number client_ip = 0x0A4E0501;      // 10.78.5.1
constexpr platform::Ipv4Number technician_ip = 0x0A4E0502;  // 10.78.5.2
constexpr platform::Ipv4Number foreign_ip = 0x0A4E0505;     // 10.78.5.5

// Builds the end-of-stream sentence around a stage phrase, such as the video authentication one
// below.
std::string eof_sentence(std::string_view phrase) {
  return "A " + std::string(phrase) +
         " falhou: o outro computador encerrou o canal. Envie o relatório nos dois computadores.";
}

// Binding the client's address succeeds only where that address is assigned, which is how the test
// tells that it runs inside the namespace.
bool in_namespace() { return TcpListener::bind(client_ip, 0, 1).has_value(); }

// Reduces each journal record, in journal order, to "stage outcome" and its reason code, which is
// empty when the record has none.
std::vector<std::pair<std::string, std::string>> stages_and_reasons(
    const test_support::TempPlatform& platform) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : test_support::journal_records(platform)) {
    out.emplace_back(r["stage"].get<std::string>() + " " + r["outcome"].get<std::string>(),
                     r["reasonCode"].is_null() ? "" : r["reasonCode"].get<std::string>());
  }
  return out;
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps every test of this fixture and its subclasses off hosts that lack
    // the namespace.
    if (!in_namespace()) GTEST_SKIP() << "needs the test network namespace (ctest runs it there)";
  }

  // Each session is built from the session_a parameters for its role, with fresh default services.
  std::shared_ptr<RemoteSession> session(std::string_view role) {
    return std::make_shared<RemoteSession>(
        testing::start_params(role, testing::session_a, role == "technician"),
        std::make_shared<const RemoteServices>(default_remote_services()));
  }

  // A raw connection from address to the client's port.
  static TcpSocket raw_connect(platform::Ipv4Number from, std::uint16_t port) {
    // Binding the source address makes the connection appear to come from that end.
    auto socket = TcpSocket::connect(from, client_ip, port, 5000ms);
    EXPECT_TRUE(socket);
    // The receive timeout keeps reads that expect nothing from hanging the test.
    EXPECT_TRUE(socket->set_receive_timeout(5000ms));
    return std::move(*socket);
  }

  test_support::TempPlatform platform;
};

TEST_F(Channel, AnExchangeCarriesTheHelloAndBothProofs) {
  auto technician = session("technician");
  auto listener = TcpListener::bind(client_ip, 0, 4);
  ASSERT_TRUE(listener);
  // A listener of the test's own that checks every byte the connector sends.
  auto peer = std::async(std::launch::async, [&] {
    auto accepted = listener->accept();
    TcpSocket socket = std::move((*accepted)->socket);
    ChannelHello hello{};
    EXPECT_TRUE(socket.read_exact(hello));
    // Hello layout: 4 marker bytes, a kind byte (1 for video here), then the 32-byte session id.
    EXPECT_EQ(std::string(hello.begin(), hello.begin() + 4), "ZPR2");
    EXPECT_EQ(hello[4], 1);
    EXPECT_EQ(std::string(hello.begin() + 5, hello.begin() + 37), testing::session_a);
    // A fixed nonce; the listener's answer is the nonce followed by its proof over "listen".
    ChannelNonce nonce{};
    nonce.fill(0x5A);
    const auto proof = channel_proof(technician->credential, "listen", hello, nonce);
    std::vector<std::uint8_t> answer(nonce.begin(), nonce.end());
    answer.insert(answer.end(), proof.begin(), proof.end());
    EXPECT_TRUE(socket.write_all(answer));
    std::array<std::uint8_t, 32> connector{};
    EXPECT_TRUE(socket.read_exact(connector));
    // The connector must reply with a proof over "connecting", tied to the same hello and nonce.
    EXPECT_EQ(connector, channel_proof(technician->credential, "connecting", hello, nonce));
    // 1 accepts the connector.
    const std::uint8_t ok[1] = {1};
    EXPECT_TRUE(socket.write_all(ok));
    std::uint8_t after[1];
    return socket.read_exact(after);  // nothing more follows the exchange
  });
  const auto connected = connect_channel(*technician, listener->port(), ChannelKind::video);
  ASSERT_TRUE(connected) << connected.error().sentence();
  finish_remote_session(*technician, "stopped", std::nullopt);  // shuts the registered copy
  // Finishing closed the connector's registered copy, so the peer's last read sees end of stream
  // rather than a byte.
  EXPECT_TRUE(peer.get().error().end_of_stream);
  // The connector journals its authentication and then its connection, both successful.
  EXPECT_EQ(stages_and_reasons(platform),
            (std::vector<std::pair<std::string, std::string>>{{"remote.auth_video ok", ""},
                                                              {"remote.connect_video ok", ""}}));
}

TEST_F(Channel, BothHalvesAgreeAndRefuseWhatIsNotTheirs) {
  auto client = session("client");
  auto technician = session("technician");
  // Port 0 lets the system choose, and the real port is passed to every connector below.
  auto listener = bind_channel_listener(*client, 0);
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  // accept_channel keeps running through the rejected connections below until a valid one arrives.
  auto accepted = std::async(std::launch::async, [&] {
    return accept_channel(*client, *listener, ChannelKind::video);
  });

  // From a foreign address: closed without a byte and without a record.
  TcpSocket foreign = raw_connect(foreign_ip, port);
  std::uint8_t byte[1];
  // A foreign source is cut off before any exchange.
  EXPECT_TRUE(foreign.read_exact(byte).error().end_of_stream);
  // From the peer with a control hello, then with the id in upper case: nothing comes back.
  for (const auto& [kind, id] : {std::pair{ChannelKind::control, std::string(testing::session_a)},
                                 std::pair{ChannelKind::video,
                                           std::string("0123456789ABCDEF0123456789ABCDEF")}}) {
    TcpSocket wrong = raw_connect(technician_ip, port);
    ASSERT_TRUE(wrong.write_all(make_channel_hello(kind, id)));
    EXPECT_TRUE(wrong.read_exact(byte).error().end_of_stream);
  }
  // A connector whose proof is wrong gets the listener's answer, then nothing.
  {
    TcpSocket wrong = raw_connect(technician_ip, port);
    ASSERT_TRUE(wrong.write_all(make_channel_hello(ChannelKind::video, testing::session_a)));
    // A valid hello earns the 64-byte answer, and 32 zero bytes as the connector's proof are then
    // rejected.
    std::array<std::uint8_t, 64> answer{};
    ASSERT_TRUE(wrong.read_exact(answer));
    const std::array<std::uint8_t, 32> bad{};
    ASSERT_TRUE(wrong.write_all(bad));
    EXPECT_TRUE(wrong.read_exact(byte).error().end_of_stream);
  }
  // The real connector still gets through.
  const auto connected = connect_channel(*technician, port, ChannelKind::video);
  ASSERT_TRUE(connected) << connected.error().sentence();
  ASSERT_TRUE(accepted.get());

  const auto records = stages_and_reasons(platform);
  using Row = std::pair<std::string, std::string>;
  // The three rejections that came after a hello are journaled; the foreign connection is not.
  EXPECT_EQ(std::count(records.begin(), records.end(),
                       Row{"remote.auth_video error", "remote_auth_failed"}),
            3);
  // Two successful authentications: the listener's and the connector's.
  EXPECT_EQ(std::count(records.begin(), records.end(), Row{"remote.auth_video ok", ""}), 2);
  // The listener's own "ok" may land on either side of the connector's last record.
  const auto connect = std::find(records.begin(), records.end(), Row{"remote.connect_video ok", ""});
  ASSERT_NE(connect, records.end());
  // The connector's auth ok must come before its connect ok.
  EXPECT_NE(std::find(records.begin(), connect, Row{"remote.auth_video ok", ""}), connect);
  // Finishing both sessions closes their registered sockets.
  finish_remote_session(*client, "stopped", std::nullopt);
  finish_remote_session(*technician, "stopped", std::nullopt);
}

TEST_F(Channel, TheConnectorsRefusalsAndEndsOfStream) {
  auto technician = session("technician");
  auto listener = TcpListener::bind(client_ip, 0, 4);
  ASSERT_TRUE(listener);
  // Each case is how a hand-made listener answers after reading the hello, with the sentence and
  // reason code the connector should give.
  struct Case {
    const char* what;
    std::function<void(TcpSocket&, const ChannelHello&)> peer;
    std::string sentence;
    std::string reason;
  };
  const Case cases[] = {
      {"closes after the hello", [](TcpSocket&, const ChannelHello&) {},
       eof_sentence("autenticação do vídeo"), "remote_eof"},
      {"wrong listener proof",
       [](TcpSocket& s, const ChannelHello&) {
         // A zero answer, whose proof does not check out.
         std::array<std::uint8_t, 64> answer{};
         (void)s.write_all(answer);
       },
       "A identidade do Cliente não foi confirmada.", "remote_auth_failed"},
      {"accept byte 02",
       [&](TcpSocket& s, const ChannelHello& hello) {
         // A zero nonce with a proof made from technician's credential; the live session gets past
         // it, since both sessions are built from the same parameters.
         ChannelNonce nonce{};
         const auto proof = channel_proof(technician->credential, "listen", hello, nonce);
         std::vector<std::uint8_t> answer(nonce.begin(), nonce.end());
         answer.insert(answer.end(), proof.begin(), proof.end());
         (void)s.write_all(answer);
         std::array<std::uint8_t, 32> connector{};
         (void)s.read_exact(connector);
         // Byte 2 after the connector's proof refuses instead of accepting.
         const std::uint8_t refused[1] = {2};
         (void)s.write_all(refused);
       },
       "O Cliente recusou a autorização remota.", "remote_auth_failed"},
  };
  for (const auto& c : cases) {
    // Each case uses a new session, while the listener is shared.
    auto live = session("technician");
    auto peer = std::async(std::launch::async, [&] {
      auto accepted = listener->accept();
      TcpSocket socket = std::move((*accepted)->socket);
      ChannelHello hello{};
      (void)socket.read_exact(hello);
      c.peer(socket, hello);
    });
    const auto result = connect_channel(*live, listener->port(), ChannelKind::video);
    // Joining the peer first ensures its writes and close are done before the journal is read.
    peer.get();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().sentence(), c.sentence) << c.what;
    const auto records = stages_and_reasons(platform);
    // Only the last record is checked, because earlier cases' records stay in the same journal.
    EXPECT_EQ(records.back(), (std::pair<std::string, std::string>{"remote.auth_video error", c.reason}))
        << c.what;
  }
}

// The listener is bound but never accepts, so the connection completes in the backlog and the
// hello is never answered.
TEST_F(Channel, ASilentListenerTimesOutAfterFiveSeconds) {
  auto technician = session("technician");
  auto listener = TcpListener::bind(client_ip, 0, 4);
  ASSERT_TRUE(listener);
  const auto result = connect_channel(*technician, listener->port(), ChannelKind::control);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(),
            "A autenticação do controle falhou: o canal demorou a responder. Envie o relatório "
            "nos dois computadores.");
  // The timeout is journaled with EAGAIN as its exit code, the code a receive timeout gives.
  const auto record = test_support::journal_records(platform).back();
  EXPECT_EQ(record["reasonCode"], "remote_timeout");
  EXPECT_EQ(record["exitCode"], EAGAIN);
}

TEST_F(Channel, AListenerBindsAgainAtOnceAfterASession) {
  auto client = session("client");
  auto technician = session("technician");
  for (int round = 0; round < 2; ++round) {
    // A fixed port this time, so the second round shows the port binds again right after the first
    // round's sockets closed.
    auto listener = bind_channel_listener(*client, video_port);
    ASSERT_TRUE(listener) << round;
    auto accepted = std::async(std::launch::async, [&] {
      return accept_channel(*client, *listener, ChannelKind::video);
    });
    auto connected = connect_channel(*technician, video_port, ChannelKind::video);
    ASSERT_TRUE(connected);
    auto socket = accepted.get();
    ASSERT_TRUE(socket);
    socket->close();  // the listening side closes first and keeps TIME_WAIT
  }
  finish_remote_session(*client, "stopped", std::nullopt);
  finish_remote_session(*technician, "stopped", std::nullopt);
}

class ConnectLoop : public Channel {
 protected:
  // Tests of this fixture read this manual-clock platform's journal and its slept time.
  test_support::TempPlatform manual{test_support::TestClock::manual};

  std::vector<std::pair<std::string, std::string>> records() { return stages_and_reasons(manual); }
};

TEST_F(ConnectLoop, TwentyFiveSecondsOfRefusalsEndRefused) {
  auto technician = session("technician");
  // Nothing listens on video_port, so every attempt is refused; the loop retries through 25 s of
  // manual time and journals a single error.
  const auto result = connect_channel(*technician, video_port, ChannelKind::video);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(),
            "A conexão remota falhou: o outro computador ainda não está recebendo a conexão. "
            "Envie o relatório nos dois computadores.");
  EXPECT_EQ(records(), (std::vector<std::pair<std::string, std::string>>{
                           {"remote.connect_video error", "remote_refused"}}));
  // Exactly 25 s were slept on the manual clock, so the retry window costs no real time.
  EXPECT_EQ(manual.manual_clock().total_slept(), std::chrono::nanoseconds(25s));
}

// A manual clock that runs a step of the test at every sleep.
class SteppedClock final : public base::Clock {
 public:
  SteppedClock(base::ManualClock& inner, std::function<void()> step)
      : inner_(inner), step_(std::move(step)) {}
  base::MonoTime now() const override { return inner_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return inner_.wall_now(); }
  void sleep_for(base::Duration d) override {
    // The inner clock advances first, so the step sees the updated total.
    inner_.sleep_for(d);
    step_();
  }

 private:
  base::ManualClock& inner_;
  std::function<void()> step_;
};

TEST_F(ConnectLoop, AStopWhileRetryingCancels) {
  auto technician = session("technician");
  SteppedClock clock(manual.manual_clock(), [&] {
    // Once 5 s have been slept, the session is finished from inside the loop's own sleep.
    if (manual.manual_clock().total_slept() >= 5s) {
      finish_remote_session(*technician, "stopped", std::nullopt);
    }
  });
  // The platform is swapped, with only the clock replaced, just around the call, and restored
  // before any assertion can leave the test early.
  const platform::Platform previous = platform::current();
  platform::Platform stepped = previous;
  stepped.clock = &clock;
  platform::install(stepped);
  const auto result = connect_channel(*technician, video_port, ChannelKind::control);
  platform::install(previous);
  ASSERT_FALSE(result);
  // A stop ends with the session-ended sentence and a remote_canceled record for the control
  // channel's input stage, not with a refusal.
  EXPECT_EQ(result.error().sentence(), "O atendimento remoto foi encerrado.");
  EXPECT_EQ(records(), (std::vector<std::pair<std::string, std::string>>{
                           {"remote.connect_input error", "remote_canceled"}}));
  // The loop slept no further after the stop.
  EXPECT_EQ(manual.manual_clock().total_slept(), std::chrono::nanoseconds(5s));
}

TEST_F(ConnectLoop, APeerWhosePacketsVanishEndsAtTheDeadlineOrAtAStop) {
  // 10.78.6.1 is local; 10.78.6.2 lies behind a link that drops everything.
  auto params = testing::start_params("technician", testing::session_a, true);
  params.local_address = *vpn::parse_ipv4("10.78.6.1");
  params.peer_address = *vpn::parse_ipv4("10.78.6.2");
  auto services = std::make_shared<const RemoteServices>(default_remote_services());
  {
    RemoteSession technician(testing::start_params("technician", testing::session_a, true),
                             services);
    RemoteSession vanishing(std::move(params), services);
    // After 300 ms of real time the manual clock jumps 26 s, past the deadline, while the attempt
    // toward the dropping peer waits.
    auto mover = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      manual.manual_clock().advance(26s);
    });
    const auto result = connect_channel(vanishing, video_port, ChannelKind::video);
    mover.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().sentence(),
              "A conexão remota falhou: o canal demorou a responder. Envie o relatório nos dois "
              "computadores.");
    // A timeout rather than a refusal, since the peer never answered at all.
    EXPECT_EQ(records().back(),
              (std::pair<std::string, std::string>{"remote.connect_video error", "remote_timeout"}));
  }
  // The same unreachable peer again, this time ended by a stop from another thread instead of the
  // deadline.
  auto again = testing::start_params("technician", testing::session_a, true);
  again.local_address = *vpn::parse_ipv4("10.78.6.1");
  again.peer_address = *vpn::parse_ipv4("10.78.6.2");
  RemoteSession vanishing(std::move(again), services);
  auto stopper = std::thread([&] {
    std::this_thread::sleep_for(300ms);
    finish_remote_session(vanishing, "stopped", std::nullopt);
  });
  const auto result = connect_channel(vanishing, video_port, ChannelKind::video);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), "O atendimento remoto foi encerrado.");
}

// A peer that sends its part of the exchange one byte at a time, keeping each of the other
// side's reads inside its own 5 s, on the manual clock.
class TricklingPeer : public Channel {
 protected:
  test_support::TempPlatform manual{test_support::TestClock::manual};

  // Sends bytes one at a time, the clock 4.9 s further before each, until the other side has
  // given up (given_up waits a little for it): how many bytes went out by then (all of them when
  // it never did).
  std::size_t trickle(const TcpSocket& socket, std::span<const std::uint8_t> bytes,
                      const std::function<bool()>& given_up) {
    // At 4.9 s per byte every single read stays within its 5 s, but three bytes already take 14.7
    // s, past the 10 s allowed for the whole exchange.
    for (std::size_t sent = 0; sent < bytes.size(); ++sent) {
      manual.manual_clock().advance(4900ms);
      // A failed write means the other side closed, and sent counts the bytes written by then.
      if (!socket.write_all(bytes.subspan(sent, 1))) return sent;
      // given_up is asked after each byte, so the count stops at the byte that made the other side
      // quit.
      if (given_up()) return sent + 1;
    }
    return bytes.size();
  }

  bool recorded(const std::pair<std::string, std::string>& row) {
    const auto rows = stages_and_reasons(manual);
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }

  // Starts the client's accept loop on a listener of its own: the peer's connection to it.
  TcpSocket start_accepting() {
    // The listener is kept in listener_ so the accept thread and the raw connection use the same
    // one.
    auto listener = bind_channel_listener(*client, 0);
    EXPECT_TRUE(listener);
    if (listener) listener_ = std::move(*listener);
    // The accept loop runs on its own thread while the test plays the peer.
    accepted = std::async(std::launch::async, [this] {
      return accept_channel(*client, listener_, ChannelKind::video);
    });
    // The peer connects from the technician's address so the listener takes it past its address
    // check.
    return raw_connect(technician_ip, listener_.port());
  }

  std::shared_ptr<RemoteSession> client = session("client");
  TcpListener listener_;
  // Holds the accept result until the test ends the session.
  std::future<Result<TcpSocket>> accepted;
};

TEST_F(TricklingPeer, TheListenerDropsItWhenTheWholeExchangeOutlivesTenSeconds) {
  const TcpSocket peer = start_accepting();
  const ChannelHello hello = make_channel_hello(ChannelKind::video, testing::session_a);
  // The listener closes the connection.
  EXPECT_LT(trickle(peer, hello, [&] {
              std::uint8_t reply[1];
              return !peer.read_within(reply, 200ms);
            }),
            hello.size());
  EXPECT_TRUE(recorded({"remote.auth_video error", "remote_timeout"}));
  // The accept loop goes on after one dropped peer, so only the session's end returns it.
  finish_remote_session(*client, "stopped", std::nullopt);
  EXPECT_EQ(accepted.get().error().sentence(), "O atendimento remoto foi encerrado.");
}

TEST_F(TricklingPeer, TheConnectorDropsItWhenTheWholeExchangeOutlivesTenSeconds) {
  auto technician = session("technician");
  auto listener = TcpListener::bind(client_ip, 0, 4);
  ASSERT_TRUE(listener);
  auto connected = std::async(std::launch::async, [&] {
    return connect_channel(*technician, listener->port(), ChannelKind::video);
  });
  std::optional<AcceptedConnection> connection;
  // The listener may report no connection yet, so it loops until one arrives.
  while (!connection) {
    auto next = listener->accept();
    ASSERT_TRUE(next);
    connection = std::move(*next);
  }
  ChannelHello hello{};
  ASSERT_TRUE(connection->socket.read_exact(hello));
  // A zero answer trickled byte by byte; the connector should give up on the whole-exchange limit
  // before reading all 64 bytes.
  const std::array<std::uint8_t, 64> answer{};
  // The connection stays open (the session keeps its registered handle): the connector returns.
  EXPECT_LT(trickle(connection->socket, answer,
                    [&] { return connected.wait_for(200ms) == std::future_status::ready; }),
            answer.size());
  const auto result = connected.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(),
            "A autenticação do vídeo falhou: o canal demorou a responder. Envie o relatório nos "
            "dois computadores.");
  EXPECT_TRUE(recorded({"remote.auth_video error", "remote_timeout"}));
  finish_remote_session(*technician, "stopped", std::nullopt);
}

TEST_F(TricklingPeer, AnEndedSessionEndsTheListenersExchangeAtOnce) {
  const TcpSocket peer = start_accepting();
  // A byte every 200 ms, with the clock standing still: only the session's end can stop the
  // exchange before the peer runs out of bytes some 20 s later.
  std::atomic<bool> stop{false};
  // Gaps of 200 ms of real time, with the manual clock never advanced, keep every limit from
  // firing.
  std::thread trickler([&] {
    const ChannelHello hello = make_channel_hello(ChannelKind::video, testing::session_a);
    for (std::size_t sent = 0; sent < hello.size() && !stop.load(); ++sent) {
      if (!peer.write_all(std::span(hello).subspan(sent, 1))) return;
      std::this_thread::sleep_for(200ms);
    }
    // Reads the listener's answer, then trickles a zero proof unless stop is set.
    std::array<std::uint8_t, 64> answer{};
    (void)peer.read_exact(answer);
    const std::array<std::uint8_t, 32> proof{};
    for (std::size_t sent = 0; sent < proof.size() && !stop.load(); ++sent) {
      if (!peer.write_all(std::span(proof).subspan(sent, 1))) return;
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  // The session ends while the hello is still being trickled.
  finish_remote_session(*client, "stopped", std::nullopt);
  // Far more than the one slice the exchange needs to see the end, far less than the trickle.
  const auto settled = accepted.wait_for(10s);
  // stop lets the trickler quit early, so the join below does not wait for the rest of the bytes.
  stop.store(true);
  trickler.join();
  ASSERT_EQ(settled, std::future_status::ready);
  EXPECT_EQ(accepted.get().error().sentence(), "O atendimento remoto foi encerrado.");
  // The end is journaled as remote_canceled, not as a timeout.
  EXPECT_TRUE(recorded({"remote.auth_video error", "remote_canceled"}));
}

}  // namespace
}  // namespace kivo::remote
