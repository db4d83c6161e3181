// The self-signed certificate kept in the server's place: reused while it can serve, made anew
// (keeping its key when that loads) when it cannot, and renewed while a server serves, where new
// connections get the renewed certificate; a given certificate that is not valid now is refused.
#include "sila/self_signed.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "SiLAService.grpc.pb.h"
#include "sila/server.hpp"
#include "simulated_instrument.hpp"
#include "temp_dir.hpp"
#include "time_scale.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Shared by the kept certificate and by those the tests make themselves, so that two certificates
// can differ in their key while being for the same server.
const std::string uuid = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

// Reads the bytes unchanged, for comparison with PEM text held in memory. A file that cannot be
// opened gives an empty string, not an error.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A state folder of its own for each test or case. `dir` has to stay declared before `place`,
// whose initializer uses its path.
struct Kept {
  test::TempDir dir;
  StatePlace place = instrument_place(dir.path(), "412");

  // The defaults are those of a plain start: the standard renewal rule and no host. Calling it
  // again on the same Kept plays the server's next start.
  KeptCertificate keep(const RenewalRule& rule = {}, std::string_view host = "") const {
    return keep_self_signed(place, uuid, host, rule);
  }
};

TEST(self_signed_test, the_kept_certificate_serves_again_and_its_key_is_private) {
  const Kept kept;
  const auto first = kept.keep();
  EXPECT_TRUE(first.made);
  EXPECT_EQ(text_of(kept.place.certificate), first.certificate.certificate_pem);
  EXPECT_EQ(text_of(kept.place.private_key), first.certificate.private_key_pem);
  struct stat key {};
  ASSERT_EQ(::stat(kept.place.private_key.c_str(), &key), 0);
  // The mask drops the file type bits that st_mode also carries; what is left has to be read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  const auto again = kept.keep();
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.certificate.certificate_pem, first.certificate.certificate_pem);
  EXPECT_EQ(again.certificate.private_key_pem, first.certificate.private_key_pem);
}

TEST(self_signed_test, one_that_cannot_serve_is_made_anew_keeping_a_key_that_loads) {
  const auto other = make_self_signed_certificate("another server", "");
  // The certificates made here last about ten years of 365 days. The end is computed a little
  // before they are made, and the cases stay a whole day on either side of the 30-day limit (29
  // and 31 days left), so the seconds between do not matter.
  const auto ten_years = system_clock::now() + 10 * 365 * 24h;
  // `damage` spoils the kept files, while `rule` and `host` change what the second start asks for.
  // `key_kept` says whether the new certificate is made for the old key; it is false just where
  // the key file is missing or does not load.
  struct Case {
    std::string what;
    std::function<void(const Kept&)> damage;
    RenewalRule rule{};
    std::string_view host{};
    bool key_kept = true;
  };
  const std::vector<Case> cases{
      {"certificate missing", [](const Kept& k) { std::filesystem::remove(k.place.certificate); }},
      {"certificate not PEM", [](const Kept& k) { k.dir.write_file("412/certificate.pem", "x"); }},
      {"certificate of another key",
       [&](const Kept& k) {
         // Made for the same UUID, so the name in it is right and the mismatch with the kept key
         // alone has to give it away.
         k.dir.write_file("412/certificate.pem",
                          make_self_signed_certificate(uuid, "").certificate_pem);
       }},
      {"certificate of another server",
       [&](const Kept& k) { k.dir.write_file("412/certificate.pem", other.certificate_pem); }},
      {"another host", [](const Kept&) {}, {}, "192.0.2.7"},
      {"fewer than 30 days left",
       [](const Kept&) {},
       {.now = [&] { return ten_years - 29 * 24h; }}},
      {"not yet valid", [](const Kept&) {}, {.now = [] { return system_clock::now() - 48h; }}},
      {"key missing",
       [](const Kept& k) { std::filesystem::remove(k.place.private_key); },
       {},
       {},
       false},
      {"key not PEM", [](const Kept& k) { k.dir.write_file("412/key.pem", "x"); }, {}, {}, false},
  };
  for (const auto& [what, damage, rule, host, key_kept] : cases) {
    const Kept kept;
    const auto first = kept.keep();
    damage(kept);
    // The last keep() of each round goes back to the default rule. A certificate made while `rule`
    // held a shifted clock therefore has to be valid at the real time too, or it would be made yet
    // again.
    const auto renewed = kept.keep(rule, host);
    EXPECT_TRUE(renewed.made) << what;
    EXPECT_NE(renewed.certificate.certificate_pem, first.certificate.certificate_pem) << what;
    // Comparing the equality with `key_kept` checks both directions: a key that loads must
    // survive, and a lost or broken one must be replaced.
    EXPECT_EQ(renewed.certificate.private_key_pem == first.certificate.private_key_pem, key_kept)
        << what;
    EXPECT_EQ(text_of(kept.place.certificate), renewed.certificate.certificate_pem) << what;
    EXPECT_EQ(text_of(kept.place.private_key), renewed.certificate.private_key_pem) << what;
    // What is made serves by the same rule.
    EXPECT_FALSE(kept.keep({}, host).made) << what;
  }
  // 31 days before its end it still serves.
  const Kept kept;
  kept.keep();
  EXPECT_FALSE(kept.keep({.now = [&] { return ten_years - 31 * 24h; }}).made);
}

