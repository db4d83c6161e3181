// The server links against real zelvo_sila_server processes on simulators: the tiles they fill,
// a Shake followed, a server lost and found again, the lock, control, discovered servers that
// move, leave or claim another UUID, a server of another maker, and failed calls in words.
#include "lab/server_links.hpp"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "LockController.grpc.pb.h"
#include "ShakingControl.grpc.pb.h"
#include "SiLAFramework.pb.h"
#include "SiLAService.grpc.pb.h"
#include "TemperatureControl.grpc.pb.h"
#include "lab/call_failure.hpp"
#include "lab/view_json.hpp"
#include "sila_server_process.hpp"
#include "simulated_instrument.hpp"
#include "temp_dir.hpp"
#include "time_scale.hpp"

namespace zelvo::lab {
namespace {

using namespace std::chrono_literals;
namespace silaservice = sila2::org::silastandard::core::silaservice::v1;
namespace shakingcontrol = sila2::com::zelvo::instruments::shakingcontrol::v1;
namespace lockcontroller = sila2::org::silastandard::core::lockcontroller::v1;
namespace temperaturecontrol = sila2::com::zelvo::instruments::temperaturecontrol::v1;
namespace framework = sila2::org::silastandard;

// Checks ServerLinks by what it does to a LabModel: a test adds an endpoint, the links fill a
// tile, and wait_for_tile blocks until the tile meets a condition. Changes from outside go through
// TestClient, which has its own channel, so the links can learn of them from the server alone.
// Most tests share a fixture with one simulator and one server process, both run at kTimeScale.
// The patience shrinks as the scale grows: 60 s at 2, 120 s at 1. The last test needs no links and
// feeds hand-made gRPC statuses to the functions that put failures into words.
const double kTimeScale = test::time_scale(2.0);
// What a wait for the links may take at most; a loaded machine or a sanitizer slows them down.
const auto kPatience =
    std::chrono::duration_cast<std::chrono::milliseconds>(60s * (2.0 / kTimeScale));

// Waits until `holds` is true of the tile `id` (absent: no such tile); fails the test after
// kPatience.
::testing::AssertionResult wait_for_tile(
    const LabModel& model, const std::string& id,
    const std::function<bool(const std::optional<ShakerView>&)>& holds, const std::string& what) {
  // One deadline for the whole wait, taken from the steady clock, so many small changes cannot
  // prolong it and a change of the system time does not matter.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // The snapshot must come before find. If the model goes from version 7 to 8 between the two,
    // the wait below still asks for changes after 7 and does not sleep through the new one.
    const LabChanges now = model.snapshot();
    const auto view = model.find(id);
    // Tested before the deadline, so the condition gets a last look after the final wait. The view
    // may be empty, which lets a caller wait for a tile to disappear.
    if (holds(view)) return ::testing::AssertionSuccess();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      return ::testing::AssertionFailure()
             << "tile " << id << " never " << what << "; it has "
             << (view ? view_json(*view).dump() : std::string("gone"));
    }
    // Bounded by the time left, so a model that stays quiet still leads back to the deadline
    // check.
    model.wait_for_changes(now.version, left);
  }
}

// A SiLA client of the test's own, for what the lab view only watches.
class TestClient {
 public:
  // Creating a channel does not connect yet; that happens with the first call. The insecure
  // credentials fit the server process, which is started with --insecure.
  explicit TestClient(const std::string& address)
      : channel_(grpc::CreateChannel(address, grpc::InsecureChannelCredentials())),
        shaking_(shakingcontrol::ShakingControl::NewStub(channel_)),
        lock_(lockcontroller::LockController::NewStub(channel_)),
        temperature_(temperaturecontrol::TemperatureControl::NewStub(channel_)) {}

  // Returns once the server has accepted the command, not when the shake is over. A failed ASSERT
  // leaves this method and marks the test as failed, but the caller goes on.
  void shake(std::int64_t speed, std::int64_t duration_s) {
    shakingcontrol::Shake_Parameters request;
    request.mutable_speed()->set_value(speed);
    request.mutable_acceleration()->set_value(5);
    request.mutable_duration()->set_value(duration_s);
    framework::CommandConfirmation confirmation;
    // A ClientContext serves one call and cannot be reused, hence a new one in each method.
    grpc::ClientContext context;
    ASSERT_TRUE(shaking_->Shake(&context, request, &confirmation).ok());
  }

