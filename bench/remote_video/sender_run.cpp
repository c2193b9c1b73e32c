// The product's own sender, paced as a session runs it: run_video_sender on a loopback video
// channel whose viewer acknowledges every frame, stopped after the run as a stop would.
#include <cstdio>
#include <thread>

#include "child_process.h"
#include "loopback_viewer.h"
#include "remote/remote_services.h"
#include "remote/remote_session.h"
#include "remote/stream_settings.h"
#include "remote/video_sender.h"
#include "report.h"

namespace kivo::bench {
namespace {

// A label for the printed line, and the settings the session is given.
struct SenderRun {
  const char* name;
  remote::StreamSettings settings;
};

SenderFigures run_sender(const SenderRun& run, pid_t x_server, int seconds, const char* scene) {
  // When the product rejects the settings, this run prints a message and returns zeroed figures.
  auto quality = remote::derive_effective_settings(run.settings);
  if (!quality) {
    std::printf("run_video_sender %s: %s\n", run.name, quality.error().sentence().c_str());
    return {};
  }
  remote::RemoteStartParams params{"kivo-bench", std::string(32, 'a'), "client",
                                   base::Secret(32), *vpn::parse_ipv4("127.0.0.1"),
                                   *vpn::parse_ipv4("127.0.0.1")};
  auto session = std::make_shared<remote::RemoteSession>(
      std::move(params), std::make_shared<const remote::RemoteServices>(remote::default_remote_services()));
  // The derived quality is set on the session directly, and the session is marked connected
  // without any connection handshake taking place here.
  session->quality_state = *quality;
  session->set_status("connected");

  LoopbackViewer viewer;
  // The baselines are taken before the sender thread starts, so the sender's whole run falls
  // between them and the later readings.
  const auto x_before = process_cpu(x_server);
  const auto cpu_before = own_process_cpu();
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    static_cast<void>(remote::run_video_sender(session, viewer.take_sender()));
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // After the measured seconds the session is finished as a stop would finish it; join then waits
  // for run_video_sender to return.
  remote::finish_remote_session(*session, "stopped", std::nullopt);
  sender.join();
  viewer.join();
  // The elapsed time covers the sleep plus the stop and both joins, and every rate below divides
  // by it.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ours: the whole process less the viewer's thread, which stands for the technician.
  const auto ours = own_process_cpu() - cpu_before - viewer.cpu();
  // frames and bytes are read from the session's counters after the sender has returned.
  const auto frames = session->frames.load();
  SenderFigures figures;
  figures.rate = static_cast<double>(frames) / elapsed;
  figures.core_percent = core_percent(ours, elapsed);
  // Zero frames gives 0 ms instead of a division by zero.
  figures.ms_per_frame =
      frames ? std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(frames)
             : 0.0;
  figures.x_server_percent = core_percent(process_cpu(x_server) - x_before, elapsed);
  std::printf("run_video_sender %s, paced, %s: %.1f frames/s, %llu B/s, %.2f %% of one core, "
              "%.2f ms CPU a frame; X server %.2f %% of a core\n",
              run.name, scene, figures.rate,
              static_cast<unsigned long long>(static_cast<double>(session->bytes.load()) / elapsed),
              figures.core_percent, figures.ms_per_frame, figures.x_server_percent);
  return figures;
}

}  // namespace

std::vector<SenderFigures> run_sender_measurements(pid_t x_server, int seconds, const char* scene) {
  using remote::StreamMode;
  const SenderRun runs[] = {
      {"manual 1920x1080 30 fps 100000 kbps q75", {StreamMode::manual, 1920, 1080, 30, 100000, 75}},
      {"auto 1920x1080 30 fps 6000 kbps q75 (starts at 1280x720 15 fps)",
       {StreamMode::automatic, 1920, 1080, 30, 6000, 75}},
  };
  std::vector<SenderFigures> figures;
  // The runs go one after another against the same X server, so each run's X server share covers
  // that run alone.
  for (const auto& run : runs) {
    figures.push_back(run_sender(run, x_server, seconds, scene));
  }
  return figures;
}

}  // namespace kivo::bench
