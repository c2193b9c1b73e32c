/*
 * Implements the program's clipboard over the X CLIPBOARD selection through GTK. Any thread may
 * call in. GTK work is packed as a task, queued in Shared and run on the UI thread by a GLib
 * source. The caller meanwhile waits on an Answer until a deadline on the platform's clock
 * (ask_ui). A thread must open() first; reads and writes from a thread that does not hold the
 * clipboard fail. put and empty keep the blocks in Shared::pending and claim the selection with an
 * Offer built from all of them, which GTK serves to other programs on request.
 */
#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/text.h"
#include "platform/clipboard_blocks.h"
#include "platform/linux/clipboard_conversions.h"
#include "platform/platform.h"

namespace kivo::platform {

// State reached by the clipboard object, by queued UI tasks and by GTK callbacks. The owner-change
// handler, which may outlive the object, holds it only through a weak_ptr.
struct GtkSelectionClipboard::Shared {
  // Work handed to the UI thread, in a queue of the program's own so that the hand-over is
  // ordered by its lock; ui_source runs it there.
  GSource* ui_source = nullptr;
  // Guards only ui_tasks, apart from mutex, so posting and draining tasks never contend with the
  // hold, pending blocks or registered names.
  std::mutex ui_mutex;
  std::deque<std::function<void()>> ui_tasks;