  void control_temperature(double celsius) {
    temperaturecontrol::ControlTemperature_Parameters request;
    // The command takes kelvin: 30.0 °C is sent as 303.15.
    request.mutable_targettemperature()->set_value(celsius + 273.15);
    framework::CommandConfirmation confirmation;
    grpc::ClientContext context;
    ASSERT_TRUE(temperature_->ControlTemperature(&context, request, &confirmation).ok());
  }

  void lock(const std::string& identifier) {
    lockcontroller::LockServer_Parameters request;
    request.mutable_lockidentifier()->set_value(identifier);
    // In SiLA's LockController feature a timeout of 0 s means that the lock does not expire, so it
    // holds until unlock, however long a test waits.
    request.mutable_timeout()->set_value(0);
    lockcontroller::LockServer_Responses response;
    grpc::ClientContext context;
    ASSERT_TRUE(lock_->LockServer(&context, request, &response).ok());
  }

  void unlock(const std::string& identifier) {
    lockcontroller::UnlockServer_Parameters request;
    request.mutable_lockidentifier()->set_value(identifier);
    lockcontroller::UnlockServer_Responses response;
    grpc::ClientContext context;
    ASSERT_TRUE(lock_->UnlockServer(&context, request, &response).ok());
  }

 private:
  // Must stay ahead of the stubs: members are initialized in the order of their declaration, and
  // the stubs are made from this channel.
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<shakingcontrol::ShakingControl::Stub> shaking_;
  std::unique_ptr<lockcontroller::LockController::Stub> lock_;
  std::unique_ptr<temperaturecontrol::TemperatureControl::Stub> temperature_;
};

// One simulator with its SiLA server, and the links under test.
class ServerLinksTest : public ::testing::Test {
 protected:
  // Declared before server_, which needs its path; on the way out the server ends first and the
  // simulator after it.
  test::SimulatedInstrument instrument_{test::scaled({}, kTimeScale)};
  test::TempDir dir_;
  // The constructor returns after the server has printed its ready line, so port() and uuid() hold
  // real values from then on.
  test::SilaServerProcess server_{
      {.line = instrument_.path(), .state = dir_.path(), .time_scale = kTimeScale}};
  // The links refer to the model and the trust, so both are declared before links_ and outlive it.
  LabModel model_;
  Trust trust_{{.insecure = true}};
  // Optional so that a test can end the links early and watch how long that takes.
  std::optional<ServerLinks> links_{std::in_place, model_, trust_};

  Endpoint given() const { return {.host = "127.0.0.1", .port = server_.port()}; }
  Endpoint discovered() const {
    // Built anew at each call from the current port and UUID, so after a restart it names the new
    // place.
    return {
        .host = "127.0.0.1", .port = server_.port(), .uuid = server_.uuid(), .discovered = true};
  }

  ::testing::AssertionResult followed(const std::string& id) {
    // Being connected is not enough: a server of another maker is connected without a state.
    // Asking for both means that the shaker's values have begun to arrive.
    return wait_for_tile(
        model_, id,
        [](const auto& view) {
          return view && view->reach == Reach::connected && view->state.has_value();
        },
        "followed");
  }
};

TEST_F(ServerLinksTest, a_given_server_gets_a_tile_under_its_uuid_with_its_values) {
  links_->add(given());
  ASSERT_TRUE(followed(server_.uuid()));
  // Had the tile been copied instead of renamed, the old id would still find one.
  EXPECT_FALSE(model_.find(given().address())) << "the host:port tile is renamed";
  const ShakerView view = *model_.find(server_.uuid());
  EXPECT_EQ(view.server_uuid, server_.uuid());
  EXPECT_EQ(view.server_type, "ZelvoShaker");
  EXPECT_TRUE(view.zelvo);
  EXPECT_FALSE(view.name.empty());
  EXPECT_EQ(view.host, given().address());
  EXPECT_EQ(view.state, "Idle");
  EXPECT_NE(std::ranges::find(view.features, "com.zelvo/instruments/TemperatureControl/v1"),
            view.features.end());
  // Speed and temperature can arrive after the state, so followed does not promise them and they
  // need a wait of their own.
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& tile) { return tile->actual_speed && tile->actual_temperature; },
      "got its speed and temperature"));
  EXPECT_EQ(model_.find(server_.uuid())->actual_speed, 0);
  // The margin is wide enough for the simulated room temperature, but a value left in kelvin,
  // about 295, would fail.
  EXPECT_NEAR(*model_.find(server_.uuid())->actual_temperature, 22.0, 3.0) << "in °C";
}

