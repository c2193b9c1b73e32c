// The viewer window's session: forgetting it, and which calls count as coming from the viewer of
// the running remote session.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "remote/viewer_session.h"

namespace kivo::remote {
namespace {

// The refusal for a call from a window or edition other than the technician's viewer.
constexpr const char* elsewhere = "Abra o controle pela janela REMOTO.";
// The refusal for a viewer that is not bound to the requested session, or is bound to none.
constexpr const char* other_attendance =
    "Esta janela pertence a outro atendimento. Abra o controle novamente.";

TEST(ViewerSession, ClearingForgetsTheSessionAndGivesThePreviousReadyFlag) {
  ViewerWindowState viewer;
  viewer.session_id = "sess_a";
  viewer.ready = true;
  // Clearing returns the ready flag as it was before: true the first time, and false on a second
  // clear, since the first one reset it.
  EXPECT_TRUE(clear_viewer_session(viewer));
  EXPECT_FALSE(viewer.session_id.has_value());
  EXPECT_FALSE(viewer.ready.load());
  EXPECT_FALSE(clear_viewer_session(viewer));
}

TEST(ViewerSession, OnlyTheTechniciansViewerOfTheBoundSessionPasses) {
  ViewerWindowState viewer;
  const auto check = [&](std::string_view label, std::string_view edition,
                         std::optional<std::string_view> id) -> std::string {
    // The window label, the edition and an optional session id are checked against the viewer's
    // bound session. An empty string means the call passed.
    const auto result = check_viewer_window(viewer, label, edition, id);
    return result ? "" : result.error().sentence();
  };
  // A label other than "remote-viewer", or an edition other than "technician", is refused as
  // coming from elsewhere before any session is compared.
  EXPECT_EQ(check("main", "technician", "sess_a"), elsewhere);
  EXPECT_EQ(check("remote-viewer", "client", "sess_a"), elsewhere);
  // Nothing bound yet.
  EXPECT_EQ(check("remote-viewer", "technician", std::nullopt), other_attendance);
  viewer.session_id = "sess_a";
  EXPECT_EQ(check("remote-viewer", "technician", "sess_a"), "");
  // Once a session is bound, a call with no id passes, as does one with the bound id. Any other id
  // is refused as another attendance.
  EXPECT_EQ(check("remote-viewer", "technician", std::nullopt), "");
  EXPECT_EQ(check("remote-viewer", "technician", "sess_b"), other_attendance);
}

}  // namespace
}  // namespace kivo::remote