TEST(self_signed_test, a_given_certificate_is_refused_outside_its_validity_with_its_dates) {
  const auto given = make_self_signed_certificate(uuid, "");
  // Certificate dates are whole seconds, so one second before the start and one after the end are
  // the nearest times outside.
  const auto validity = validity_of(given.certificate_pem);
  // "cert.pem" is not written anywhere in this test; the name is passed along for the message.
  const std::string dates = "the certificate cert.pem is valid from " +
                            utc_text(validity.not_before) + " to " + utc_text(validity.not_after) +
                            ", not now";
  for (const auto now : {validity.not_before - 1s, validity.not_after + 1s}) {
    try {
      check_valid_now("cert.pem", given, now);
      ADD_FAILURE() << "accepted at " << utc_text(now);
    } catch (const std::runtime_error& refused) {
      EXPECT_EQ(refused.what(), dates);
    }
  }
  // The first second of the validity already counts as valid.
  EXPECT_NO_THROW(check_valid_now("cert.pem", given, validity.not_before));
  // The expected message above is itself built with utc_text, so a wrong format would go unnoticed
  // there. This fixed time pins the format down.
  EXPECT_EQ(utc_text(system_clock::from_time_t(1798761599)), "2026-12-31 23:59:59 UTC");
}

namespace silaservice = sila2::org::silastandard::core::silaservice::v1;

// The certificate a new TLS connection that trusts `trusted` gets from the server on `port`;
// absent when the handshake fails.
std::optional<std::string> served_certificate(int port, const std::string& trusted) {
  grpc::SslCredentialsOptions ssl;
  // A self-signed certificate is its own root: the handshake succeeds when what the server shows
  // is vouched for by `trusted`.
  ssl.pem_root_certs = trusted;
  grpc::ChannelArguments arguments;
  arguments.SetSslTargetNameOverride("SiLA2");
  // A channel of its own, not shared with an earlier one: a new connection.
  static std::atomic<int> channels{0};
  // gRPC may share a connection between channels with the same target and arguments. A new number
  // for each call keeps the arguments different; without it, a call after the renewal could reuse
  // the connection made with the old certificate.
  arguments.SetInt("zelvo.test.channel", ++channels);
  const auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                 grpc::SslCredentials(ssl), arguments);
  const auto stub = silaservice::SiLAService::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(system_clock::now() + 10s);
  silaservice::Get_ServerUUID_Responses response;
  // A channel connects when it is first used, so a real call is needed to get a handshake. Any
  // failure of the call, the deadline included, counts as no certificate.
  if (!stub->Get_ServerUUID(&context, {}, &response).ok()) return std::nullopt;
  const auto pems = context.auth_context()->FindPropertyValues("x509_pem_cert");
  if (pems.empty()) return std::nullopt;
  // The property is a view into data held by `context`; it is copied before the context goes out
  // of scope.
  return std::string(pems.front().data(), pems.front().size());
}

TEST(self_signed_test, a_serving_server_renews_it_and_new_connections_get_the_new_one) {
  test::SimulatedInstrument instrument(test::scaled({}, test::time_scale(2.0)));
  Shaker shaker;
  shaker.connect({.port = instrument.path(), .time_scale = test::time_scale(2.0)});
  const test::TempDir dir;
  // The serial number comes from the connected instrument, so connect() has to come first. The
  // server is given this same place, and the test reads the files there.
  const auto place = instrument_place(dir.path(), shaker.identity().serial_number);
  // Added to the real time by the server's clock function, which holds a reference to it. It is
  // atomic because the test changes it while the server may be reading it, and declared before the
  // server so that it outlives it.
  std::atomic<system_clock::duration> ahead{system_clock::duration{}};
  // Port 0 lets the system choose a free port, which port() then tells. The short intervals make
  // checks and reloads happen within the test's time.
  Server server(
      shaker,
      {.port = 0, .state = place, .renewal = {.check_every = 100ms, .reload_every = 1s, .now = [&] {
                                                return system_clock::now() + ahead.load();
                                              }}});
  const auto first = text_of(place.certificate);
  const auto first_key = text_of(place.private_key);
  EXPECT_EQ(served_certificate(server.port(), first), first);

  // Days before its end: the next check makes it anew, for the same key. Then the clock is
  // back, and the new one, valid from now on, stays.
  ahead = validity_of(first).not_after - system_clock::now() - 20 * 24h;
  // With the clock set to 20 days before the end, fewer than the 30 days of the rule are left. The
  // one deadline covers both waits below: for the new file and for the server to serve it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (text_of(place.certificate) == first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ahead = system_clock::duration{};
  // Three check intervals of 100 ms. A check that still saw the shifted clock could write the
  // files once more, so `renewed` is read after the pause.
  std::this_thread::sleep_for(300ms);  // a check that began before is over
  const auto renewed = text_of(place.certificate);
  ASSERT_NE(renewed, first) << "not renewed";
  EXPECT_EQ(text_of(place.private_key), first_key);
  auto served = served_certificate(server.port(), renewed);
  // The new file and its use are separate steps: the server reloads once a second, so for a while
  // a new connection may fail or still get the old certificate. Neither ends the wait.
  while (served != renewed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    served = served_certificate(server.port(), renewed);
  }
  EXPECT_EQ(served, renewed);
  // A client that trusts another server's certificate does not get a connection.
  EXPECT_EQ(
      served_certificate(server.port(), make_self_signed_certificate(uuid, "").certificate_pem),
      std::nullopt);
  // Ends the serving while the shaker and `ahead`, which the server uses, still exist.
  server.shutdown();
}

}  // namespace
}  // namespace zelvo::sila
