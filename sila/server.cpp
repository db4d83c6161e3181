// The gRPC server and its features.
#include "sila/server.hpp"

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "SiLAService.grpc.pb.h"
#include "sila/announcement.hpp"
#include "sila/call_gate.hpp"
#include "sila/calls_in_flight.hpp"
#include "sila/execution_table.hpp"
#include "sila/features.hpp"
#include "sila/listening.hpp"
#include "sila/overview_feed.hpp"
#include "sila/run_control.hpp"
#include "sila/self_signed.hpp"
#include "sila/server_lock.hpp"
#include "sila/server_state.hpp"
#include "sila/services.hpp"
#include "sila/status_feed.hpp"
#include "sila/temperature_control.hpp"
#include "sila/tls.hpp"

namespace zelvo::sila {
namespace {

constexpr std::string_view server_type = "ZelvoShaker";
constexpr std::string_view vendor_url = "https://www.zelvo.com";

// Feeds both SiLAService and the network announcement, so the two agree. For a description "X" and
// serial number "12" the text begins "SiLA 2 server of the Zelvo X with serial number 12".
ServerFacts facts_of(const Identity& identity) {
  return {.type = std::string(server_type),
          .description = "SiLA 2 server of the Zelvo " + identity.description +
                         " with serial number " + identity.serial_number +
                         ": runs of the shaker with their live values.",
          .version = ZELVO_VERSION,
          .vendor_url = std::string(vendor_url)};
}

// Refused because credentials() returns for plain text before it looks at `client_ca`: the option
// would be ignored and every client let in.
void check_transport(const ServerOptions& options) {
  if (options.insecure && options.client_ca) {
    throw std::runtime_error("client certificates need TLS, not plain text");
  }
}

}  // namespace

struct Server::Impl {
  Impl(Shaker& shaker_in, const ServerOptions& options, const ServerFiles& files)
      : shaker(shaker_in),
        state(options.state.state_file, "Zelvo " + shaker_in.identity().description + " " +
                                            shaker_in.identity().serial_number),
        executions(options.execution_lifetime),
        streams(options.max_streams),
        status(shaker_in),
        overview(shaker_in, server_lock, options.name.value_or(state.name())) {
    if (options.name && *options.name != state.name()) state.set_name(*options.name);
    const auto served = served_features(shaker.features());
    services.push_back(make_sila_service(service_calls, state, facts_of(shaker.identity()), served,
                                         [this](const std::string& name) { rename(name); }));
    if (find_definition(served, shaking_control_feature)) {
      runs = std::make_unique<RunControl>(
          shaker, std::string(shaking_control_feature), executions,
          [this](const std::optional<ShakeInProgress>& now) { overview.set_shake(now); });
      services.push_back(
          make_shaking_service(instrument_calls, shaker, *runs, executions, ending, streams));
      services.push_back(make_cancel_service(instrument_calls, *runs, executions));
    }
    if (find_definition(served, clamp_control_feature)) {
      services.push_back(make_clamp_service(instrument_calls, shaker, status, ending, streams));
    }
    if (find_definition(served, temperature_control_feature)) {
      temperatures =
          std::make_unique<TemperatureControl>(shaker, std::string(temperature_control_feature),
                                               executions, [this] { overview.refresh(); });
      services.push_back(make_temperature_service(instrument_calls, shaker, *temperatures,
                                                  executions, ending, streams));
    }
    services.push_back(
        make_device_service(instrument_calls, shaker, status, overview, ending, streams));
    services.push_back(make_simulation_service(instrument_calls, shaker));
    services.push_back(make_lock_service(lock_calls, server_lock, lock_protected_commands(served)));

    grpc::ServerBuilder builder;
    // No port sharing: with SO_REUSEPORT a second server on a busy port would start and take
    // some of the first one's connections.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort(listening_address(options.address, options.port),
                             credentials(options, files), &port);
    for (const auto& service : services) builder.RegisterService(service.get());
    builder.experimental().SetInterceptorCreators(calls.interceptors());
    server = builder.BuildAndStart();
    if (!server || port == 0) {
      // gRPC says why only in its own log; a trial bind tells the usual causes.
      check_can_listen(options.address, options.port);
      throw std::runtime_error("cannot listen on " +
                               listening_address(options.address, options.port));
    }
    if (options.insecure && !is_loopback(options.address)) {
      spdlog::warn(
          "[SILA] Plain text on {}, which is not loopback: anyone on the network can "
          "read the calls and control the instrument; use TLS there",
          options.address);
    }
    spdlog::info("[SILA] Serving {} features on {} ({}), server UUID {}", served.size(),
                 listening_address(options.address, port), options.insecure ? "plain text" : "TLS",
                 state.uuid());
    const auto facts = facts_of(shaker.identity());
    // Under the lock, so that a SetServerName that came meanwhile is announced all the same.
    std::lock_guard lock(announcement_mutex);
    announcement =
        std::make_unique<Announcement>(AnnouncedServer{.uuid = state.uuid(),
                                                       .address = options.address,
                                                       .port = port,
                                                       .version = facts.version,
                                                       .name = state.name(),
                                                       .description = facts.description,
                                                       .certificate_pem = self_signed_pem});
    if (self_signed && !files.client_ca_pem) {
      renewal = std::make_unique<RenewalWatch>(options.state, state.uuid(), options.address,
                                               options.renewal,
                                               [this](const std::string& pem) { renewed(pem); });
    }
  }