TEST_F(ServerLinksTest, a_shake_shows_its_target_speed_and_time) {
  links_->add(given());
  ASSERT_TRUE(followed(server_.uuid()));
  // The client lives for this statement only; the shake goes on in the server after its channel is
  // gone.
  TestClient(server_.address()).shake(500, 600);
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) {
        // Waits for an elapsed time above 0, so the checks below see a shake under way, and for
        // the record id, which may come separately.
        return view->target_speed == 500 && view->duration_s == 600 && view->elapsed_s &&
               view->remaining_s && *view->elapsed_s > 0 && !view->run_record_id.empty();
      },
      "showed the shake's speed, elapsed and remaining time and its record"));
  const ShakerView running = *model_.find(server_.uuid());
  EXPECT_EQ(running.state, "Run");
  // An upper bound, not an equation: 12 and 588 pass, 13 and 588 do not.
  EXPECT_LE(*running.elapsed_s + *running.remaining_s, 600);
  EXPECT_EQ(running.instrument_type, "Orbital Shaker TC ELM");
  EXPECT_EQ(running.serial_number, "412");
  EXPECT_TRUE(running.line_open);

  ASSERT_TRUE(links_->stop_shaking(server_.uuid()).done);
  // The outcome above says that the stop was done; the tile may follow a little later, so its
  // cleared values are waited for.
  EXPECT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) { return !view->target_speed && !view->elapsed_s; },
      "cleared the shake's values after its stop"));
}

TEST_F(ServerLinksTest, temperature_control_shows_its_target_until_switched_off) {
  links_->add(given());
  ASSERT_TRUE(followed(server_.uuid()));
  TestClient(server_.address()).control_temperature(30.0);
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) {
        // The target went to kelvin and back, which floating point does not undo exactly, hence
        // the tolerance of 0.01. An actual value above 22.5 shows warming from a start near 22.
        return view->temperature_control && view->target_temperature &&
               std::abs(*view->target_temperature - 30.0) < 0.01 &&
               *view->actual_temperature > 22.5;
      },
      "showed the target and a rising temperature in °C"));

  ASSERT_TRUE(links_->switch_off_temperature(server_.uuid()).done);
  EXPECT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) { return !view->temperature_control && !view->target_temperature; },
      "showed temperature control off"));
}

TEST_F(ServerLinksTest, a_killed_server_is_unreachable_and_followed_again_once_restarted) {
  links_->add(given());
  ASSERT_TRUE(followed(server_.uuid()));
  // SIGKILL cannot be caught, so the server gets no chance to end its streams or say goodbye.
  server_.signal(SIGKILL);
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(), [](const auto& view) { return view->reach == Reach::unreachable; },
      "unreachable"));
  // A copy of the tile at one moment, so all checks below speak of the same state even while the
  // links keep trying.
  const ShakerView lost = *model_.find(server_.uuid());
  EXPECT_FALSE(lost.reach_detail.empty());
  EXPECT_FALSE(lost.state) << "the values are no longer known";
  EXPECT_FALSE(lost.actual_speed);
  EXPECT_FALSE(lost.name.empty()) << "who it is stays";

  // Tried again while down: the attempts say why they fail.
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) { return view->reach_detail == "connection refused"; },
      "said the connection is refused"));
  // Back on the same port, since a given endpoint has no other place to look. The new process also
  // gets the same state file, and the UUID is read again after the restart.
  server_.restart(server_.port());
  EXPECT_TRUE(followed(server_.uuid()));
}

TEST_F(ServerLinksTest, a_server_that_never_answered_is_unreachable_under_its_address) {
  const int port = server_.port();
  server_.end();
  // No server means no UUID to learn, so the tile must stay under host and port.
  links_->add({.host = "127.0.0.1", .port = port});
  const std::string id = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(wait_for_tile(
      model_, id,
      [](const auto& view) {
        return view && view->reach == Reach::unreachable &&
               view->reach_detail == "connection refused";
      },
      "said the connection is refused"));
}

