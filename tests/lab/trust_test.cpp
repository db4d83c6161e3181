// The trust of the lab view against real TLS gRPC servers with certificates made by openssl: by
// the lab's CA or a certificate of the trust file, by an announced certificate pinned at first
// sight (and refused once it changes), with a client certificate, and the files it refuses.
#include "lab/trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_dir.hpp"
#include "tls_fixtures.hpp"

namespace zelvo::lab {
namespace {

using test::handshake_passes;
using test::KeyPair;

// Puts the lab's Trust in front of TLS servers started by each test, and judges it by whether the
// channel it hands out completes a handshake or by the exception it throws. Endpoints come in two
// forms that take different paths: discovered() gives a UUID and an announced certificate, while a
// bare host and port is a server given by address. The main pin test follows the order
// channel_for, handshake, confirm, and then builds a second Trust that reads the pins back.
// Certificates and pins lie in a folder of the fixture, new for each test.
constexpr const char* server_uuid = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

// A server's self-signed certificate names SiLA2, not the address the lab reaches it at.
const test::Subject self_signed_subject{.common_name = "SiLA2", .alternative_names = "DNS:SiLA2"};

class trust_test : public testing::Test {
 protected:
  // The folders state and lab do not exist when a test starts, so a test that finds this file
  // written also shows that confirm makes them.
  std::filesystem::path pins_file() const { return dir_.path() / "state" / "lab" / "pins.json"; }

  // What DNS-SD says of the server at `port`, announcing `certificate`.
  static Endpoint discovered(int port, const KeyPair& certificate) {
    // The certificate announced need not be the one the server at `port` really uses. The pin test
    // relies on this to play a changed certificate without starting another server.
    return {.host = "127.0.0.1",
            .port = port,
            .uuid = server_uuid,
            .announced_certificate = certificate.certificate_pem(),
            .discovered = true};
  }

