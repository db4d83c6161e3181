// Discovery through the real Avahi daemon (scripts/start-avahi starts it): crafted announcements
// made by avahi-publish-service and a real zelvo_sila_server on a simulator, found with what they
// say, found again when that changes, lost when they end; and the lab without a daemon. Other
// servers announced on this machine meanwhile are told apart by their instance names.
//
// Outside CI the tests that need the daemon skip when it cannot be reached; in CI that fails.
#include "lab/discovery.hpp"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>

#include "SiLAService.grpc.pb.h"
#include "child_process.hpp"
#include "lab/trust.hpp"
#include "log_capture.hpp"
#include "simulated_instrument.hpp"
#include "temp_dir.hpp"
#include "time_scale.hpp"
#include "tls_fixtures.hpp"

namespace zelvo::lab {
namespace {

namespace silaservice = sila2::org::silastandard::core::silaservice::v1;

// Long enough for the daemon on a loaded machine; scaled for the sanitizers.
const std::chrono::milliseconds patience{static_cast<int>(30'000 / test::time_scale(1.0))};

std::string random_uuid() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::ostringstream text;
  text << std::hex;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text << '-';
    text << (random() % 16);
  }
  return text.str();
}

// What the discovery reported, for a test thread to wait on.
class Reports {
 public:
  DiscoveryCallbacks callbacks() {
    return {.found = [this](const Endpoint& found) { add(found, true); },
            .lost = [this](const Endpoint& lost) { add(lost, false); }};
  }

  /// Waits for the next report (after those already taken) of the service whose uuid or name is
  /// `key` that `wanted` holds for, passing the others by; absent when none comes in time.
  std::optional<Endpoint> next(const std::string& key,
                               const std::function<bool(const Endpoint&, bool found)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<Endpoint> report;
    changed_.wait_for(lock, patience, [&] {
      for (auto& taken = taken_[key]; taken < reports_.size();) {
        const auto& [endpoint, found] = reports_[taken++];
        if (endpoint.uuid.value_or(endpoint.announced_name.value_or("")) != key) continue;
        if (!wanted(endpoint, found)) continue;
        report = endpoint;
        return true;
      }
      return false;
    });
    return report;
  }
  std::optional<Endpoint> next_found(const std::string& key) {
    return next(key, [](const Endpoint&, bool found) { return found; });
  }
  std::optional<Endpoint> next_lost(const std::string& key) {
    return next(key, [](const Endpoint&, bool found) { return !found; });
  }

 private:
  void add(const Endpoint& endpoint, bool found) {
    {
      std::lock_guard lock(mutex_);
      reports_.emplace_back(endpoint, found);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards reports_ and taken_
  std::condition_variable changed_;
  std::vector<std::pair<Endpoint, bool>> reports_;
  std::map<std::string, std::size_t> taken_;  // how far each key's reports have been read
};

TEST(discovery_test, without_a_daemon_it_warns_once_and_reports_nothing) {
  // A system bus that is not there, whether or not a daemon runs on this machine's. First in the
  // file: libdbus keeps the bus it connected to for the process (ctest runs each case alone).
  const test::TempDir dir;
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS",
                     ("unix:path=" + (dir.path() / "bus").string()).c_str(), 1),
            0);
  test::LogCapture log;
  {
    Discovery discovery({.found = [](const Endpoint&) { ADD_FAILURE() << "found"; }});
    EXPECT_FALSE(discovery.active());
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("No servers found by DNS-SD") != std::string::npos;
                          }),
            1)
      << testing::PrintToString(lines);
}

class discovery_on_avahi_test : public testing::Test {
 protected:
  void SetUp() override {
    if (discovery_.active()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "no Avahi daemon";
    GTEST_SKIP() << "no Avahi daemon (scripts/start-avahi starts one)";
  }

  const test::TempDir dir_;
  Reports reports_;
  Discovery discovery_{reports_.callbacks()};
};

TEST_F(discovery_on_avahi_test, a_sila_server_is_found_with_its_certificate_split_over_entries) {
  const auto uuid = random_uuid();
  const auto certificate = test::make_self_signed(dir_.path(), "server", {.common_name = "SiLA2"});
  std::vector<std::string> publish{
      "avahi-publish-service", uuid, "_sila._tcp", "50123", "version=1.0", "server_name=Bench <3>"};
  std::istringstream lines(certificate.certificate_pem());
  int entry = 0;
  for (std::string line; std::getline(lines, line);) {
    publish.push_back("ca" + std::to_string(entry++) + "=" + line);
  }
  ASSERT_GT(entry, 3);
  {
    test::ChildProcess announced(publish);
    // Seen on every interface, over IPv4 and IPv6: reached over IPv4.
    const auto found = reports_.next(uuid, [](const Endpoint& reported, bool is_found) {
      return is_found && reported.host.find(':') == std::string::npos;
    });
    ASSERT_TRUE(found);
    const Endpoint& endpoint = *found;
    EXPECT_TRUE(endpoint.discovered);
    EXPECT_EQ(endpoint.port, 50123);
    EXPECT_EQ(endpoint.uuid, uuid);
    EXPECT_EQ(endpoint.announced_name, "Bench <3>");
    EXPECT_EQ(endpoint.announced_certificate, certificate.certificate_pem());
  }
  const auto lost = reports_.next_lost(uuid);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->port, 50123);
}