TEST_F(ServerLinksTest, a_locked_server_is_locked_and_refuses_a_stop_with_the_locks_reason) {
  // Locked before the links know the server, so they meet the lock on first contact instead of
  // seeing it change.
  TestClient scheduler(server_.address());
  scheduler.lock("scheduler-1");
  links_->add(given());
  // Does not use followed, which would also ask for a state; here the lock and the connection are
  // what counts.
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) { return view && view->locked && view->reach == Reach::connected; },
      "showed the lock"));
  // The links do not hold "scheduler-1", so the server refuses the stop, and its own words must
  // reach the outcome's message.
  const ControlOutcome refused = links_->stop_shaking(server_.uuid());
  EXPECT_FALSE(refused.done);
  EXPECT_NE(refused.message.find("The server is locked"), std::string::npos) << refused.message;

  scheduler.unlock("scheduler-1");
  // The state must appear without a new add: the links have to notice the unlock by themselves.
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(), [](const auto& view) { return view->state && !view->locked; },
      "was followed after the unlock"));
  EXPECT_TRUE(links_->stop_shaking(server_.uuid()).done);
  EXPECT_TRUE(links_->switch_off_temperature(server_.uuid()).done);
  // An unknown tile is reported in the outcome as well, not by an exception.
  EXPECT_EQ(links_->stop_shaking("no-such-tile").message, "no shaker no-such-tile");
}

TEST_F(ServerLinksTest, a_lock_taken_while_followed_shows_on_the_tile) {
  links_->add(given());
  ASSERT_TRUE(followed(server_.uuid()));
  TestClient scheduler(server_.address());
  // The counterpart of the test above: here the links already follow the server when the lock
  // comes.
  scheduler.lock("scheduler-1");
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(), [](const auto& view) { return view->locked; }, "locked"));
  EXPECT_FALSE(links_->stop_shaking(server_.uuid()).done);
  scheduler.unlock("scheduler-1");
  EXPECT_TRUE(wait_for_tile(
      model_, server_.uuid(), [](const auto& view) { return !view->locked; }, "unlocked"));
}

TEST_F(ServerLinksTest, a_discovered_server_is_followed_where_it_moves_and_rests_when_withdrawn) {
  links_->add(discovered());
  ASSERT_TRUE(followed(server_.uuid()));

  // The server process is still running, so the tile changes because of the withdrawal and not
  // because of a lost connection.
  links_->withdraw(server_.uuid());
  ASSERT_TRUE(wait_for_tile(
      model_, server_.uuid(),
      [](const auto& view) {
        return view->reach == Reach::unreachable &&
               view->reach_detail == "withdrawn from the network" && !view->state;
      },
      "withdrawn"));

  // Restarted with a free port and announced again.
  server_.restart(0);
  // Port 0 let the system choose, and the server's ready line told which port it got; discovered()
  // now carries that port with the same UUID.
  links_->add(discovered());
  ASSERT_TRUE(followed(server_.uuid()));
  EXPECT_EQ(model_.find(server_.uuid())->host, discovered().address());
  // The move must reuse the resting tile; a second one would make this 2.
  EXPECT_EQ(model_.snapshot().views.size(), 1U);
}

TEST_F(ServerLinksTest, a_given_server_already_discovered_stands_down) {
  links_->add(discovered());
  ASSERT_TRUE(followed(server_.uuid()));
  const Endpoint by_name{.host = "localhost", .port = server_.port()};
  links_->add(by_name);
  ASSERT_TRUE(wait_for_tile(
      model_, by_name.address(), [](const auto& view) { return !view.has_value(); }, "gave way"));
  const LabChanges all = model_.snapshot();
  ASSERT_EQ(all.views.size(), 1U);
  // The tile keeps the address of the discovered endpoint, not the one given later by name.
  EXPECT_EQ(all.views[0].host, discovered().address());
  links_->add(given());  // the same server once more changes nothing
  EXPECT_EQ(model_.snapshot().views.size(), 1U);
}

