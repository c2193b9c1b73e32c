// Pages in a real WebKitGTK web view talking to the program through the host's bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "host_harness.h"

namespace kivo::test_support {
namespace {

using platform::Invocation;
using platform::Reply;

std::vector<std::uint8_t> large_bytes() {
  std::vector<std::uint8_t> bytes(300'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  return bytes;
}

TEST(WebKitBridge, RepliesReachThePageAsValuesBytesAndSentences) {
  HostHarness harness;
  harness.serve_page("roundtrip", R"js(
    const host = window.__KIVO_HOST__;
    const outcome = async (command, args) => {
      try {
        return { resolved: await host.invoke(command, args) };
      } catch (error) {
        return { type: typeof error, rejected: error };
      }
    };
    (async () => {
      const report = { label: host.window.label };
      report.echo = await host.invoke('echo', { value: { text: 'ação', list: [1, 2.5, null, true] } });
      const small = await host.invoke('small_bytes');
      report.smallIsArrayBuffer = small instanceof ArrayBuffer;
      report.small = Array.from(new Uint8Array(small));
      const large = new Uint8Array(await host.invoke('large_bytes'));
      report.largeLength = large.length;
      report.largeSum = large.reduce((sum, value) => sum + value, 0);
      report.fail = await outcome('fail');
      report.dropped = await outcome('dropped');
      report.unknown = await outcome('no_such_command');
      report.withoutArgs = await outcome('args_of');
      await host.invoke('report', report);
    })().catch((error) => host.invoke('report', { crashed: String(error) }));
  )js");

  std::vector<std::jthread> workers;
  nlohmann::json report;
  harness.on("echo", [&](Invocation& call) {
    // Answered from another thread, as task commands are.
    workers.emplace_back([reply = std::move(call.reply), value = call.args["value"]]() mutable {
      reply.json(value);
    });
    return true;
  });
  harness.on("small_bytes", [](Invocation& call) {
    call.reply.bytes({0, 1, 127, 128, 255});
    return true;
  });
  harness.on("large_bytes", [](Invocation& call) {
    call.reply.bytes(large_bytes());
    return true;
  });
  harness.on("fail", [](Invocation& call) {
    call.reply.error(Error("Não deu certo."));
    return true;
  });
  harness.on("dropped", [](Invocation& call) {
    Reply forgotten = std::move(call.reply);
    return true;
  });
  harness.on("args_of", [](Invocation& call) {
    call.reply.json(call.args);
    return true;
  });
  harness.on("report", [&](Invocation& call) {
    report = call.args;
    return HostHarness::finish(harness.app(), call);
  });

  const auto code = harness.run(harness.config("roundtrip.html"));
  workers.clear();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);

  ASSERT_FALSE(report.contains("crashed")) << report.dump();
  EXPECT_EQ(report["label"], "main");
  EXPECT_EQ(report["echo"], nlohmann::json::parse(R"({"text":"ação","list":[1,2.5,null,true]})"));
  EXPECT_EQ(report["smallIsArrayBuffer"], true);
  EXPECT_EQ(report["small"], nlohmann::json::parse("[0,1,127,128,255]"));
  const auto large = large_bytes();
  EXPECT_EQ(report["largeLength"], large.size());
  EXPECT_EQ(report["largeSum"], std::accumulate(large.begin(), large.end(), std::uint64_t{0}));
  EXPECT_EQ(report["fail"], nlohmann::json::parse(R"({"type":"string","rejected":"Não deu certo."})"));
  EXPECT_EQ(report["dropped"]["rejected"], "A operação foi interrompida.");
  EXPECT_EQ(report["unknown"]["rejected"], "Comando desconhecido: no_such_command.");
  EXPECT_EQ(report["withoutArgs"]["resolved"], nlohmann::json::object());
}

}  // namespace
}  // namespace kivo::test_support
