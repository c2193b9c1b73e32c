// The session's USB names at the service double: publishing once per change, retrying after an
// unconfirmed publish, nothing sent for a list that could not be built, and the technician's read.
#include "pairing/usb_catalog_names.h"

#include <gtest/gtest.h>

#include "lifecycle_fixture.h"
#include "pairing/pairing_session.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;
using usb::NamedDevice;

// The struct's fields go in order busId, vid, pid, name. pixel_body is the same device serialised
// with its keys in the order busId, name, pid, vid, and the tests below expect the publish body to
// match it byte for byte.
const std::vector<NamedDevice> pixel = {{"1-2", "18D1", "4EE7", "Pixel 7"}};
const char* const pixel_body =
    R"({"devices":[{"busId":"1-2","name":"Pixel 7","pid":"4EE7","vid":"18D1"}]})";

class UsbCatalogNames : public LifecycleTest {
 protected:
  std::shared_ptr<PairingState> client_ = make_state("client");
  std::shared_ptr<PairingState> technician_ = make_state("technician");
};

// The first publish sends an empty list and is confirmed. The second call, with the same list,
// sends nothing.
TEST_F(UsbCatalogNames, PublishesOncePerChangeAndRetriesAnUnconfirmedOne) {
  auto session = install(*client_, "usb", "approved");
  service_.script("POST", "/v1/session/usb-catalog", ScriptedReply::json(200, R"({"devices":[]})"));
  publish_usb_catalog_names({}, *client_, *session);
  publish_usb_catalog_names({}, *client_, *session);
  auto sent = requests("POST", "/v1/session/usb-catalog");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].body, R"({"devices":[]})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(session->token.view()));
  // A confirmed publish leaves published_names equal to the list sent, here an empty vector.
  EXPECT_EQ(session->published_names, std::vector<NamedDevice>{});

  // The service answers with another catalogue: not confirmed, and sent again next time.
  service_.script("POST", "/v1/session/usb-catalog",
                  ScriptedReply::json(200, R"({"devices":[{"busId":"1-2","vid":"18D1","pid":"4EE7","name":"Outro"}]})"));
  publish_usb_catalog_names(pixel, *client_, *session);
  // published_names keeps the last confirmed list, so the next call sees a change and sends pixel
  // again.
  EXPECT_EQ(session->published_names, std::vector<NamedDevice>{});
  service_.script("POST", "/v1/session/usb-catalog", ScriptedReply::json(200, pixel_body));
  publish_usb_catalog_names(pixel, *client_, *session);
  sent = requests("POST", "/v1/session/usb-catalog");
  // Three requests in all: the empty list, the unconfirmed pixel and the confirmed pixel.
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[1].body, pixel_body);
  EXPECT_EQ(sent[2].body, pixel_body);
  EXPECT_EQ(session->published_names, pixel);

  const auto journal = records("usb.catalog_names_publish");
  ASSERT_EQ(journal.size(), 3U);
  EXPECT_EQ(journal[0]["outcome"], "ok");
  EXPECT_EQ(journal[0]["count"], 0);
  EXPECT_EQ(journal[1]["outcome"], "error");
  EXPECT_EQ(journal[1]["reasonCode"], "metadata_unavailable");
  EXPECT_EQ(journal[2]["outcome"], "ok");
  // The count is the number of devices in the confirmed list.
  EXPECT_EQ(journal[2]["count"], 1);
}

TEST_F(UsbCatalogNames, AListThatCouldNotBeBuiltSendsNothing) {
  auto session = install(*client_, "usb", "approved");
  // The list came as an error, so nothing is sent. The failure is still journaled, as
  // local_catalog_unavailable.
  republish_usb_catalog_names(error_from_static("Falha."), *client_, *session);
  EXPECT_TRUE(requests("POST", "/v1/session/usb-catalog").empty());
  const auto journal = records("usb.catalog_names_publish");
  ASSERT_EQ(journal.size(), 1U);
  EXPECT_EQ(journal[0]["outcome"], "error");
  EXPECT_EQ(journal[0]["reasonCode"], "local_catalog_unavailable");

  // Only an approved usb session of the client publishes.
  auto technician_session = install(*technician_, "usb", "approved");
  auto waiting_state = make_state("client");
  auto waiting = install(*waiting_state, "usb", "waiting");
  republish_usb_catalog_names(error_from_static("Falha."), *technician_, *technician_session);
  publish_usb_catalog_names(pixel, *technician_, *technician_session);
  publish_usb_catalog_names(pixel, *waiting_state, *waiting);
  EXPECT_EQ(records("usb.catalog_names_publish").size(), 1U);
  EXPECT_EQ(service_.request_count(), 0U);
}

TEST_F(UsbCatalogNames, TheTechnicianReadsTheNormalisedCatalogue) {
  auto session = install(*technician_, "usb", "approved");
  service_.script("GET", "/v1/session/usb-catalog",
                  ScriptedReply::json(200, R"({"devices":[{"busId":"1-2","vid":"18d1","pid":"4ee7","name":" Pixel\n7"}]})"));
  const auto read = read_usb_catalog_names(*technician_, *session);
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(read->devices, pixel);
  auto journal = records("usb.catalog_names_read");
  ASSERT_EQ(journal.size(), 1U);
  EXPECT_EQ(journal[0]["outcome"], "ok");
  EXPECT_EQ(journal[0]["count"], 1);

  service_.script("GET", "/v1/session/usb-catalog",
                  ScriptedReply::json(200, R"({"devices":[{"busId":"1-2","vid":"18d1","pid":"4ee7"}]})"));
  EXPECT_EQ(read_usb_catalog_names(*technician_, *session).error().sentence(),
            "O servidor enviou uma resposta incompatível.");
  journal = records("usb.catalog_names_read");
  EXPECT_EQ(journal.back()["reasonCode"], "metadata_unavailable");

  // A remote attendance has no USB names: refused at once, without a record.
  auto remote_state = make_state("technician");
  auto remote = install(*remote_state, "remote", "waiting");
  // A remote session is refused before any request or journal entry, so the read record count
  // stays at 2.
  EXPECT_EQ(read_usb_catalog_names(*remote_state, *remote).error().sentence(),
            "Este atendimento é de acesso remoto e não permite operações USB.");
  EXPECT_EQ(records("usb.catalog_names_read").size(), 2U);
}

TEST_F(UsbCatalogNames, ASlowServiceIsGivenTwoSeconds) {
  auto session = install(*technician_, "usb", "approved");
  ScriptedReply slow = ScriptedReply::json(200, R"({"devices":[]})");
  // A 6000 ms delay exceeds what the read waits. It fails with the timeout sentence and is
  // journaled as metadata_unavailable.
  slow.delay = std::chrono::milliseconds(6000);
  service_.script("GET", "/v1/session/usb-catalog", slow);
  EXPECT_EQ(read_usb_catalog_names(*technician_, *session).error().sentence(),
            "O servidor demorou a responder. Verifique a internet e tente novamente.");
  EXPECT_EQ(records("usb.catalog_names_read").back()["reasonCode"], "metadata_unavailable");
}

}  // namespace
}  // namespace kivo::pairing::test