TEST_F(ServerLinksTest, a_discovered_server_that_says_another_uuid_is_untrusted) {
  Endpoint claimed = discovered();
  // A well-formed UUID, so it is the mismatch with the server's answer that counts, not the
  // format.
  claimed.uuid = "00000000-0000-4000-8000-000000000000";
  links_->add(claimed);
  const ::testing::AssertionResult untrusted = wait_for_tile(
      model_, *claimed.uuid,
      [](const auto& view) { return view && view->reach == Reach::untrusted; }, "untrusted");
  ASSERT_TRUE(untrusted);
  // The tile stays under the announced UUID and its detail names both, so a reader can see which
  // server answered.
  EXPECT_EQ(model_.find(*claimed.uuid)->reach_detail,
            "announced as " + *claimed.uuid + " but the server says " + server_.uuid());
  // The server's real UUID must not get a tile through a false announcement.
  EXPECT_FALSE(model_.find(server_.uuid()));
}

TEST_F(ServerLinksTest, ending_the_links_returns_while_a_server_answers_nothing) {
  links_->add(given());
  ASSERT_TRUE(followed(server_.uuid()));
  // SIGSTOP freezes the process but leaves its connections open: calls neither fail nor get an
  // answer, which is harder to end than a dead server.
  server_.signal(SIGSTOP);
  // Runs on another thread so that the test can limit how long it waits for the links to end.
  auto ended = std::async(std::launch::async, [this] { links_.reset(); });
  const bool returned = ended.wait_for(kPatience) == std::future_status::ready;
  // Must come before the function ends: the future of std::async blocks in its destructor until
  // the task is done. Waking the server lets a stuck reset finish, so the test fails instead of
  // hanging.
  server_.signal(SIGCONT);
  EXPECT_TRUE(returned);
}

// A SiLA server of another maker: SiLAService only.
class ForeignService final : public silaservice::SiLAService::Service {
 public:
  // The methods not overridden here answer UNIMPLEMENTED through the generated base class.
  grpc::Status Get_ServerUUID(grpc::ServerContext*, const silaservice::Get_ServerUUID_Parameters*,
                              silaservice::Get_ServerUUID_Responses* out) override {
    out->mutable_serveruuid()->set_value("7d3a0c9e-5b1f-4e1a-9c2d-3f4e5a6b7c8d");
    return grpc::Status::OK;
  }
  grpc::Status Get_ServerName(grpc::ServerContext*, const silaservice::Get_ServerName_Parameters*,
                              silaservice::Get_ServerName_Responses* out) override {
    // The markup is deliberate: the model must hand the name on unchanged.
    out->mutable_servername()->set_value("Reader <b>2</b>");
    return grpc::Status::OK;
  }
  grpc::Status Get_ServerType(grpc::ServerContext*, const silaservice::Get_ServerType_Parameters*,
                              silaservice::Get_ServerType_Responses* out) override {
    out->mutable_servertype()->set_value("PlateReader");
    return grpc::Status::OK;
  }
  grpc::Status Get_ImplementedFeatures(
      grpc::ServerContext*, const silaservice::Get_ImplementedFeatures_Parameters*,
      silaservice::Get_ImplementedFeatures_Responses* out) override {
    // No feature under com.zelvo is listed, and the test expects the tile to be marked as not
    // Zelvo's.
    out->add_implementedfeatures()->set_value("org.silastandard/core/SiLAService/v1");
    out->add_implementedfeatures()->set_value("com.example/reading/Absorbance/v1");
    return grpc::Status::OK;
  }
};

TEST(ServerLinks, a_server_of_another_maker_is_listed_with_its_name_and_features) {
  ForeignService service;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose; BuildAndStart writes the chosen port here and leaves 0 if it
  // could not bind.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  const auto server = builder.BuildAndStart();
  ASSERT_NE(port, 0);

  LabModel model;
  Trust trust({.insecure = true});
  ServerLinks links(model, trust);
  links.add({.host = "127.0.0.1", .port = port});
  const std::string uuid = "7d3a0c9e-5b1f-4e1a-9c2d-3f4e5a6b7c8d";
  // Waits for the connection alone, because a state will not come from this server.
  ASSERT_TRUE(wait_for_tile(
      model, uuid, [](const auto& view) { return view && view->reach == Reach::connected; },
      "listed"));
  const ShakerView view = *model.find(uuid);
  EXPECT_FALSE(view.zelvo);
  EXPECT_EQ(view.name, "Reader <b>2</b>");
  EXPECT_EQ(view.server_type, "PlateReader");
  EXPECT_EQ(view.features, (std::vector<std::string>{"org.silastandard/core/SiLAService/v1",
                                                     "com.example/reading/Absorbance/v1"}));
  EXPECT_FALSE(view.state);
  server->Shutdown();
}

