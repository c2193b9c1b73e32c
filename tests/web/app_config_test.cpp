/*
 * Tests the page content security policy and the application configuration: its identity, the
 * main-window settings and the host operations each window may call. With no arguments,
 * content_security_policy returns the stored policy. Given a nonce and script hashes, it adds the
 * nonce to style-src and the hashes to script-src. It throws std::invalid_argument for the
 * additions shown whose text could end a source or start a new directive.
 */
#include "web/app_config.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "web/content_policy.h"

namespace kivo::web {
namespace {

TEST(ContentSecurityPolicy, StoredTextAndItsPerResponseAdditions) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self'; connect-src ipc: kivo://ipc; "
            "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'");

  // The hashes follow 'self' in the given order, separated by single spaces.
  const std::array<std::string_view, 2> hashes{
      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
      "'sha256-n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg='"};
  // The nonce is the largest unsigned 64-bit value, the longest decimal nonce.
  EXPECT_EQ(content_security_policy("18446744073709551615", hashes),
            "default-src 'self'; script-src 'self' "
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' "
            "'sha256-n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg='; "
            "style-src 'self' 'unsafe-inline' 'nonce-18446744073709551615'; "
            "img-src 'self' data: blob:; font-src 'self'; connect-src ipc: kivo://ipc; "
            "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'");
}

TEST(ContentSecurityPolicy, RefusesAdditionsThatCouldRewriteThePolicy) {
  // Every entry must be a complete, quoted sha256 source with nothing that could end it early.
  const std::array<std::string_view, 4> bad_hashes{
      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",           // unquoted end
      "'sha384-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",          // other algorithm
      "'sha256-47DEQpj8HBSa+/TImW+5JCeu; object-src *Rkm5NMpJWZG3h='",  // a directive inside
      "'unsafe-inline'"};
  for (std::string_view hash : bad_hashes) {
    EXPECT_THROW(content_security_policy("1", std::array{hash}), std::invalid_argument) << hash;
  }
  // A quote and a semicolon in the nonce would close the source and add a directive, so the nonce
  // is refused too.
  EXPECT_THROW(content_security_policy("1'; script-src *"), std::invalid_argument);
}

TEST(AppConfig, IdentityAndMainWindow) {
  // The built policy must be the stored text exactly, with no additions.
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.identity.identifier, "com.kivousb.desktop");
  EXPECT_EQ(config.identity.package_name, "kivo-usb");
  EXPECT_EQ(config.identity.version, "0.2.22");
  EXPECT_EQ(config.content_security_policy, content_security_policy());

  const MainWindowSettings& window = config.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Vimbo");
  // The four sizes are compared as arrays, so a mismatch shows all of them at once.
  EXPECT_EQ((std::array{window.width, window.height, window.min_width, window.min_height}),
            (std::array{1100, 760, 900, 620}));
  // Shown only once the page is ready; the page draws its own frame and cannot be resized.
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  EXPECT_TRUE(window.centered);
  EXPECT_TRUE(window.transparent);
  EXPECT_TRUE(window.host_handles_file_drops);
  // Developer tools and private browsing are both off.
  EXPECT_FALSE(window.developer_tools);
  EXPECT_FALSE(window.private_browsing);
}

TEST(AppConfig, PermissionsOfferOnlyWhatThePagesUseToTheTwoWindows) {
  const HostPermissions permissions = build_app_config().permissions;
  // Both windows get the same five operations and nothing else.
  for (std::string_view label : {"main", "remote-viewer"}) {
    for (std::string_view operation :
         {host_operation::event_listen, host_operation::event_unlisten,
          host_operation::window_minimize, host_operation::window_close,
          host_operation::window_start_dragging}) {
      EXPECT_TRUE(permissions.allows(label, operation)) << label << ' ' << operation;
    }
    for (std::string_view operation :
         {"window.set_size", "window.maximize", "event.emit", "webview.devtools", ""}) {
      EXPECT_FALSE(permissions.allows(label, operation)) << label << ' ' << operation;
    }
  }
  // An unknown or empty window label gets nothing.
  EXPECT_FALSE(permissions.allows("other", host_operation::window_minimize));
  EXPECT_FALSE(permissions.allows("", host_operation::event_listen));
}

}  // namespace
}  // namespace kivo::web
