// Elevation: the relaunch's parameters, the marker of a relaunched copy, and which sentence each
// failure of the prompt gives.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/elevation.h"
#include "app/sentences.h"
#include "app_test_support.h"

namespace kivo::app {
namespace {

using Args = std::vector<std::string>;

// Relaunch holds the three arguments of one relaunch_elevated call, for checking afterwards.
struct Relaunch {
  std::filesystem::path program;
  std::string parameters;
  std::filesystem::path directory;
};

// This fake refuses every run_as_administrator call with code 5. relaunch_elevated records its
// arguments, then fails with refusal when refusal is non-zero and succeeds when it is zero.
class RelaunchingElevation final : public platform::Elevation {
 public:
  bool is_elevated() const override { return elevated; }
  std::expected<std::unique_ptr<platform::ChildProcess>, std::uint32_t> run_as_administrator(
      const std::filesystem::path&, std::string_view, const std::filesystem::path&) override {
    return std::unexpected(5U);
  }
  std::optional<std::filesystem::path> current_executable() const override { return executable; }
  std::expected<void, std::uint32_t> relaunch_elevated(
      const std::filesystem::path& program, std::string_view parameters,
      const std::filesystem::path& directory) override {
    relaunches.push_back({program, std::string(parameters), directory});
    if (refusal != 0) return std::unexpected(refusal);
    return {};
  }

  bool elevated = false;
  // The default executable is absolute, so its parent /opt/kivo is the directory a relaunch is
  // expected to use.
  std::optional<std::filesystem::path> executable = "/opt/kivo/kivo-cliente";
  // Zero means the relaunch succeeds; any other value is returned as the failure code.
  std::uint32_t refusal = 0;
  std::vector<Relaunch> relaunches;
};

TEST(ElevationTest, AnElevatedProcessGoesOnWithoutAPrompt) {
  RelaunchingElevation elevation;
  elevation.elevated = true;
  // The marker means nothing to an elevated process.
  EXPECT_EQ(ensure_elevated(elevation, Args{"kivo", "--kivo-elevated"}), Elevated::yes);
  // An elevated process is never relaunched, whatever arguments it has.
  EXPECT_TRUE(elevation.relaunches.empty());
}

TEST(ElevationTest, RelaunchCarriesTheMarkerAndOnlyTheTwoKeptSwitchesOnceEachInOrder) {
  struct Case {
    Args args;
    std::string parameters;
  };
  // In every case the marker comes first, --resident precedes --remove-saved-access whatever the
  // input order, and repeats collapse to one. Only exact spellings are kept, so "=1", another
  // case, a spaced word or an unknown switch are dropped.
  const Case cases[] = {
      {{"kivo"}, "--kivo-elevated"},
      {{"kivo", "--resident"}, "--kivo-elevated --resident"},
      {{"kivo", "--remove-saved-access"}, "--kivo-elevated --remove-saved-access"},
      {{"kivo", "--remove-saved-access", "--resident"},
       "--kivo-elevated --resident --remove-saved-access"},
      {{"kivo", "--resident", "--remove-saved-access"},
       "--kivo-elevated --resident --remove-saved-access"},
      {{"kivo", "--resident", "--resident", "--remove-saved-access", "--remove-saved-access"},
       "--kivo-elevated --resident --remove-saved-access"},
      {{"kivo", "--resident=1", "--Remove-Saved-Access", "x y", "--other"}, "--kivo-elevated"},
  };
  for (const auto& c : cases) {
    RelaunchingElevation elevation;
    // A process that is not elevated and has no marker is relaunched once, and the caller is told
    // it was relaunched.
    EXPECT_EQ(ensure_elevated(elevation, c.args), Elevated::relaunched);
    ASSERT_EQ(elevation.relaunches.size(), 1U);
    EXPECT_EQ(elevation.relaunches[0].parameters, c.parameters) << testing::PrintToString(c.args);
    EXPECT_EQ(elevation.relaunches[0].program, "/opt/kivo/kivo-cliente");
    // The working directory of the relaunch is the executable's parent folder.
    EXPECT_EQ(elevation.relaunches[0].directory, "/opt/kivo");
  }
}

TEST(ElevationTest, ARelaunchedCopyWithoutRightsNeverPromptsAgain) {
  RelaunchingElevation elevation;
  // A copy that carries the marker but still lacks rights returns the not-granted error and does
  // not relaunch. This stops a prompt loop.
  const auto result = ensure_elevated(elevation, Args{"kivo", "--resident", "--kivo-elevated"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), kElevationNotGranted);
  EXPECT_TRUE(elevation.relaunches.empty());
}

TEST(ElevationTest, EachFailureHasItsOwnSentence) {
  struct Case {
    std::optional<std::filesystem::path> executable;
    std::uint32_t refusal;
    std::string_view sentence;
  };
  // The cases run in this order: no executable, a bare name with no parent folder, a cancelled
  // prompt, and then any other code. Codes 5, 2 and not-supported all map to the refused sentence.
  const Case cases[] = {
      {std::nullopt, 0, kExecutableUnknown},
      {std::filesystem::path("kivo-cliente"), 0, kExecutableFolderUnknown},
      {std::filesystem::path("/opt/kivo/kivo-cliente"), platform::elevation_error_cancelled,
       kElevationCancelled},
      {std::filesystem::path("/opt/kivo/kivo-cliente"), 5, kElevationRefused},
      {std::filesystem::path("/opt/kivo/kivo-cliente"), 2, kElevationRefused},
      {std::filesystem::path("/opt/kivo/kivo-cliente"), platform::elevation_error_not_supported,
       kElevationRefused},
  };
  for (const auto& c : cases) {
    RelaunchingElevation elevation;
    elevation.executable = c.executable;
    elevation.refusal = c.refusal;
    const auto result = ensure_elevated(elevation, Args{"kivo"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().sentence(), c.sentence);
  }
}

TEST(ElevationTest, ThePermissionBoxHasItsTitleTheTextAndOneOkButton) {
  test::FakeMessageBoxes boxes;
  // The sentence passed in becomes the box text unchanged.
  show_permission_message(boxes, kElevationCancelled);
  const auto shown = boxes.shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].title, "Kivo USB 0.2 — permissão do Windows");
  EXPECT_EQ(shown[0].text, kElevationCancelled);
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::information);
  EXPECT_EQ(shown[0].buttons, platform::MessageButtons::ok);
}

}  // namespace
}  // namespace kivo::app
