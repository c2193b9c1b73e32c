// Pages in a real WebKitGTK web view talking to the program through the host's bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"
#include "platform/linux/webkit_gobject.h"

namespace kivo::test_support {
namespace {

using platform::Invocation;
using platform::Reply;

// 300000 bytes cycling through 0 to 250. The handler and the check below build the same sequence,
// so the page's length and sum can be compared with it.
std::vector<std::uint8_t> large_bytes() {
  std::vector<std::uint8_t> bytes(300'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  return bytes;
}

// A page message is copied into a GLib string to be read; for a sign-in that copy holds the
// password, so it is wiped before GLib gets the memory back.
TEST(WebKitBridge, MessageCopiesAreWipedBeforeTheyAreFreed) {
  char* copy = g_strdup(R"({"command":"auth_login","args":{"password":"s3cret"}})");
  // The length is taken before wiping; after the wipe, strlen would return 0.
  const std::size_t size = std::strlen(copy);
  platform::linux_host::wipe_text(copy);
  EXPECT_EQ(std::count(copy, copy + size, '\0'), static_cast<std::ptrdiff_t>(size));
  g_free(copy);
  // held is destroyed at the end of the test, which runs the owning pointer's release of a GLib
  // string.
  platform::linux_host::GSecretCharPtr held(g_strdup("s3cret"));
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

  // The echo threads hold replies and refer to no local state. The vector is cleared after run()
  // to join them.
  std::vector<std::jthread> workers;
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
    // forgotten is destroyed unanswered, so the page's promise rejects with the interruption
    // sentence.
    Reply forgotten = std::move(call.reply);
    return true;
  });
  harness.on("args_of", [](Invocation& call) {
    // The page calls args_of without arguments, and the empty-object check below shows that
    // missing args arrive as {}.
    call.reply.json(call.args);
    return true;
  });

