// What the SiLA 2 server adds to the instrument's own times, on loopback with a C++ gRPC client
// (plain text and TLS), the server and a simulated instrument in this process:
//   - an unobservable property call (no instrument exchange: the whole cost is the server's);
//   - a run start, from the Shake call to the Info stream's `running`, next to the same start
//     through the facade alone;
//   - the delay from the kernel's live value (the facade's callback) to the client's
//     intermediate response.
// Medians are reported as counters (ms); the goal is at most 2 ms added by the server.
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "ShakingControl.grpc.pb.h"
#include "SiLAService.grpc.pb.h"
#include "sila/server.hpp"
#include "simulated_instrument.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace framework = sila2::org::silastandard;
namespace silaservice = sila2::org::silastandard::core::silaservice::v1;
namespace shaking = sila2::com::zelvo::instruments::shakingcontrol::v1;

// Fast enough to run many starts, slow enough for a loaded machine to meet the reply times.
constexpr double scale = 2.5;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A simulated instrument, a connected Shaker and a server on a free port, with a client channel.
struct Bench {
  explicit Bench(bool tls)
      : instrument(
            {.time_scale = scale,
             .late_reply_delay = std::chrono::milliseconds{static_cast<long>(500 / scale)}}) {
    shaker.connect({.port = instrument.path(), .time_scale = scale});
    server.emplace(shaker, zelvo::sila::ServerOptions{
                               .port = 0,
                               .insecure = !tls,
                               .state = zelvo::sila::place_beside(dir.path() / "state.json")});
    const std::string target = "localhost:" + std::to_string(server->port());
    std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
    if (tls) {
      grpc::SslCredentialsOptions ssl;
      ssl.pem_root_certs = read_file(*server->self_signed_certificate());
      credentials = grpc::SslCredentials(ssl);
    }
    channel = grpc::CreateChannel(target, credentials);
    service = silaservice::SiLAService::NewStub(channel);
    runs = shaking::ShakingControl::NewStub(channel);
  }

  // Starts an untimed run and returns its execution UUID once Info says running.
  framework::CommandExecutionUUID start_and_wait_running(int speed) {
    grpc::ClientContext context;
    shaking::Shake_Parameters parameters;
    parameters.mutable_speed()->set_value(speed);
    parameters.mutable_acceleration()->set_value(1);
    parameters.mutable_duration()->set_value(0);
    framework::CommandConfirmation confirmation;
    if (!runs->Shake(&context, parameters, &confirmation).ok()) throw std::runtime_error("Shake");
    grpc::ClientContext info_context;
    auto reader = runs->Shake_Info(&info_context, confirmation.commandexecutionuuid());
    framework::ExecutionInfo info;
    while (reader->Read(&info) && info.commandstatus() != framework::ExecutionInfo::running) {
    }
    info_context.TryCancel();
    reader->Finish();
    return confirmation.commandexecutionuuid();
  }

  void stop() {
    grpc::ClientContext context;
    shaking::StopShaking_Responses out;
    runs->StopShaking(&context, {}, &out);
  }

  zelvo::test::TempDir dir;
  zelvo::test::SimulatedInstrument instrument;
  zelvo::Shaker shaker;
  std::optional<zelvo::sila::Server> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<silaservice::SiLAService::Stub> service;
  std::unique_ptr<shaking::ShakingControl::Stub> runs;
};

void BM_UnobservablePropertyRoundTrip(benchmark::State& state) {
  Bench bench(state.range(0) != 0);
  std::vector<double> times;
  for (auto _ : state) {
    grpc::ClientContext context;
    silaservice::Get_ServerUUID_Responses out;
    const auto begin = Clock::now();
    const auto status = bench.service->Get_ServerUUID(&context, {}, &out);
    times.push_back(milliseconds(Clock::now() - begin));
    if (!status.ok()) state.SkipWithError("call failed");
  }
  state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_UnobservablePropertyRoundTrip)->ArgName("tls")->Arg(0)->Arg(1);

// Start to running through the server, and through the facade alone for comparison.
void BM_RunStartToRunning(benchmark::State& state) {
  const bool through_server = state.range(0) != 0;
  Bench bench(false);
  std::vector<double> times;
  for (auto _ : state) {
    const auto begin = Clock::now();
    if (through_server) {
      bench.start_and_wait_running(600);
    } else {
      bench.shaker.start({.speed = 600, .acceleration = 1});
    }
    const double time = milliseconds(Clock::now() - begin);
    times.push_back(time);
    state.SetIterationTime(time / 1000);
    if (through_server) {
      bench.stop();
    } else {
      bench.shaker.stop();
    }
  }
  state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_RunStartToRunning)->ArgName("server")->Arg(0)->Arg(1)->UseManualTime()->Iterations(8);

// Live value (the facade's callback) to the client's intermediate response of the same value.
void BM_LiveValueToIntermediate(benchmark::State& state) {
  Bench bench(false);
  std::mutex mutex;
  std::map<long, Clock::time_point> published;  // elapsed seconds -> when the kernel told
  auto live = bench.shaker.on_live_values([&](const zelvo::LiveValues& values) {
    std::lock_guard lock(mutex);
    published.emplace(values.elapsed.count(), Clock::now());
  });
  std::vector<double> delays;
  for (auto _ : state) {
    const auto uuid = bench.start_and_wait_running(600);
    grpc::ClientContext context;
    auto reader = bench.runs->Shake_Intermediate(&context, uuid);
    shaking::Shake_IntermediateResponses response;
    for (int received = 0; received < 10 && reader->Read(&response); ++received) {
      const auto arrived = Clock::now();
      std::lock_guard lock(mutex);
      const auto found = published.find(response.elapsedtime().value());
      // The stream's first response may be a value published before it was opened.
      if (found != published.end() && received > 0) {
        delays.push_back(milliseconds(arrived - found->second));
      }
    }
    context.TryCancel();
    reader->Finish();
    bench.stop();
    std::lock_guard lock(mutex);
    published.clear();
  }
  state.counters["median_ms"] = median(delays);
  state.counters["values"] = static_cast<double>(delays.size());
}
BENCHMARK(BM_LiveValueToIntermediate)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