  // Guards holder, pending and registered.
  std::mutex mutex;
  // The thread that opened the clipboard; empty when nobody holds it.
  std::optional<std::thread::id> holder;
  // Blocks put since the last empty, each claim offering all of them.
  std::map<ClipboardFormat, ClipboardBlock> pending;
  // std::less<> lets register_format look up a string_view without building a string.
  std::map<std::string, ClipboardFormat, std::less<>> registered;
  // Owner changes counted by on_owner_change; read without the mutex.
  std::atomic<std::uint32_t> sequence{0};
  // Set on the UI thread once the owner-change handler is connected, so that it is connected at
  // most once.
  std::atomic<bool> watching{false};
};

namespace {

using Shared = GtkSelectionClipboard::Shared;

// A read gives up after this; the owner of the selection may be another program that hangs.
constexpr auto kReadLimit = std::chrono::seconds(1);
// A write only waits for the program's own UI thread, which may be busy for a while.
constexpr auto kWriteLimit = std::chrono::seconds(10);
// Off the UI thread, ask_ui wakes this often to recheck the deadline on the platform's clock,
// which need not move with the condition variable's own time.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);
// register_format numbers new names from here upward.
constexpr ClipboardFormat kFirstRegisteredFormat = 0xC000;

// Selection targets matched by name: the first two carry UTF-8 text, the third the file list, the
// last the drop effect together with the files.
constexpr std::string_view kUtf8Target = "UTF8_STRING";
constexpr std::string_view kPlainUtf8Target = "text/plain;charset=utf-8";
constexpr std::string_view kUriListTarget = "text/uri-list";
constexpr std::string_view kCopiedFilesTarget = "x-special/gnome-copied-files";

// Info numbers given with claim's targets, by which serve_offer tells which target a requester
// asked for.
enum OfferInfo : guint { kOfferText = 1, kOfferUris = 2, kOfferCopiedFiles = 3 };

// The platform's clock when one is set, else the system clock.
base::Clock& clipboard_clock() {
  base::Clock* clock = current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

// The answer to one question put to the UI thread, filled there once.
template <class T>
struct Answer {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<T> value;

  void fill(T given) {
    {
      std::lock_guard lock(mutex);
      // Only the first fill counts, so a later one cannot replace an answer a waiter may already
      // have taken.
      if (value) return;
      value = std::move(given);
    }
    // Notified after the lock is released, so a woken waiter need not block on it again.
    filled.notify_all();
  }
};

// Shared so that both the waiter and a pending GTK callback keep the answer alive; a callback that
// comes after the waiter timed out still writes to live memory.
template <class T>
using AnswerPtr = std::shared_ptr<Answer<T>>;

using UiTask = std::function<void()>;

// The source that runs the queued tasks on the UI thread. It is made once with the clipboard, so
// that a worker wakes it without GLib allocating anything on the worker's side.
struct UiSource {
  // Must stay the first member: GLib hands back the GSource pointer, which is cast to UiSource to
  // reach shared.
  GSource base;
  Shared* shared;
};

// The ready time is reset to -1 before the queue is taken. A task posted after the swap then
// re-arms the source and runs on a later round instead of being missed. Tasks run outside
// ui_mutex, so a task may post more.
gboolean run_ui_tasks(GSource* source, GSourceFunc, gpointer) noexcept {
  g_source_set_ready_time(source, -1);
  Shared& shared = *reinterpret_cast<UiSource*>(source)->shared;
  std::deque<UiTask> tasks;
  {
    std::lock_guard lock(shared.ui_mutex);
    tasks.swap(shared.ui_tasks);
  }
  for (auto& task : tasks) task();
  return G_SOURCE_CONTINUE;
}

// Only dispatch is given; readiness comes from the ready time alone, which post_to_ui sets to 0.
GSourceFuncs ui_source_funcs = {nullptr, nullptr, run_ui_tasks, nullptr, nullptr, nullptr};

// Queues a task and makes the UI source ready at once; setting the ready time from another thread
// also wakes the main context.
void post_to_ui(Shared& shared, UiTask task) {
  {
    std::lock_guard lock(shared.ui_mutex);
    shared.ui_tasks.push_back(std::move(task));
  }
  g_source_set_ready_time(shared.ui_source, 0);
}

// Starts `ask` on the UI thread, which fills the answer then or later from a GTK callback, and
// waits for the answer until the limit has passed on the clock. On the UI thread itself the loop
// is run meanwhile, so that the callback can come.
template <class T>
std::optional<T> ask_ui(Shared& shared, base::Duration limit,
                        std::function<void(AnswerPtr<T>)> ask) {
  auto answer = std::make_shared<Answer<T>>();
  base::Clock& clock = clipboard_clock();
  const auto deadline = clock.now() + limit;
  // Reads under the answer's lock, since the UI side may fill it at any moment.
  const auto taken = [&answer]() -> std::optional<T> {
    std::lock_guard lock(answer->mutex);
    return answer->value;
  };
  // On the thread that owns the default context, blocking would stall the very loop the GTK
  // callback needs. So ask runs here and the loop is turned by hand.
  if (g_main_context_is_owner(nullptr) != FALSE) {
    ask(answer);
    for (auto value = taken(); !value; value = taken()) {
      if (clock.now() >= deadline) return std::nullopt;
      // Nothing was ready to dispatch; sleep briefly rather than spin.
      if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return taken();
  }
  // The task holds its own copy of the answer pointer, so the answer outlives this call if the
  // wait times out.
  post_to_ui(shared, [ask, answer] { ask(answer); });
  std::unique_lock lock(answer->mutex);
  while (!answer->value) {
    if (clock.now() >= deadline) return std::nullopt;
    answer->filled.wait_for(lock, kWaitSlice);
  }
  return answer->value;
}

// The CLIPBOARD selection, or none without a display. UI thread only.
GtkClipboard* selection() {
  if (gdk_display_get_default() == nullptr) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// Counts an owner change, the program's own claims included; once the Shared is gone the weak_ptr
// makes the signal do nothing.
void on_owner_change(GtkClipboard*, GdkEvent*, gpointer data) noexcept {
  if (const auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock()) {
    shared->sequence.fetch_add(1);
  }
}

// Destroy notify of the owner-change handler: frees the weak_ptr given with it when the handler is
// disconnected.
void forget_watcher(gpointer data, GClosure*) noexcept {
  delete static_cast<std::weak_ptr<Shared>*>(data);
}

// What the program offers while it owns the selection. Lives until the selection is lost.
struct Offer {
  std::optional<std::string> text;
  std::vector<std::string> uris;
  // Set when a file block was put; this flag, not uris, decides whether file targets are offered.
  bool files = false;
  // The copied-files target is offered only when this and files are both set; serve_offer assumes
  // copy when it is absent.
  std::optional<std::uint32_t> effect;
};

// Called by GTK when another program asks for a target, with the info number claim gave that
// target; for text, nothing is set when there is no text.
void serve_offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer offer_data) noexcept {
  const auto& offer = *static_cast<Offer*>(offer_data);
  switch (info) {
    case kOfferText:
      if (offer.text) {
        gtk_selection_data_set_text(data, offer.text->data(),
                                    static_cast<gint>(offer.text->size()));
      }
      break;
    case kOfferUris: {
      std::vector<char*> list;
      // GTK takes a null-terminated array of non-const strings; they point into the offer, which
      // lives until drop_offer.
      for (const auto& uri : offer.uris) list.push_back(const_cast<char*>(uri.c_str()));
      list.push_back(nullptr);
      gtk_selection_data_set_uris(data, list.data());
      break;
    }
    case kOfferCopiedFiles: {
      const std::string text =
          linux_clipboard::copied_files_text(offer.effect.value_or(kDropEffectCopy), offer.uris);
      // Format 8 means 8-bit units, so the text goes out byte for byte under the target that was
      // asked for.
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(text.data()),
                             static_cast<gint>(text.size()));
      break;
    }
    default:
      break;
  }
}

// Clear function of the claim: GTK calls it when the selection is lost or set again, freeing the
// heap Offer.
void drop_offer(GtkClipboard*, gpointer offer) noexcept { delete static_cast<Offer*>(offer); }

// Makes the program the selection's owner with the offer's formats (none for an empty
// clipboard). UI thread only.
bool claim(const Offer& offer) {
  GtkClipboard* clipboard = selection();
  if (clipboard == nullptr) return false;
  // The text targets add several text names, all with kOfferText; the uri targets likewise carry
  // kOfferUris.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (offer.text) gtk_target_list_add_text_targets(list, kOfferText);
  if (offer.files) gtk_target_list_add_uri_targets(list, kOfferUris);
  if (offer.files && offer.effect) {
    gtk_target_list_add(list, gdk_atom_intern_static_string(kCopiedFilesTarget.data()), 0,
                        kOfferCopiedFiles);
  }
  gint count = 0;
  // With no targets the table is null. A zeroed entry with count 0 is passed then, so an empty
  // clipboard still takes the selection.
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  GtkTargetEntry none{};
  auto* owned = new Offer(offer);
  const bool claimed = gtk_clipboard_set_with_data(clipboard, table != nullptr ? table : &none,
                                                   static_cast<guint>(count), serve_offer,
                                                   drop_offer, owned) != FALSE;
  if (table != nullptr) gtk_target_table_free(table, count);
  if (!claimed) delete owned;
  return claimed;
}

// present tells a missing answer from the owner apart from an answer of zero bytes.
struct Received {
  bool present = false;
  std::vector<std::uint8_t> bytes;
};

// Takes back the heap AnswerPtr handed to gtk_clipboard_request_targets and frees it on return;
// null atoms give an empty list.
void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) noexcept {
  const std::unique_ptr<AnswerPtr<std::vector<std::string>>> answer(
      static_cast<AnswerPtr<std::vector<std::string>>*>(data));
  std::vector<std::string> names;
  for (gint i = 0; atoms != nullptr && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    if (name != nullptr) names.emplace_back(name);
    g_free(name);
  }
  (*answer)->fill(std::move(names));
}

// A negative length means the owner gave no data for the target; present then stays false and get
// reports access.
void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) noexcept {
  const std::unique_ptr<AnswerPtr<Received>> answer(static_cast<AnswerPtr<Received>*>(user));
  Received received;
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  if (length >= 0) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    received.present = true;
    if (bytes != nullptr) received.bytes.assign(bytes, bytes + length);
  }
  (*answer)->fill(std::move(received));
}