  const test::TempDir dir_;
};

TEST_F(trust_test, a_ca_file_trusts_the_servers_it_signed_that_name_their_address) {
  const auto ca = test::make_self_signed(dir_.path(), "ca", {.common_name = "Lab CA"});
  const auto other_ca = test::make_self_signed(dir_.path(), "other", {.common_name = "Other CA"});
  // Each refused case differs from the trusted one in a single point, the name or the signer, so a
  // wrong result tells which of the two checks failed.
  struct Case {
    const char* what;
    test::Subject subject;
    const KeyPair* signer;
    bool trusted;
  };
  const Case cases[] = {
      {"signed, names 127.0.0.1", {"bench", "IP:127.0.0.1"}, &ca, true},
      {"signed, names another host", {"bench", "DNS:bench.lab.example"}, &ca, false},
      {"signed by another CA", {"bench", "IP:127.0.0.1"}, &other_ca, false},
  };
  Trust trust({.trust_file = ca.certificate});
  int index = 0;
  for (const auto& [what, subject, signer, trusted] : cases) {
    // The index gives each certificate its own stem (server0, server1, server2), so that no case
    // overwrites the files of another.
    const auto identity =
        test::make_signed(dir_.path(), "server" + std::to_string(index++), subject, *signer);
    const test::TlsServer server(identity);
    const auto channel = trust.channel_for({.host = "127.0.0.1", .port = server.port()});
    EXPECT_EQ(handshake_passes(*channel), trusted) << what;
  }
}

TEST_F(trust_test, without_a_trust_file_or_announced_trust_nothing_is_trusted) {
  const auto identity = test::make_self_signed(dir_.path(), "server", self_signed_subject);
  const test::TlsServer server(identity);
  Trust trust({});
  // With no trust file and no announced trust there is nothing to check a handshake against, so
  // channel_for itself throws and no channel is made.
  EXPECT_THROW(
      {
        try {
          trust.channel_for(discovered(server.port(), identity));
        } catch (const UntrustedServer& refused) {
          EXPECT_EQ(std::string(refused.what()),
                    "no certificate trusts 127.0.0.1:" + std::to_string(server.port()));
          // Thrown again so that EXPECT_THROW still sees the exception; the inner catch is there
          // only to compare the message.
          throw;
        }
      },
      UntrustedServer);
}

TEST_F(trust_test, a_certificate_of_the_trust_file_trusts_the_server_that_announces_it) {
  const auto identity = test::make_self_signed(dir_.path(), "server", self_signed_subject);
  const test::TlsServer server(identity);
  Trust trust({.trust_file = identity.certificate});
  // Checked against the name in the certificate, not against the address.
  EXPECT_TRUE(handshake_passes(*trust.channel_for(discovered(server.port(), identity))));
  // Given by address, it must name the address it is reached at, as with a CA.
  EXPECT_FALSE(handshake_passes(*trust.channel_for({.host = "127.0.0.1", .port = server.port()})));
}

TEST_F(trust_test, an_announced_certificate_is_pinned_at_first_sight_and_a_changed_one_refused) {
  const auto first = test::make_self_signed(dir_.path(), "first", self_signed_subject);
  const auto renewed = test::make_self_signed(dir_.path(), "renewed", self_signed_subject);
  const test::TlsServer server(first);
  {
    // This Trust lives in a block of its own, so what the later one knows of the server can only
    // come from the pins file.
    Trust trust({.trust_announced = true, .pins_file = pins_file()});
    ASSERT_TRUE(handshake_passes(*trust.channel_for(discovered(server.port(), first))));
    // The pin is recorded by confirm, called once the handshake has passed with the announced
    // certificate.
    trust.confirm(discovered(server.port(), first));
  }
  struct stat written {};
  ASSERT_EQ(::stat(pins_file().c_str(), &written), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  std::ifstream pins(pins_file());
  EXPECT_EQ(nlohmann::json::parse(pins)["pins"][server_uuid]["sha256"],
            certificate_fingerprint(first.certificate_pem()));

  // The next start reads the pin: the same certificate is trusted, another one refused.
  Trust trust({.trust_announced = true, .pins_file = pins_file()});
  EXPECT_TRUE(handshake_passes(*trust.channel_for(discovered(server.port(), first))));
  const std::string changed =
      "the certificate of server " + std::string(server_uuid) + " has changed: pinned " +
      certificate_fingerprint(first.certificate_pem()) + ", now " +
      certificate_fingerprint(renewed.certificate_pem()) +
      "; if the change is expected, remove its pin from " + pins_file().string();
  // The unary plus turns both lambdas into plain function pointers of one type, which the braced
  // list needs. Both entry points must refuse a changed certificate with the same message.
  for (const auto& attempt : {+[](Trust&t, const Endpoint&e) { t.channel_for(e); },
                              +[](Trust&t, const Endpoint&e) { t.confirm(e); }}) {
    try {
      // The server still holds the first certificate. The refusal comes from comparing the
      // announced certificate with the pin, before any connection is tried.
      attempt(trust, discovered(server.port(), renewed));
      ADD_FAILURE() << "a changed certificate is trusted";
    } catch (const UntrustedServer& refused) {
      EXPECT_EQ(std::string(refused.what()), changed);
    }
  }
  // A pinned server that no longer announces its certificate is trusted by its pin.
  auto unannounced = discovered(server.port(), first);
  // With nothing announced, the pin is the only thing left that can trust this server.
  unannounced.announced_certificate.reset();
  EXPECT_TRUE(handshake_passes(*trust.channel_for(unannounced)));
  // A server of another UUID is pinned on its own.
  auto other = discovered(server.port(), renewed);
  other.uuid = "11111111-2222-4333-8444-555555555555";
  // The same certificate was refused above under the pinned UUID, so pins are looked up by UUID.
  // No handshake is tried here, as the server does not hold the renewed certificate.
  EXPECT_NO_THROW(trust.channel_for(other));
}

TEST_F(trust_test, a_pin_that_cannot_be_written_is_kept_for_the_run_and_names_the_file) {
  const auto identity = test::make_self_signed(dir_.path(), "server", self_signed_subject);
  // A plain file stands where a folder is needed, so making the folder fails whatever rights the
  // test runs with.
  dir_.write_file("taken", "a file where the pins' folder should be\n");
  const auto pins = dir_.path() / "taken" / "pins.json";
  Trust trust({.trust_announced = true, .pins_file = pins});
  const test::TlsServer server(identity);
  try {
    trust.confirm(discovered(server.port(), identity));
    ADD_FAILURE() << "written into a file";
  } catch (const std::system_error& failure) {
    // The message must name the path in the way, so that a user can find what to clear.
    EXPECT_NE(std::string(failure.what()).find((dir_.path() / "taken").string()), std::string::npos)
        << failure.what();
  }
  auto unannounced = discovered(server.port(), identity);
  unannounced.announced_certificate.reset();
  // The write failed and nothing is announced now, so a passing handshake shows that the pin was
  // kept in memory.
  EXPECT_TRUE(handshake_passes(*trust.channel_for(unannounced)));
}

TEST_F(trust_test, an_announced_certificate_is_not_trusted_unless_asked_for) {
  const auto identity = test::make_self_signed(dir_.path(), "server", self_signed_subject);
  const auto ca = test::make_self_signed(dir_.path(), "ca", {.common_name = "Lab CA"});
  // The trust file holds a CA that did not sign the server. There is thus something to check
  // against, and the refusal shows up as a failed handshake instead of an UntrustedServer from
  // channel_for.
  Trust trust({.trust_file = ca.certificate, .pins_file = pins_file()});
  const test::TlsServer server(identity);
  EXPECT_FALSE(handshake_passes(*trust.channel_for(discovered(server.port(), identity))));
  // A pins file is named but announced trust is off, so confirm must return without writing it.
  trust.confirm(discovered(server.port(), identity));
  EXPECT_FALSE(std::filesystem::exists(pins_file()));
}

TEST_F(trust_test, a_client_certificate_is_shown_to_a_server_that_requires_one) {
  const auto ca = test::make_self_signed(dir_.path(), "ca", {.common_name = "Lab CA"});
  const auto identity = test::make_signed(dir_.path(), "server", {"bench", "IP:127.0.0.1"}, ca);
  const auto client = test::make_signed(dir_.path(), "client", {.common_name = "lab view"}, ca);
  const test::TlsServer server(identity, ca.certificate);
  const Endpoint given{.host = "127.0.0.1", .port = server.port()};
  // Both Trusts hold the CA that signed the server, so the server's side passes for both. What
  // separates them is the client certificate, which the server demands.
  Trust with({.trust_file = ca.certificate,
              .client_certificate = client.certificate,
              .client_key = client.key});
  EXPECT_TRUE(handshake_passes(*with.channel_for(given)));
  Trust without({.trust_file = ca.certificate});
  EXPECT_FALSE(handshake_passes(*without.channel_for(given)));
}

TEST_F(trust_test, files_that_cannot_serve_are_refused_at_start) {
  const auto ca = test::make_self_signed(dir_.path(), "ca", {.common_name = "Lab CA"});
  const auto client = test::make_signed(dir_.path(), "client", {.common_name = "lab view"}, ca);
  dir_.write_file("text.pem", "no certificate here\n");
  dir_.write_file("broken.json", "{\"pins\": ");
  // Well-formed JSON whose pin for "u" holds text instead of a certificate. The message must name
  // that entry.
  dir_.write_file("empty-pin.json", R"({"pins": {"u": {"certificate": "none"}}})");
  // This parses as JSON but is an array and not an object, so a check of the syntax alone would
  // let it through.
  dir_.write_file("list.json", "[]");
  struct Case {
    TrustOptions options;
    std::string message;
  };
  const auto path = [this](const char* name) { return dir_.path() / name; };
  // In the third case the key file is a valid private key, but the CA's and not the client's: the
  // pair has to match, not just be readable.
  const Case cases[] = {
      {{.trust_file = path("missing.pem")}, "cannot read " + path("missing.pem").string()},
      {{.trust_file = path("text.pem")}, path("text.pem").string() + " holds no certificate"},
      {{.client_certificate = client.certificate, .client_key = ca.key},
       ca.key.string() + " holds no private key of the client certificate"},
      {{.client_certificate = client.certificate}, "a client certificate needs its key"},
      {{.trust_announced = true}, "trusting announced certificates needs a pin file"},
      {{.trust_announced = true, .pins_file = path("broken.json")},
       "cannot read the pins " + path("broken.json").string() + ": "},
      {{.trust_announced = true, .pins_file = path("empty-pin.json")},
       "cannot read the pins " + path("empty-pin.json").string() +
           ": the pin of u holds no certificate"},
      {{.trust_announced = true, .pins_file = path("list.json")},
       "cannot read the pins " + path("list.json").string() + ": "},
  };
  for (const auto& [options, message] : cases) {
    try {
      Trust refused(options);
      ADD_FAILURE() << "accepted; expected: " << message;
    } catch (const std::invalid_argument& refusal) {
      // Only the start of the message is compared, because some messages go on with the cause
      // after the colon.
      EXPECT_EQ(std::string(refusal.what()).rfind(message, 0), 0u) << refusal.what();
    }
  }
  // A pin file not there yet is no pins.
  EXPECT_NO_THROW(Trust({.trust_announced = true, .pins_file = pins_file()}));
}

TEST_F(trust_test, the_fingerprint_is_the_sha256_of_the_certificate_in_base64_as_ssh_writes_it) {
  const auto identity = test::make_self_signed(dir_.path(), "server", self_signed_subject);
  const auto der = dir_.path() / "server.der";
  const auto digest = dir_.path() / "server.sha256";
  const auto base64 = dir_.path() / "server.b64";
  // The fingerprint covers the binary DER form, so the PEM armour and its line breaks do not
  // affect it. The expected value is built by openssl in three steps: DER, digest, base64.
  ASSERT_EQ(test::run({"openssl", "x509", "-in", identity.certificate.string(), "-outform", "DER",
                       "-out", der.string()}),
            0);
  ASSERT_EQ(
      test::run({"openssl", "dgst", "-sha256", "-binary", "-out", digest.string(), der.string()}),
      0);
  // With -A the base64 text is written on one line, so a single getline reads all of it.
  ASSERT_EQ(test::run({"openssl", "base64", "-A", "-in", digest.string(), "-out", base64.string()}),
            0);
  std::ifstream in(base64);
  std::string expected;
  std::getline(in, expected);
  while (!expected.empty() && expected.back() == '=') expected.pop_back();
  // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters with one '=' at the end;
  // 43 remain once the padding is dropped.
  EXPECT_EQ(certificate_fingerprint(identity.certificate_pem()), "SHA256:" + expected);
}

}  // namespace
}  // namespace zelvo::lab
