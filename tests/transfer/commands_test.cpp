// The five commands over a technician session whose remote control is ready: the guard comes
// first and a refusal starts nothing; the status and cancel answer only the viewer window.
#include "commands/transfer_commands.h"

#include <gtest/gtest.h>

#include "remote/viewer_window_state.h"
#include "sharing_world.h"
#include "transfer/sharing_operations.h"

namespace kivo::transfer {
namespace {

using testing::SharingWorld;

// The only window label whose status and cancel calls are answered.
constexpr std::string_view viewer_label = "remote-viewer";

// A guard that always refuses; its sentence must come back unchanged from every command.
Result<void> refuse() { return error_from_static("A autorização do acesso remoto expirou."); }

class Commands : public ::testing::Test {
 protected:
  // A 32-character session id; the last test swaps it for a different one to make the window
  // foreign.
  Commands() { viewer.session_id = "0123456789abcdef0123456789abcdef"; }

  SharingWorld world;
  remote::ViewerWindowState viewer;
  // A guard that always allows.
  SharingGuard allow = [] { return Result<void>{}; };
};

TEST_F(Commands, ARefusedGuardStartsNothing) {
  auto& state = world.technician_state;
  // A stored drop that the refused drop command must leave in place.
  ASSERT_TRUE(store_dropped_paths(state, {"/tmp/a"}));
  for (auto result : {remote_clipboard_copy(refuse, state, false),
                      remote_clipboard_paste(refuse, state),
                      remote_files_drop(refuse, state, 0.5, 0.5)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().sentence(), "A autorização do acesso remoto expirou.");
  }
  EXPECT_EQ(sharing_status(state), SharingStatus{});
  EXPECT_TRUE(world.technician->transfer.pending_drop.has_value());
}

TEST_F(Commands, AStartedTransferAnswersItsClaimedStatus) {
  // Threads are allowed, so the paste really starts.
  world.refuse_threads->store(false);
  auto started = remote_clipboard_paste(allow, world.technician_state);
  ASSERT_TRUE(started) << started.error().sentence();
  EXPECT_EQ(started->dump(),
            R"({"state":"working","operation":"paste","files":0,"totalBytes":0,)"
            R"("transferredBytes":0,"message":null})");
  // Cancel and wait, so no worker outlives the fixture.
  cancel_sharing(world.technician_state);
  EXPECT_TRUE(world.workers_done());
}

TEST_F(Commands, ANativeDropStoresAndStartsAtOnce) {
  world.refuse_threads->store(true);  // the claim is what shows here
  // Threads refused: the drop is stored and claimed, so the status reads files even though the
  // call fails.
  auto dropped = remote_files_drop(allow, world.technician_state, {"/tmp/a", "/tmp/b"}, 0.25, 1);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(sharing_status(world.technician_state).operation, "files");
  // An empty path list breaks the count rule and gets the same sentence as too many files.
  auto none = remote_files_drop(allow, world.technician_state, {}, 0.25, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().sentence(), "Envie até 64 arquivos por vez.");
}

TEST_F(Commands, StatusAndCancelAnswerOnlyTheViewer) {
  auto& state = world.technician_state;
  auto status = remote_sharing_status(viewer, viewer_label, "technician", state);
  ASSERT_TRUE(status) << status.error().sentence();
  EXPECT_EQ((*status)["state"], "idle");
  // Any label other than the viewer's is refused.
  auto other = remote_sharing_status(viewer, "main", "technician", state);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().sentence(), "Abra o controle pela janela REMOTO.");
  // The client role may not cancel; the cancel flag stays clear.
  auto client = remote_sharing_cancel(viewer, viewer_label, "client", state);
  ASSERT_FALSE(client);
  EXPECT_FALSE(world.technician->transfer.cancel_requested.load());

  viewer.session_id = "fedcba9876543210fedcba9876543210";
  auto foreign = remote_sharing_status(viewer, viewer_label, "technician", state);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().sentence(),
            "Esta janela pertence a outro atendimento. Abra o controle novamente.");
  // The cancel takes no session id: the viewer of another session may still stop a transfer.
  auto cancelled = remote_sharing_cancel(viewer, viewer_label, "technician", state);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(world.technician->transfer.cancel_requested.load());
}

}  // namespace
}  // namespace kivo::transfer
