// The clipboard on a real X display (Xvfb) through GTK, with xclip as the other application: it
// sees the program's files as a uri-list and as copied files, and its text and files reach the
// program; what X cannot carry is refused; a silent UI thread makes a read busy after 1 s.
// The test's main thread is the UI thread: it runs the GLib loop while a worker calls the
// clipboard, as the program's transfer threads do.
#include "platform/linux/gtk_clipboard.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/manual_clock.h"
#include "platform/platform.h"
#include "transfer/clipboard.h"

extern char** environ;

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;
// Wide margins: the machine may be loaded several times over.
constexpr auto kPatience = 30s;

// Runs the GLib loop on this thread until the future is ready.
template <class T>
T pump_until_ready(std::future<T> future) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (future.wait_for(0s) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(future.wait_for(0s), std::future_status::ready) << "no answer in time";
  return future.get();
}

// Runs work on a worker thread while this thread serves the UI.
template <class F>
auto off_ui(F work) {
  return pump_until_ready(std::async(std::launch::async, std::move(work)));
}

// xclip on the CLIPBOARD selection, with its standard input and output as pipes.
class Xclip {
 public:
  explicit Xclip(std::vector<std::string> words) {
    words.insert(words.begin(), {"xclip", "-selection", "clipboard"});
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Xclip() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void write_and_close(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto wrote = ::write(input_, bytes.data(), bytes.size());
      if (wrote <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    close_input();
  }

  // Everything it prints, once it has ended.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return text;
  }

 private:
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// What xclip prints of the program's clipboard under a target.
std::string read_with_xclip(std::string_view target) {
  return off_ui([target = std::string(target)] {
    Xclip reader({"-o", "-t", target});
    reader.write_and_close("");
    return reader.read_all();
  });
}

// Whether the clipboard's owner, as another client sees it, offers the target.
bool offers_target(std::string_view target) {
  const std::string targets = read_with_xclip("TARGETS");
  std::string_view rest = targets;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (rest.substr(0, end) == target) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The operation's sentence, empty when it succeeded.
template <class T>
std::string sentence_of(const Result<T>& result) {
  return result ? std::string() : result.error().sentence();
}

class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // GTK's first claim of a selection sets up the widget behind it once per process; under the
    // sanitizers on a loaded machine that alone has outlasted a write's limit, which is not what
    // these tests are about. It is paid here, with no limit, on the UI thread.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "", 0);
    gtk_clipboard_clear(clipboard);
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
  }

  void SetUp() override {
    previous_ = platform::current();
    platform::Platform installed = previous_;
    installed.clipboard = &clipboard_;
    installed.clock = &base::system_clock();
    platform::install(installed);
    // GTK makes its clipboard on first use, which can take a while on a loaded machine; a read
    // must not count that against its second.
    off_ui([] { return clipboard_sequence_number(); });
  }
  void TearDown() override { platform::install(previous_); }

  // xclip takes the clipboard with the bytes under the target and keeps serving them.
  std::unique_ptr<Xclip> offer_with_xclip(std::string_view target, std::string_view bytes) {
    const auto before = off_ui([] { return clipboard_sequence_number(); });
    auto owner = std::make_unique<Xclip>(
        std::vector<std::string>{"-i", "-quiet", "-t", std::string(target)});
    owner->write_and_close(bytes);
    off_ui([before] {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (clipboard_sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      return 0;
    });
    EXPECT_NE(off_ui([] { return clipboard_sequence_number(); }), before)
        << "the change of owner moves the sequence number";
    // The number may have moved for the previous owner's exit, which the X server can report
    // late on a loaded machine: the offer stands once another client sees this owner's target.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!offers_target(target) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(offers_target(target)) << "xclip never offered " << target;
    return owner;
  }

  platform::GtkSelectionClipboard clipboard_;
  platform::Platform previous_;
};

TEST_F(GtkClipboardTest, AnotherApplicationSeesTheFilesAsAUriListToCopy) {
  const Paths paths{"/tmp/kivo clip/a.txt", "/tmp/ação.txt"};
  const auto written = off_ui([&] { return write_clipboard_files(paths); });
  ASSERT_TRUE(written) << written.error().sentence();

  EXPECT_EQ(read_with_xclip("text/uri-list"),
            "file:///tmp/kivo%20clip/a.txt\r\nfile:///tmp/a%C3%A7%C3%A3o.txt\r\n");
  EXPECT_EQ(read_with_xclip("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/kivo%20clip/a.txt\nfile:///tmp/a%C3%A7%C3%A3o.txt");

  const auto read = off_ui([] { return read_clipboard_files(); });
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(*read, paths);
  const auto text = off_ui([] { return read_clipboard_text(); });
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->has_value()) << "the files replaced any text";
}

TEST_F(GtkClipboardTest, AnotherApplicationSeesTheProgramsText) {
  const auto written = off_ui([] { return write_clipboard_text("Olá, técnico 😀"); });
  ASSERT_TRUE(written) << written.error().sentence();
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "Olá, técnico 😀");
  EXPECT_EQ(read_with_xclip("text/uri-list"), "") << "no files are offered beside the text";
}

TEST_F(GtkClipboardTest, TheProgramReadsTheTextAndFilesOfAnotherApplication) {
  auto owner = offer_with_xclip("UTF8_STRING", "texto do cliente ✓");
  const auto text = off_ui([] { return read_clipboard_text(); });
  ASSERT_TRUE(text) << text.error().sentence();
  EXPECT_EQ(*text, std::optional<std::string>("texto do cliente ✓"));
  const auto no_files = off_ui([] { return read_clipboard_files(); });
  ASSERT_TRUE(no_files);
  EXPECT_TRUE(no_files->empty());

  owner = offer_with_xclip("text/uri-list",
                           "# two files\r\nfile:///tmp/a%20b.txt\r\nfile://localhost/tmp/c\r\n");
  const auto files = off_ui([] { return read_clipboard_files(); });
  ASSERT_TRUE(files) << files.error().sentence();
  EXPECT_EQ(*files, (Paths{"/tmp/a b.txt", "/tmp/c"}));
}

TEST_F(GtkClipboardTest, WhatIsNotUtf8OrNotALocalFileIsInvalid) {
  struct Case {
    std::string_view target;
    std::string_view bytes;
  };
  for (const auto& c : {Case{"UTF8_STRING", "caf\xe9"},
                        Case{"text/uri-list", "file:///tmp/a\r\nhttp://example.com/b\r\n"},
                        Case{"text/uri-list", "file://elsewhere/tmp/a\r\n"},
                        Case{"text/uri-list", "file:///tmp/%FF\r\n"}}) {
    auto owner = offer_with_xclip(c.target, c.bytes);
    const std::string sentence = c.target == "UTF8_STRING"
                                     ? off_ui([] { return sentence_of(read_clipboard_text()); })
                                     : off_ui([] { return sentence_of(read_clipboard_files()); });
    EXPECT_EQ(sentence, kClipboardInvalidText) << c.bytes;
  }
}

TEST_F(GtkClipboardTest, AReadOnTheUiThreadRunsTheLoopWhileItWaits) {
  auto owner = offer_with_xclip("UTF8_STRING", "lido na thread da janela");
  std::optional<Result<std::optional<std::string>>> read;
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<decltype(read)*>(data)->emplace(read_clipboard_text());
        return G_SOURCE_REMOVE;
      },
      &read);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!read && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, std::optional<std::string>("lido na thread da janela"));
}