bool offered(const std::vector<std::string>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

}  // namespace

// The source is made with room for UiSource and attached to the default context, the one the UI
// thread runs. Its raw Shared pointer stays valid because the destructor removes the source before
// shared_ is released.
GtkSelectionClipboard::GtkSelectionClipboard() : shared_(std::make_shared<Shared>()) {
  GSource* source = g_source_new(&ui_source_funcs, sizeof(UiSource));
  reinterpret_cast<UiSource*>(source)->shared = shared_.get();
  g_source_attach(source, nullptr);
  shared_->ui_source = source;
}

GtkSelectionClipboard::~GtkSelectionClipboard() {
  g_source_destroy(shared_->ui_source);
  g_source_unref(shared_->ui_source);
}

// The same thread may open again and gets true, with no count, so one close releases the hold;
// another thread gets false while it is held.
bool GtkSelectionClipboard::open() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->holder && *shared_->holder != std::this_thread::get_id()) return false;
  shared_->holder = std::this_thread::get_id();
  return true;
}

// A close from a thread that does not hold the clipboard does nothing.
void GtkSelectionClipboard::close() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->holder == std::this_thread::get_id()) shared_->holder.reset();
}

bool GtkSelectionClipboard::held_here() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->holder == std::this_thread::get_id();
}