  const auto code = harness.run(harness.config("roundtrip.html"));
  const auto& report = harness.report();
  // Joins the echo threads. They have already answered, since the page awaited echo before it sent
  // its report.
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
  // Summed in 64 bits and compared with the number the page computed.
  EXPECT_EQ(report["largeSum"], std::accumulate(large.begin(), large.end(), std::uint64_t{0}));
  // An error answer rejects the page's promise with a plain string, not an Error object, so typeof
  // gives "string".
  EXPECT_EQ(report["fail"], nlohmann::json::parse(R"({"type":"string","rejected":"Não deu certo."})"));
  EXPECT_EQ(report["dropped"]["rejected"], "A operação foi interrompida.");
  // No handler is registered for this command. Its name is plain, so the sentence quotes it.
  EXPECT_EQ(report["unknown"]["rejected"], "Comando desconhecido: no_such_command.");
  EXPECT_EQ(report["withoutArgs"]["resolved"], nlohmann::json::object());
}

// "kivo-other" is emitted first but has no listener, so seen holds only the two kivo-test events.
// The second comes through emit_all and still reaches this window. At the second event the
// listener calls finish, which unlistens and reports.
TEST(WebKitBridge, EventsReachTheListenersOfTheirNameWithKeysInOrder) {
  HostHarness harness;
  harness.serve_page("events", R"js(
    const host = window.__KIVO_HOST__;
    (async () => {
      const seen = [];
      let unlisten = null;
      const finish = async () => {
        unlisten();
        await host.invoke('report', { seen, keys: Object.keys(seen[0]) });
      };
      unlisten = await host.listen('kivo-test', (message) => {
        seen.push({ event: message.event, payload: message.payload });
        if (seen.length === 2) finish();
      });
      await host.invoke('listening');
    })().catch((error) => host.invoke('report', { crashed: String(error) }));
  )js");

  std::vector<std::jthread> workers;
  harness.on("listening", [&](Invocation& call) {
    call.reply.json(nullptr);
    workers.emplace_back([&app = harness.app(), window = call.window] {
      EXPECT_TRUE(window->emit("kivo-other", "ignored").has_value());
      nlohmann::ordered_json payload;
      // ordered_json keeps y before x, and the page is expected to see that same key order.
      payload["position"] = {{"y", 2}, {"x", 1}};
      payload["after"] = "ação";
      EXPECT_TRUE(window->emit("kivo-test", payload).has_value());
      EXPECT_TRUE(app.emit_all("kivo-test", "texto").has_value());
    });
    return true;
  });

  // The page both listens and unlistens, so the window is granted both operations.
  ASSERT_TRUE(harness.run(harness.config("events.html", {"event.listen", "event.unlisten"})));
  workers.clear();
  const auto& report = harness.report();
  ASSERT_FALSE(report.contains("crashed")) << report.dump();
  EXPECT_EQ(report["seen"], nlohmann::json::parse(R"([
    {"event": "kivo-test", "payload": {"position": {"y": 2, "x": 1}, "after": "ação"}},
    {"event": "kivo-test", "payload": "texto"}])"));
  EXPECT_EQ(report["keys"], nlohmann::json::parse(R"(["event", "payload"])"));
}

// Only event.listen and window.start_dragging are granted, so minimize is refused while
// startDragging and listen succeed. A report invoked with an array is malformed and never reaches
// the handler. commands() holding a single "report" shows that only the final call got through. A
// raw message without the bridge's key gets the foreign-page sentence; a bare string is malformed.
TEST(WebKitBridge, HostOperationsOutsideTheWindowsPermissionSetAndMalformedCallsAreRefused) {
  HostHarness harness;
  harness.serve_page("permissions", R"js(
    const host = window.__KIVO_HOST__;
    const outcome = async (promise) => {
      try {
        await promise;
        return 'ok';
      } catch (error) {
        return error;
      }
    };
    const raw = (message) => window.webkit.messageHandlers.kivo.postMessage(message)
      .then((answer) => { if (answer[0] === 'e') throw answer.slice(1); });
    (async () => {
      await host.invoke('report', {
        minimize: await outcome(host.window.minimize()),
        startDragging: await outcome(host.window.startDragging()),
        listen: await outcome(host.listen('kivo-test', () => {})),
        argsNotAnObject: await outcome(host.invoke('report', [1])),
        withoutTheKey: await outcome(raw({ kind: 'op', op: 'window.start_dragging' })),
        notAnObject: await outcome(raw('window.start_dragging')),
      });
    })().catch((error) => host.invoke('report', { crashed: String(error) }));
  )js");

  ASSERT_TRUE(harness.run(harness.config("permissions.html",
                                         {"event.listen", "window.start_dragging"})));
  const std::string malformed(platform::kMalformedCallSentence);
  EXPECT_EQ(harness.commands(), std::vector<std::string>{"report"});
  EXPECT_EQ(harness.report(),
            nlohmann::json({{"minimize", platform::kOperationRefusedSentence},
                            {"startDragging", "ok"},
                            {"listen", "ok"},
                            {"argsNotAnObject", malformed},
                            {"withoutTheKey", platform::kForeignPageSentence},
                            {"notAnObject", malformed}}));
}

TEST(WebKitBridge, TheContentSecurityPolicyHeaderReachesThePage) {
  HostHarness harness;
  // The inline script runs only if the policy header was lost on the way.
  harness.serve("/csp.html", page_loading_script(
                                 "csp", "<script>window.__KIVO_HOST__.invoke('inline_ran');</script>"));
  harness.serve("/csp.js", R"js(
    window.__KIVO_HOST__.invoke('report', { href: location.href });
  )js");
  // Answered so that, if the header were lost, the inline call would still complete and would then
  // show up in commands().
  harness.answer("inline_ran");

  ASSERT_TRUE(harness.run(harness.config("csp.html")));
  EXPECT_EQ(harness.commands(), std::vector<std::string>{"report"});
  // The page was served from the program's scheme, on host localhost.
  EXPECT_EQ(harness.report()["href"], "kivo://localhost/csp.html");
}

TEST(WebKitBridge, NavigationToAnotherOriginIsRefused) {
  HostHarness harness;
  // The program decides on a navigation before it reads a message the page sent after asking
  // for it, and a navigation it lets through starts loading before the page hears back. So when
  // "step" arrives, any started load of the foreign address has already been reported.
  harness.serve_page("navigate", R"js(
    const host = window.__KIVO_HOST__;
    const afterTimers = () => new Promise((resolve) => setTimeout(resolve, 0));
    (async () => {
      location.href = 'data:text/html,<p>foreign</p>';
      await afterTimers();
      await host.invoke('step');
      location.href = 'http://127.0.0.1:2/';
      await afterTimers();
      await host.invoke('step');
      location.href = 'kivo://localhost/done.html';
    })();
  )js");
  harness.serve_page("done", "window.__KIVO_HOST__.invoke('report', { href: location.href });");
  // Holds how many loads had started each time "step" arrived.
  std::vector<int> started_by_step;
  int started = 0;
  harness.on("step", [&](Invocation& call) {
    started_by_step.push_back(started);
    call.reply.json(nullptr);
    return true;
  });
  platform::Hooks hooks;
  // The hook sees every load state; only kStarted is counted.
  hooks.on_page_load = [&](const platform::WindowPtr&, const platform::PageLoad& load) {
    started += load.state == platform::PageLoadState::kStarted ? 1 : 0;
  };

  ASSERT_TRUE(harness.run(harness.config("navigate.html"), std::move(hooks)));
  // At both steps only the first load of navigate.html had started, so neither the data: nor the
  // http address started loading. The total of 2 adds done.html.
  EXPECT_EQ(started_by_step, (std::vector<int>{1, 1}));
  EXPECT_EQ(started, 2);
  EXPECT_EQ(harness.report()["href"], "kivo://localhost/done.html");
}

TEST(WebKitBridge, ADocumentOfAnotherSchemeCannotInvokeCommands) {
  HostHarness harness;
  harness.serve_page("leave", "location.href = 'about:blank';");
  harness.serve_page("blank-report", R"js(
    window.__KIVO_HOST__.invoke('report', { answer: decodeURIComponent(location.hash.slice(1)) });
  )js");
  harness.answer("from_blank", "reached");

  auto hooks = platform::Hooks{};
  // Runs for every load and acts only once about:blank has finished. The injected script posts an
  // invoke straight to the message handler and forwards the answer in the hash to blank-report.
  hooks.on_page_load = [](const platform::WindowPtr& window, const platform::PageLoad& load) {
    if (load.state == platform::PageLoadState::kFinished && load.url == "about:blank") {
      // The empty page asks the program directly and takes the answer to a page that can report.
      EXPECT_TRUE(window->eval(R"js(
        window.webkit.messageHandlers.kivo
          .postMessage({ kind: 'invoke', command: 'from_blank', args: {} })
          .then((answer) => {
            location.href = 'kivo://localhost/blank-report.html#' + encodeURIComponent(answer);
          });
      )js"));
    }
  };
  ASSERT_TRUE(harness.run(harness.config("leave.html"), std::move(hooks)));
  // from_blank was registered but never invoked, so the blank page's call was refused before any
  // command ran.
  EXPECT_EQ(harness.commands(), std::vector<std::string>{"report"});
  // A refused raw call answers with the letter 'e' followed by the sentence, the form that the
  // permissions page's raw helper also reads.
  EXPECT_EQ(harness.report()["answer"], "e" + std::string(platform::kForeignPageSentence));
}

TEST(WebKitBridge, AFrameInsideThePageCannotInvokeCommandsItself) {
  HostHarness harness;
  // The frame is of the program's own scheme, so only the bridge's key tells it from the page.
  harness.serve_with_policy("/framed.html", page_loading_script("framed"),
                            "default-src 'self'; script-src 'self'; frame-src 'self'");
  harness.serve("/framed.js", R"js(
    const frame = document.createElement('iframe');
    frame.src = 'kivo://localhost/inner.html';
    document.documentElement.appendChild(frame);
  )js");
  harness.serve_page("inner", R"js(
    window.webkit.messageHandlers.kivo
      .postMessage({ kind: 'invoke', command: 'from_frame', args: {} })
      .then((answer) => parent.__KIVO_HOST__.invoke('report', { answer }));
  )js");
  harness.answer("from_frame", "reached");

  ASSERT_TRUE(harness.run(harness.config("framed.html")));
  EXPECT_EQ(harness.commands(), std::vector<std::string>{"report"});
  // The inner frame's postMessage lacks the key and is refused. It reports through its parent's
  // bridge, so "report" is the only command seen.
  EXPECT_EQ(harness.report()["answer"], "e" + std::string(platform::kForeignPageSentence));
}

}  // namespace
}  // namespace kivo::test_support