  // After a renewal of the self-signed certificate, on the watch's thread.
  void renewed(const std::string& certificate_pem) {
    std::lock_guard lock(announcement_mutex);
    if (announcement) announcement->set_certificate(certificate_pem);
  }

  // After a SetServerName, on its handler's thread.
  void rename(const std::string& name) {
    overview.set_server_name(name);
    std::lock_guard lock(announcement_mutex);
    if (announcement) announcement->rename(name);
  }

  // The server's own call of SiLAService, over an in-process channel made at the first check.
  std::optional<std::string> grpc_check(std::chrono::milliseconds deadline) {
    namespace silaservice = sila2::org::silastandard::core::silaservice::v1;
    if (!own_channel) own_channel = server->InProcessChannel(grpc::ChannelArguments());
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    silaservice::Get_ServerUUID_Responses response;
    const auto answer =
        silaservice::SiLAService::NewStub(own_channel)
            ->Get_ServerUUID(&context, silaservice::Get_ServerUUID_Parameters(), &response);
    if (!answer.ok()) {
      return fmt::format("the server's own call of its UUID failed ({}: {})",
                         static_cast<int>(answer.error_code()), answer.error_message());
    }
    return std::nullopt;
  }

  // A status request to the kernel on a thread of its own; one that has not answered yet is
  // waited for again.
  std::optional<std::string> kernel_check(std::chrono::milliseconds deadline) {
    if (!kernel_reply.valid()) {
      kernel_reply = std::async(std::launch::async, [this] { (void)shaker.status(); });
    }
    if (kernel_reply.wait_for(deadline) != std::future_status::ready) {
      return fmt::format("the kernel has not answered a status request for {} ms or more",
                         deadline.count());
    }
    try {
      kernel_reply.get();
    } catch (const std::exception& error) {
      return std::string("the kernel's status request failed: ") + error.what();
    }
    return std::nullopt;
  }

  std::shared_ptr<grpc::ServerCredentials> credentials(const ServerOptions& options,
                                                       const ServerFiles& files) {
    check_transport(options);
    if (options.insecure) return grpc::InsecureServerCredentials();
    grpc::SslServerCredentialsOptions ssl;
    if (files.certificate) {
      ssl.pem_key_cert_pairs.push_back(
          {files.certificate->private_key_pem, files.certificate->certificate_pem});
    } else {
      const auto kept =
          keep_self_signed(options.state, state.uuid(), options.address, options.renewal);
      self_signed = options.state.certificate;
      self_signed_pem = kept.certificate.certificate_pem;
      if (!files.client_ca_pem) return watched_credentials(options);
      // gRPC's providers (1.51) give root certificates from a file read again and again, and a
      // client CA is read once (it may be a pipe): with one, a renewal is served from the next
      // start.
      ssl.pem_key_cert_pairs.push_back(
          {kept.certificate.private_key_pem, kept.certificate.certificate_pem});
    }
    if (files.client_ca_pem) {
      ssl.pem_root_certs = *files.client_ca_pem;
      ssl.client_certificate_request = GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY;
      spdlog::info("[SILA] Only clients with a certificate signed by a CA of {}",
                   options.client_ca->string());
    }
    return grpc::SslServerCredentials(ssl);
  }

  // The self-signed certificate and key as their files hold them, read again for new connections.
  static std::shared_ptr<grpc::ServerCredentials> watched_credentials(
      const ServerOptions& options) {
    auto files = std::make_shared<grpc::experimental::FileWatcherCertificateProvider>(
        options.state.private_key.string(), options.state.certificate.string(),
        static_cast<unsigned>(options.renewal.reload_every.count()));
    grpc::experimental::TlsServerCredentialsOptions tls(files);
    tls.watch_identity_key_cert_pairs();
    return grpc::experimental::TlsServerCredentials(tls);
  }