TEST_F(GtkClipboardTest, AnotherThreadHoldingTheClipboardMakesItBusy) {
  ASSERT_TRUE(clipboard_.open());
  const auto read = off_ui([] { return read_clipboard_text(); });
  clipboard_.close();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().sentence(), kClipboardBusyText);
}

TEST_F(GtkClipboardTest, AnOwnerThatNeverAnswersMakesTheReadBusy) {
  // An application that takes the clipboard and then hangs: it never reads its requests.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const auto before = off_ui([] { return clipboard_sequence_number(); });
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  XSync(display, False);
  off_ui([before] {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (clipboard_sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return 0;
  });
  const auto read = off_ui([] { return sentence_of(read_clipboard_text()); });
  const auto files = off_ui([] { return sentence_of(read_clipboard_files()); });
  XCloseDisplay(display);
  EXPECT_EQ(read, kClipboardBusyText);
  EXPECT_EQ(files, kClipboardBusyText);
}

TEST_F(GtkClipboardTest, AReadThatTheUiThreadDoesNotAnswerIsBusyAfterOneSecond) {
  base::ManualClock clock;
  platform::Platform installed = platform::current();
  installed.clock = &clock;
  platform::install(installed);
  // Nothing runs the loop meanwhile: the question waits for the clock.
  auto read = std::async(std::launch::async, [] { return read_clipboard_text(); });
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
  clock.advance(999ms);
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  const auto result = read.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), kClipboardBusyText);
  // The question left behind is answered into nothing.
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
}

}  // namespace
}  // namespace kivo::transfer