// nullopt when the owner does not answer within kReadLimit; an empty list when there is no
// display.
std::optional<std::vector<std::string>> GtkSelectionClipboard::targets() {
  return ask_ui<std::vector<std::string>>(
      *shared_, kReadLimit, [](AnswerPtr<std::vector<std::string>> answer) {
        GtkClipboard* clipboard = selection();
        if (clipboard == nullptr) {
          answer->fill({});
          return;
        }
        gtk_clipboard_request_targets(clipboard, on_targets,
                                      new AnswerPtr<std::vector<std::string>>(std::move(answer)));
      });
}

ClipboardResult<bool> GtkSelectionClipboard::has_format(ClipboardFormat format) {
  if (!held_here()) return std::unexpected(ClipboardFault::access);
  const auto names = targets();
  if (!names) return std::unexpected(ClipboardFault::busy);
  // Any format other than the three known ones answers false rather than an error.
  if (format == kUnicodeTextFormat) {
    return offered(*names, kUtf8Target) || offered(*names, kPlainUtf8Target);
  }
  if (format == kDropFilesFormat) return offered(*names, kUriListTarget);
  if (format == register_format(kPreferredDropEffectName)) {
    return offered(*names, kCopiedFilesTarget);
  }
  return false;
}

ClipboardResult<ClipboardBlock> GtkSelectionClipboard::get(ClipboardFormat format) {
  if (!held_here()) return std::unexpected(ClipboardFault::access);
  const auto names = targets();
  if (!names) return std::unexpected(ClipboardFault::busy);
  // Example: the text format with only text/plain;charset=utf-8 offered reads that target; with
  // neither target offered, the read fails with access.
  const bool effect = format == register_format(kPreferredDropEffectName);
  std::string_view target;
  if (format == kUnicodeTextFormat) {
    target = offered(*names, kUtf8Target) ? kUtf8Target : kPlainUtf8Target;
  } else if (format == kDropFilesFormat) {
    target = kUriListTarget;
  } else if (effect) {
    target = kCopiedFilesTarget;
  }
  // Unknown formats leave the target empty and fail here.
  if (target.empty() || !offered(*names, target)) return std::unexpected(ClipboardFault::access);
  const std::string wanted(target);
  const auto received =
      ask_ui<Received>(*shared_, kReadLimit, [wanted](AnswerPtr<Received> answer) {
        GtkClipboard* clipboard = selection();
        if (clipboard == nullptr) {
          answer->fill({});
          return;
        }
        gtk_clipboard_request_contents(clipboard, gdk_atom_intern(wanted.c_str(), FALSE),
                                       on_contents, new AnswerPtr<Received>(std::move(answer)));
      });
  if (!received) return std::unexpected(ClipboardFault::busy);
  if (!received->present) return std::unexpected(ClipboardFault::access);
  const std::string_view bytes(reinterpret_cast<const char*>(received->bytes.data()),
                               received->bytes.size());
  std::optional<ClipboardBlock> block;
  if (format == kUnicodeTextFormat) {
    // Text that is not valid UTF-8 leaves block empty, which is reported as invalid.
    if (base::is_valid_utf8(bytes)) block = unicode_text_block(bytes);
  } else if (format == kDropFilesFormat) {
    block = linux_clipboard::drop_files_of_uri_list(bytes);
  } else {
    block = linux_clipboard::drop_effect_of_copied_files(bytes);
  }
  if (!block) return std::unexpected(ClipboardFault::invalid);
  return std::move(*block);
}

