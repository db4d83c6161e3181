// Certificates, a TLS server and handshakes for the lab's trust tests.
#include "tls_fixtures.hpp"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <stdexcept>

#include "child_process.hpp"
#include "temp_dir.hpp"
#include "time_scale.hpp"

namespace zelvo::test {
namespace {

// Runs the openssl program to make short-lived keys and certificates, starts a gRPC server whose
// TLS handshake is what the tests look at, and drives a client channel until that handshake is
// decided. Both certificate makers share the arguments for a new key and part ways after it: one
// has req write a self-signed certificate at once, the other has it write a request that a second
// openssl run signs with the CA's files. A KeyPair holds only paths and reads its files anew at
// each call, so the folder must outlive it.
void openssl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "openssl");
  // The program's name now stands at index 0, so index 1 is the subcommand, as in "openssl req
  // failed". The caller must pass at least that.
  if (run(arguments) != 0) throw std::runtime_error("openssl " + arguments[1] + " failed");
}

std::vector<std::string> new_key_request(const KeyPair& made, const Subject& subject) {
  std::vector<std::string> arguments{"req",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-keyout",
                                     made.key.string(),
                                     "-subj",
                                     "/CN=" + subject.common_name};
  if (!subject.alternative_names.empty()) {
    arguments.insert(arguments.end(), {"-addext", "subjectAltName=" + subject.alternative_names});
  }
  return arguments;
}

}  // namespace

std::string KeyPair::certificate_pem() const { return read_file(certificate); }
std::string KeyPair::key_pem() const { return read_file(key); }

KeyPair make_self_signed(const std::filesystem::path& folder, const std::string& stem,
                         const Subject& subject) {
  const KeyPair made{.certificate = folder / (stem + ".pem"), .key = folder / (stem + ".key")};
  auto arguments = new_key_request(made, subject);
  arguments.insert(arguments.end(),
                   {"-x509", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-out",
                    made.certificate.string()});
  openssl(arguments);
  return made;
}

KeyPair make_signed(const std::filesystem::path& folder, const std::string& stem,
                    const Subject& subject, const KeyPair& ca) {
  const KeyPair made{.certificate = folder / (stem + ".pem"), .key = folder / (stem + ".key")};
  const auto request = folder / (stem + ".csr");
  auto arguments = new_key_request(made, subject);
  arguments.insert(arguments.end(), {"-out", request.string()});
  openssl(arguments);
  // When x509 signs a request it drops the request's extensions unless told to copy them; without
  // copyall the subjectAltName would be lost and no client could match the address. The CA's
  // serial file is made at the first signing.
  openssl({"x509", "-req", "-in", request.string(), "-CA", ca.certificate.string(), "-CAkey",
           ca.key.string(), "-CAcreateserial", "-copy_extensions", "copyall", "-days", "2", "-out",
           made.certificate.string()});
  return made;
}

TlsServer::TlsServer(const KeyPair& identity,
                     const std::optional<std::filesystem::path>& client_ca) {
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back(
      {.private_key = identity.key_pem(), .cert_chain = identity.certificate_pem()});
  if (client_ca) {
    ssl.pem_root_certs = read_file(*client_ca);
    ssl.client_certificate_request = GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY;
  }
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose. The number is written to port_ by BuildAndStart, not by this
  // call, so it is checked only after that.
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(ssl), &port_);
  builder.RegisterService(&unimplemented_);
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port_ == 0) throw std::runtime_error("the TLS server did not start");
}

TlsServer::~TlsServer() { server_->Shutdown(); }

bool handshake_passes(grpc::Channel& channel) {
  // A smaller time scale gives a longer wait: a scale of 0.5 would make it 60 s.
  const auto deadline = std::chrono::system_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(30'000 / time_scale(1.0)));
  for (;;) {
    // Passing true asks an idle channel to connect; otherwise it would stay idle until the
    // deadline.
    const auto state = channel.GetState(true);
    if (state == GRPC_CHANNEL_READY) return true;
    // gRPC would retry after a transient failure. Here the first failed attempt is the answer.
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
    // Waiting from the state just read misses no change made in between; false means the deadline
    // has passed.
    if (!channel.WaitForStateChange(state, deadline)) return false;
  }
}

}  // namespace zelvo::test
