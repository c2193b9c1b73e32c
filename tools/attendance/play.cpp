#include "play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "stage.h"
#include "steps.h"
#include "support/whole_file.h"
#include "usbipd_stand_in.h"
#include "wait.h"

namespace kivo::e2e {
namespace {

// How much of a display's picture is edges, per mille: a window showing its page (text, marks,
// controls) has many, an empty screen or an unpainted window next to none.
double display_edges(const std::string& display) {
  // The pipeline captures the root window, turns it grey, keeps only the outer edges and prints
  // the edge image's mean times 1000, the per-mille figure the callers compare.
  const std::string command = "import -display " + display +
                              " -window root png:- 2>/dev/null | convert png:- -colorspace Gray"
                              " -morphology EdgeOut Diamond -format '%[fx:mean*1000]' info:"
                              " 2>/dev/null";
  std::FILE* output = ::popen(command.c_str(), "r");
  // A pipe that cannot open, or output that is not a number, counts as no edges, so the caller's
  // wait keeps polling instead of failing early.
  if (output == nullptr) return 0;
  double edges = 0;
  if (std::fscanf(output, "%lf", &edges) != 1) edges = 0;
  ::pclose(output);
  return edges;
}

// Both windows have drawn their pages: a picture taken now shows them.
void wait_until_painted(Stage& stage) {
  // The sides are waited on one after the other, each with its own kPageWait, so the whole wait
  // can last up to twice that.
  for (Side* side : {&stage.technician(), &stage.customer()}) {
    // A display above 2.5 per mille counts as showing a page; an empty or unpainted one stays
    // below it.
    wait_until("the " + side->name + "'s window painted", kPageWait,
               [&] { return display_edges(side->display) > 2.5; });
  }
}

void customer_types(WebDriver& customer, const std::string& code) {
  // The field may not exist yet right after a start or after a session ends, so typing waits for
  // it first.
  wait_for_element(customer, "#connection-code", kPageWait);
  customer.type("#connection-code", code);
  customer.click("#connect-button");
}

void play_usb(Stage& stage) {
  WebDriver& technician = *stage.technician().driver;
  WebDriver& customer = *stage.customer().driver;
  const std::string code = create_usb_code(stage);
  stage.step("usb-customer-types-the-code", [&] { customer_types(customer, code); });
  stage.step("usb-tunnels-connected", [&] {
    for (WebDriver* side : {&customer, &technician}) {
      side->wait_for("the tunnel connected", connection_says("Conectado"), kTunnelWait);
    }
  });
  stage.step("usb-customer-shares-the-phone", [&] {
    customer.click_element(usb_action(customer, "Compartilhar", kPageWait));
    usb_action(customer, "Cancelar", kTunnelWait);
  });
  stage.step("usb-technician-attaches-it", [&] {
    // The refresh button is clicked from script and only if it is present, so the remote USB list
    // is fetched again without failing on a page that lacks it.
    technician.execute("const b = document.getElementById('refresh-remote-usb'); if (b) b.click();");
    technician.click_element(usb_action(technician, "Conectar USB", kTunnelWait));
    usb_action(technician, "Cancelar", kTunnelWait);
  });
  stage.step("usb-technician-detaches-it", [&] {
    technician.click_element(usb_action(technician, "Cancelar", kPageWait));
    usb_action(technician, "Conectar USB", kTunnelWait);
  });
  stage.step("usb-customer-ends", [&] {
    // When the customer ends first, its window returns to the code field and the technician's
    // panel must show "Erro ao encerrar"; the technician then ends separately.
    customer.click("#end-session");
    wait_for_element(customer, "#connection-code", kTunnelWait);
    technician.wait_for("the technician's panel asking to end", connection_says("Erro ao encerrar"),
                        kTunnelWait);
  });
  stage.step("usb-technician-ends", [&] {
    technician.click("#end-session");
    // A panel with no code and zero tunnels on the stage mark the USB attendance as fully ended,
    // which play_remote starts from.
    wait_for_element(technician, ".code-value.no-code", kTunnelWait);
    wait_for_tunnels(stage, 0, kTunnelWait);
  });
}

namespace fs = std::filesystem;

// The files that arrived in the customer's Downloads/Vimbo/<32 hex digits>/ folders.
std::vector<fs::path> received_files(const Side& customer) {
  std::vector<fs::path> files;
  std::error_code absent;
  const std::regex receive_folder("^[0-9a-f]{32}$");
  // The error_code form makes a missing Downloads/Vimbo give an empty list instead of throwing, so
  // a polling caller simply tries again.
  for (const auto& folder : fs::directory_iterator(customer.home / "Downloads" / "Vimbo", absent)) {
    // Only folders named by exactly 32 lowercase hex digits count, and files are taken from one
    // level inside them only.
    if (!std::regex_match(folder.path().filename().string(), receive_folder)) continue;
    for (const auto& file : fs::directory_iterator(folder.path(), absent)) {
      if (file.is_regular_file()) files.push_back(file.path());
    }
  }
  return files;
}

// The technician copies a file in the file manager (its address on the technician's clipboard,
// as text/uri-list) and pastes it into the viewer: it arrives in the customer's own Downloads,
// written as the customer's desktop user, with the same bytes.
void send_a_file(Stage& stage, WebDriver& viewer) {
  const Side& technician = stage.technician();
  const Side& customer = stage.customer();
  // The file is given to one desktop user and must arrive owned by the other, so both users are
  // needed.
  if (!technician.desktop_uid || !customer.desktop_uid) {
    throw std::runtime_error("the editions have no desktop users to send a file between");
  }
  const fs::path sent = technician.home / "relatorio-da-bancada.txt";
  const std::string bytes = "Kivo: relatório da bancada, 05C6:9008 em modo EDL ✓\n";
  std::ofstream(sent, std::ios::binary | std::ios::trunc) << bytes;
  if (::chown(sent.c_str(), *technician.desktop_uid, *technician.desktop_uid) != 0) {
    throw std::runtime_error("cannot give " + sent.string() + " to the technician's user");
  }
  // xclip holds the clipboard in the foreground (-quiet) until the step ends it.
  const auto clipboard = stage.start_on(
      technician,
      {"sh", "-c",
       "printf 'file://%s\\r\\n' \"$1\" | exec xclip -quiet -selection clipboard -t text/uri-list",
       "sh", sent.string()},
      "file-clipboard.log");
  // Pasting makes the viewer read the clipboard that xclip holds, so that process is started
  // before this click.
  click_enabled(viewer, "#remote-paste", kPageWait);
  fs::path arrived;
  // Each poll first checks the viewer for a refusal and then looks for a file with the sent name.
  // The wait ends only when that file's whole content equals the written bytes, so a file still
  // being written keeps the wait going.
  wait_until("the file in the customer's Downloads/Vimbo", kTunnelWait, [&] {
    // A refused transfer (no desktop user, say) says so in the viewer's strip at once.
    const auto refusal = viewer.execute(
        "const strip = document.getElementById('remote-sharing');"
        "return strip && strip.dataset.state === 'error'"
        "    ? document.getElementById('remote-sharing-label').textContent : null;");
    // Throwing here ends the wait at once with the viewer's own message, instead of waiting out
    // kTunnelWait.
    if (refusal.is_string()) {
      throw std::runtime_error("the viewer refused the file: " + refusal.get<std::string>());
    }
    for (const fs::path& file : received_files(customer)) {
      if (file.filename() == sent.filename()) arrived = file;
    }
    return !arrived.empty() && test::whole_file(arrived) == bytes;
  });
  struct stat owner {};
  // Ownership by the customer's desktop user shows that the file was written as that user.
  if (::stat(arrived.c_str(), &owner) != 0 || owner.st_uid != *customer.desktop_uid) {
    throw std::runtime_error(arrived.string() + " does not belong to the customer's user");
  }
  wait_for_element(viewer, "#remote-sharing[data-state=done]", kPageWait);
}

void play_remote(Stage& stage) {
  WebDriver& technician = *stage.technician().driver;
  WebDriver& customer = *stage.customer().driver;
  std::string code;
  stage.step("remote-code", [&] {
    technician.click_element(
        enabled_element(technician, ".mode-button[data-view=remote]", kPageWait));
    click_enabled(technician, "#generate-remote-code", kPageWait);
    // The code shows at least five digits and spaces. The spaces are removed before typing, so
    // "123 456" becomes "123456".
    code = std::regex_replace(text_matching(technician, "#remote-code", "^[0-9 ]{5,}$", kPageWait),
                              std::regex(" "), "");
  });
  stage.step("remote-customer-types-the-code", [&] {
    customer_types(customer, code);
    // "." matches any single character, so this waits until the consent label has any text at all.
    text_matching(customer, "#remote-consent-label", ".", kTunnelWait);
  });
  stage.step("remote-viewer-shows-the-customer", [&] {
    technician.switch_to(open_viewer(stage));
    // A shown image with a natural width above zero means at least one frame has been decoded.
    technician.wait_for("frames in the viewer",
                        "const img = document.querySelector('#remote-viewer img');"
                        "return !!img && !img.hidden && img.naturalWidth > 0;",
                        kTunnelWait);
    text_matching(customer, "#remote-status", "^Tela e controle remoto ativos\\.$", kPageWait);
  });
  stage.step("remote-technician-sends-a-file", [&] { send_a_file(stage, technician); });
  stage.step("remote-viewer-closed", [&] {
    click_enabled(technician, "#remote-close", kPageWait);
    // One window handle left means the viewer has closed. The driver's current window is then
    // gone, so it is switched back to the main window.
    wait_until("the viewer gone", kPageWait,
               [&] { return technician.window_handles().size() == 1; });
    technician.switch_to(stage.technician().main_window);
    wait_for_element(customer, "#connection-code", kTunnelWait);
    wait_for_tunnels(stage, 0, kTunnelWait);
  });
}

}  // namespace

void play_attendances(Stage& stage) {
  // The technician's card lists the customer's shared phone from the customer's usbipd.
  const UsbipdStandIn usbipd(stage);
  stage.step("start", [&] {
    stage.start_editions();
    wait_for_element(*stage.technician().driver, "#auth-email", kPageWait);
    wait_for_element(*stage.customer().driver, "#connection-code", kPageWait);
    wait_until_painted(stage);
  });
  sign_in(stage);
  play_usb(stage);
  play_remote(stage);
}

}  // namespace kivo::e2e