// The pending blocks are forgotten before the claim, so they stay forgotten even if the claim
// fails or times out. The claim offers no targets but still takes the selection from its owner.
bool GtkSelectionClipboard::empty() {
  if (!held_here()) return false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.clear();
  }
  return ask_ui<bool>(*shared_, kWriteLimit,
                      [](AnswerPtr<bool> answer) { answer->fill(claim(Offer{})); })
      .value_or(false);
}

bool GtkSelectionClipboard::put(ClipboardFormat format, ClipboardBlock block) {
  if (!held_here()) return false;
  const ClipboardFormat effect_format = register_format(kPreferredDropEffectName);
  // The drop-effect format is taken only when its block decodes as an effect; any other format is
  // refused.
  const bool known = format == kUnicodeTextFormat || format == kDropFilesFormat ||
                     (format == effect_format && drop_effect_of_block(block));
  if (!known) return false;
  Offer offer;
  {
    std::lock_guard lock(shared_->mutex);
    // Built on a copy, so a block that fails to convert leaves the stored blocks as they were.
    auto pending = shared_->pending;
    pending[format] = std::move(block);
    // Every pending block goes into the offer. Example: text put, then files; the second claim
    // offers text targets and uri targets. The copied-files target also needs an effect block.
    for (const auto& [held, bytes] : pending) {
      if (held == kUnicodeTextFormat) {
        offer.text = text_of_unicode_block(bytes);
        if (!offer.text) return false;
      } else if (held == kDropFilesFormat) {
        auto uris = linux_clipboard::uris_of_drop_files(bytes);
        if (!uris) return false;
        offer.uris = std::move(*uris);
        offer.files = true;
      } else if (held == effect_format) {
        offer.effect = drop_effect_of_block(bytes);
      }
    }
    shared_->pending = std::move(pending);
  }
  // The UI side claims with its own copy of the offer; a timeout counts as failure.
  const bool claimed = ask_ui<bool>(*shared_, kWriteLimit, [offer](AnswerPtr<bool> answer) {
                         answer->fill(claim(offer));
                       }).value_or(false);
  // A failed claim drops this format from pending; blocks of other formats stay.
  if (!claimed) {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.erase(format);
  }
  return claimed;
}

// Numbers are local to the process. Example: the first new name gets kFirstRegisteredFormat
// (0xC000), the second 0xC001. A known name gets its old number and an empty name gets 0.
ClipboardFormat GtkSelectionClipboard::register_format(std::string_view name) {
  if (name.empty()) return 0;
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->registered.find(name);
  if (found != shared_->registered.end()) return found->second;
  const auto number =
      static_cast<ClipboardFormat>(kFirstRegisteredFormat + shared_->registered.size());
  shared_->registered.emplace(std::string(name), number);
  return number;
}

// Connects the owner-change handler on the first call that succeeds. Example: with no display the
// task answers false, watching stays unset and the next call tries again. The count returned is
// whatever has been counted so far, 0 before any change is seen.
std::uint32_t GtkSelectionClipboard::sequence_number() {
  if (!shared_->watching.load()) {
    const std::weak_ptr<Shared> weak = shared_;
    const auto watching = ask_ui<bool>(*shared_, kReadLimit, [weak](AnswerPtr<bool> answer) {
      const auto shared = weak.lock();
      GtkClipboard* clipboard = selection();
      if (shared == nullptr || clipboard == nullptr) {
        answer->fill(false);
        return;
      }
      // The exchange keeps two queued tasks from both connecting a handler.
      if (!shared->watching.exchange(true)) {
        g_signal_connect_data(clipboard, "owner-change", G_CALLBACK(on_owner_change),
                              new std::weak_ptr<Shared>(weak), forget_watcher, GConnectFlags{});
      }
      answer->fill(true);
    });
    (void)watching;
  }
  return shared_->sequence.load();
}

std::uint32_t GtkSelectionClipboard::drop_count(std::span<const std::uint8_t> drop) {
  return static_cast<std::uint32_t>(shell_drop_names(drop).size());
}

std::optional<std::u16string> GtkSelectionClipboard::drop_name(std::span<const std::uint8_t> drop,
                                                               std::uint32_t index) {
  return shell_drop_name(drop, index);
}

}  // namespace kivo::platform