TEST(ServerLinks, a_server_nothing_trusts_is_untrusted_with_the_reason) {
  LabModel model;
  Trust trust({});  // TLS, and neither a trust file nor announced certificates
  ServerLinks links(model, trust);
  // No server is started for this test. The tile must still read untrusted, not unreachable, so
  // the missing trust has to be found before a connection matters.
  links.add({.host = "127.0.0.1", .port = 1});
  EXPECT_TRUE(wait_for_tile(
      model, "127.0.0.1:1",
      [](const auto& view) {
        return view && view->reach == Reach::untrusted && !view->reach_detail.empty();
      },
      "untrusted"));
}

// The Base64 text of a serialized SiLAError, as a SiLA server sends it.
std::string sila_error_text(const framework::SiLAError& error) {
  // The bytes may include zeros and values above 127, so they are kept in a string with its length
  // and not as a C string.
  const std::string bytes = error.SerializeAsString();
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Takes three bytes at a time as one 24-bit group and writes it as four characters of 6 bits;
  // empty input gives empty text.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes at the end count as zero bits. The cast keeps a byte above 127 from being
      // sign-extended over the rest of the group.
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of count bytes fills count + 1 characters and the rest is padding: the single byte
      // "a" gives the group 0x610000 and the text "YQ==".
      text += k <= count ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

TEST(CallFailure, a_failed_call_reads_as_the_servers_message_or_grpcs_cause) {
  framework::SiLAError locked;
  // The lock case is known by this identifier, not by the message, which is free text.
  locked.mutable_definedexecutionerror()->set_erroridentifier(
      "org.silastandard/core/LockController/v1/DefinedExecutionError/InvalidLockIdentifier");
  locked.mutable_definedexecutionerror()->set_message("The server is locked.");
  framework::SiLAError invalid;
  // The parameter name is set to show that it is not added: the expected text is the message
  // alone.
  invalid.mutable_validationerror()->set_parameter("Speed");
  invalid.mutable_validationerror()->set_message("Speed 5 is below 200.");
  framework::SiLAError framework_error;
  framework_error.mutable_frameworkerror()->set_message("No metadata allowed.");
  // Lengths that need no, one and two padding characters.
  framework::SiLAError undefined_a, undefined_b, undefined_c;
  // The two nested messages add 4 bytes to the text, so "a" gives 5 bytes and one padding
  // character, "ab" 6 and none, "abc" 7 and two.
  undefined_a.mutable_undefinedexecutionerror()->set_message("a");
  undefined_b.mutable_undefinedexecutionerror()->set_message("ab");
  undefined_c.mutable_undefinedexecutionerror()->set_message("abc");

  struct Case {
    grpc::Status status;
    std::string text;
    bool by_lock;
  };
  // ABORTED carries a SiLA error in Base64; text that does not decode is passed on as it stands.
  // For the other codes, a refused connection is cut down to its cause, a deadline gets fixed
  // words, and the rest keeps gRPC's message.
  const std::vector<Case> cases{
      {{grpc::StatusCode::ABORTED, sila_error_text(locked)}, "The server is locked.", true},
      {{grpc::StatusCode::ABORTED, sila_error_text(invalid)}, "Speed 5 is below 200.", false},
      {{grpc::StatusCode::ABORTED, sila_error_text(framework_error)},
       "No metadata allowed.",
       false},
      {{grpc::StatusCode::ABORTED, sila_error_text(undefined_a)}, "a", false},
      {{grpc::StatusCode::ABORTED, sila_error_text(undefined_b)}, "ab", false},
      {{grpc::StatusCode::ABORTED, sila_error_text(undefined_c)}, "abc", false},
      {{grpc::StatusCode::ABORTED, "not Base64!"}, "not Base64!", false},
      {{grpc::StatusCode::UNAVAILABLE,
        "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Failed to "
        "connect to remote host: Connection refused"},
       "connection refused",
       false},
      {{grpc::StatusCode::UNAVAILABLE, "Socket closed"}, "Socket closed", false},
      {{grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"}, "deadline exceeded", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(c.status), c.text) << c.status.error_message();
    EXPECT_EQ(refused_by_lock(c.status), c.by_lock) << c.status.error_message();
  }
}

}  // namespace
}  // namespace zelvo::lab
