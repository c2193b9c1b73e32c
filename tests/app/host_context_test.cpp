// The generated application context: the program's identity, the hidden undecorated main window
// with its page, the permission set of the two windows, the embedded pages behind the scheme; and
// the dedicated thread it is built on.
#include <pthread.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "app/host_context.h"

namespace kivo::app {
namespace {

TEST(HostContextTest, DeclaresTheMainWindowThePermissionSetAndTheIdentifier) {
  // The context is built without a running host, so these checks read only the declared data.
  const auto context = build_host_context();
  EXPECT_EQ(context.identifier, "com.kivousb.desktop");
  ASSERT_EQ(context.windows.size(), 1U);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  // The main window starts hidden and undecorated; it is shown only once its page reports ready.
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  ASSERT_EQ(context.permissions.size(), 1U);
  const auto& permissions = context.permissions[0];
  EXPECT_EQ(permissions.name, "kivo-usb");
  // The permission set names the viewer window too, though only "main" is declared as a window
  // here.
  EXPECT_EQ(permissions.windows, (std::vector<std::string>{"main", "remote-viewer"}));
  for (const auto* operation : {"event.listen", "event.unlisten", "window.minimize",
                                "window.close", "window.start_dragging"}) {
    EXPECT_TRUE(platform::operation_allowed(context, "remote-viewer", operation)) << operation;
  }
  // A label outside the permission set's windows is denied even an operation the set allows.
  EXPECT_FALSE(platform::operation_allowed(context, "other", "window.close"));
}

TEST(HostContextTest, TheSchemeServesTheEmbeddedPagesWithTheirPolicy) {
  const auto context = build_host_context();
  // The root path "/" is served as a page like the two named ones.
  for (const auto* path : {"/index.html", "/remote.html", "/"}) {
    const auto page = context.scheme_handler(path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_TRUE(page.content_type.starts_with("text/html")) << path;
    EXPECT_FALSE(page.body.empty()) << path;
    // The header name is matched exactly, including case.
    const auto policy = std::ranges::find_if(page.headers, [](const auto& header) {
      return header.first == "Content-Security-Policy";
    });
    EXPECT_NE(policy, page.headers.end()) << path;
  }
}

TEST(HostContextTest, TheContextThreadHasItsStackAndName) {
  // stack and name are written by the work on the dedicated thread and read only after
  // run_on_dedicated_thread has returned.
  std::size_t stack = 0;
  std::string name;
  const auto ran = run_on_dedicated_thread(
      [&] {
        pthread_attr_t attributes;
        // pthread_getattr_np is a GNU extension. The reported size may be rounded up, so the check
        // below is at least, not equal.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
        }
        // Linux thread names hold at most 15 characters plus the terminator, so a 16-byte buffer
        // fits "kivo-context".
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
      },
      kContextThreadStack, "kivo-context");
  ASSERT_TRUE(ran);
  EXPECT_GE(stack, kContextThreadStack);
  // 8U * 1024U * 1024U is 8 MiB.
  EXPECT_EQ(kContextThreadStack, 8U * 1024U * 1024U);
  EXPECT_EQ(name, "kivo-context");
}

TEST(HostContextTest, AContextThatFailsToBuildOrAThreadThatCannotStartAreTold) {
  // The inline runner runs the work on the calling thread. The builder's exception becomes a build
  // failure whose detail is the exception's message.
  const ThreadRunner inline_runner = [](std::function<void()> work) -> std::expected<void, std::string> {
    work();
    return {};
  };
  const auto failed = build_context_on_thread(
      []() -> Result<platform::HostConfig> { throw std::runtime_error("broken assets"); },
      inline_runner);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContextFailure::Kind::build);
  EXPECT_EQ(failed.error().detail, "broken assets");

  // This runner fails without ever calling the work, so the failure is reported as a thread
  // failure, not a build failure.
  const auto no_thread = build_context_on_thread(
      [] { return Result<platform::HostConfig>(platform::HostConfig{}); },
      [](std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
      });
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error().kind, ContextFailure::Kind::thread);
}

}  // namespace
}  // namespace kivo::app