TEST_F(discovery_on_avahi_test, a_service_named_by_no_uuid_is_reported_without_one) {
  const auto instance = "Balance of another maker " + random_uuid().substr(0, 8);
  test::ChildProcess announced({"avahi-publish-service", instance, "_sila._tcp", "50124"});
  const auto found = reports_.next_found(instance);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uuid, std::nullopt);
  EXPECT_EQ(found->announced_name, instance);
  EXPECT_EQ(found->announced_certificate, std::nullopt);
  EXPECT_EQ(found->port, 50124);
}

// zelvo_sila_server on a simulator, on 127.0.0.1 with its self-signed certificate.
class SilaServer {
 public:
  explicit SilaServer(const std::filesystem::path& state)
      : instrument_(test::scaled({}, scale)),
        process_({ZELVO_SILA_SERVER, "-p", instrument_.path(), "--time-scale",
                  std::to_string(scale), "--grpc-port", "0", "--state-file",
                  (state / "sila_server.json").string()}),
        certificate_(state / "sila_server_certificate.pem") {
    const auto line = process_.read_line(patience);
    static const std::regex ready(
        R"(zelvo_sila_server ready: address \S+ port (\d+) server UUID ([0-9a-f-]{36}))");
    std::smatch match;
    if (!line || !std::regex_match(*line, match, ready)) {
      throw std::runtime_error("zelvo_sila_server did not get ready: " + line.value_or(""));
    }
    port_ = std::stoi(match[1]);
    uuid_ = match[2];
  }

  int port() const { return port_; }
  const std::string& uuid() const { return uuid_; }
  std::string certificate_pem() const {
    return test::KeyPair{.certificate = certificate_}.certificate_pem();
  }
  int end() { return process_.end(); }

 private:
  static constexpr double scale = test::time_scale(2.0);
  test::SimulatedInstrument instrument_;
  test::ChildProcess process_;
  std::filesystem::path certificate_;
  int port_ = 0;
  std::string uuid_;
};

silaservice::SetServerName_Parameters name_parameters(const std::string& name) {
  silaservice::SetServerName_Parameters parameters;
  parameters.mutable_servername()->set_value(name);
  return parameters;
}

TEST_F(discovery_on_avahi_test,
       a_zelvo_server_is_found_trusted_by_its_announcement_renamed_and_lost) {
  SilaServer server(dir_.path() / "server");
  const auto found = reports_.next_found(server.uuid());
  ASSERT_TRUE(found);
  const Endpoint& endpoint = *found;
  EXPECT_EQ(endpoint.port, server.port());
  EXPECT_EQ(endpoint.announced_certificate, server.certificate_pem());

  Trust trust({.trust_announced = true, .pins_file = dir_.path() / "pins.json"});
  const auto channel = trust.channel_for(endpoint);
  const auto service = silaservice::SiLAService::NewStub(channel);
  grpc::ClientContext asked;
  silaservice::Get_ServerUUID_Responses said;
  ASSERT_TRUE(service->Get_ServerUUID(&asked, {}, &said).ok());
  EXPECT_EQ(said.serveruuid().value(), server.uuid());
  trust.confirm(endpoint);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "pins.json"));

  grpc::ClientContext renaming;
  silaservice::SetServerName_Responses renamed;
  ASSERT_TRUE(service->SetServerName(&renaming, name_parameters("Bench 3"), &renamed).ok());
  const auto again = reports_.next(server.uuid(), [](const Endpoint& reported, bool is_found) {
    return is_found && reported.announced_name == "Bench 3";
  });
  EXPECT_TRUE(again) << "not found again renamed";

  EXPECT_EQ(server.end(), 0);
  EXPECT_TRUE(reports_.next_lost(server.uuid())) << "not lost";
}

}  // namespace
}  // namespace zelvo::lab