  Shaker& shaker;
  ServerState state;
  CallsInFlight calls;  // before `server`, which counts on it until it has ended
  std::atomic<bool> shut_down{false};
  std::atomic<bool> ending{false};  // set once running commands have been ended
  std::optional<std::filesystem::path> self_signed;
  std::optional<std::string> self_signed_pem;
  ExecutionTable executions;  // of every observable command
  StreamSlots streams;        // before `server`, whose streams hold its slots
  ServerLock server_lock;
  // The gates of the features' calls (see call_gate.hpp), each by its rule.
  const CallGate service_calls{CallGate::Rule::no_metadata, server_lock};
  const CallGate lock_calls{CallGate::Rule::open, server_lock};
  const CallGate instrument_calls{CallGate::Rule::lock_protected, server_lock};
  StatusFeed status;
  OverviewFeed overview;                             // told by the runs and temperatures below
  std::unique_ptr<RunControl> runs;                  // present where the instrument shakes
  std::unique_ptr<TemperatureControl> temperatures;  // present where it controls temperature
  std::vector<std::unique_ptr<grpc::Service>> services;
  int port = 0;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> own_channel;  // self_check()'s thread only
  std::future<void> kernel_reply;              // self_check()'s thread only; waits for its request
  std::mutex announcement_mutex;               // guards announcement (a leaf)
  std::unique_ptr<Announcement> announcement;  // withdrawn after the watch has ended
  std::unique_ptr<RenewalWatch> renewal;       // of a self-signed certificate; ends first
};

ServerFiles read_server_files(const ServerOptions& options) {
  if (options.certificate.has_value() != options.private_key.has_value()) {
    throw std::runtime_error("a certificate needs its key and a key its certificate");
  }
  ServerFiles files;
  if (options.certificate) {
    files.certificate = read_certificate(*options.certificate, *options.private_key);
    check_valid_now(*options.certificate, *files.certificate, options.renewal.now());
  }
  if (options.client_ca) files.client_ca_pem = read_client_ca(*options.client_ca);
  return files;
}

ServerFiles check_options(const ServerOptions& options) {
  check_transport(options);
  if (!options.state.state_file.empty()) check_state_file(options.state.state_file);
  auto files = read_server_files(options);
  check_can_listen(options.address, options.port);
  return files;
}

Server::Server(Shaker& shaker, const ServerOptions& options)
    : Server(shaker, options, read_server_files(options)) {}

Server::Server(Shaker& shaker, const ServerOptions& options, const ServerFiles& files)
    : impl_(std::make_unique<Impl>(shaker, options, files)) {}

Server::~Server() { shutdown(); }

int Server::port() const { return impl_->port; }

const std::string& Server::uuid() const { return impl_->state.uuid(); }

const std::optional<std::filesystem::path>& Server::self_signed_certificate() const {
  return impl_->self_signed;
}

bool Server::announcement_settled(std::chrono::milliseconds timeout) const {
  const Announcement* announcement = nullptr;
  {
    std::lock_guard lock(impl_->announcement_mutex);
    announcement = impl_->announcement.get();
  }
  // Waited for without the lock, which a SetServerName meanwhile takes; only shutdown() ends
  // the announcement, and it does not run meanwhile.
  return announcement != nullptr && announcement->settled(timeout);
}

std::optional<std::string> Server::self_check(std::chrono::milliseconds deadline) {
  if (auto failure = impl_->grpc_check(deadline)) return failure;
  return impl_->kernel_check(deadline);
}

void Server::shutdown() {
  if (impl_->shut_down.exchange(true)) return;
  impl_->renewal.reset();
  {
    std::lock_guard lock(impl_->announcement_mutex);
    impl_->announcement.reset();
  }
  // The run's execution ends before the streams are told to, so its watchers get its end.
  if (impl_->runs) impl_->runs->end();
  if (impl_->temperatures) impl_->temperatures->end();
  impl_->ending = true;
  // Streams see `ending` within a poll; the limit only cuts calls stuck in the instrument. Then
  // gRPC need not wait for the clients' idle connections to close.
  impl_->calls.wait_until_none(std::chrono::seconds{1});
  impl_->server->Shutdown(std::chrono::system_clock::now());
  impl_->server->Wait();
  spdlog::info("[SILA] Server stopped");
}

}  // namespace zelvo::sila
