// The channels to the SiLA servers and the certificates they are trusted by.
#include "lab/trust.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <fstream>
#include <sstream>

namespace zelvo::lab {
namespace {

std::string read_pem(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::invalid_argument("cannot read " + path.string());
  if (text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw std::invalid_argument(path.string() + " holds no certificate");
  }
  return text.str();
}

}  // namespace

Trust::Trust(TrustOptions options) : options_(std::move(options)) {
  if (options_.trust_file) trusted_pem_ = read_pem(*options_.trust_file);
}

std::shared_ptr<grpc::Channel> Trust::channel_for(const Endpoint& endpoint) {
  if (options_.insecure) {
    return grpc::CreateChannel(endpoint.address(), grpc::InsecureChannelCredentials());
  }
  if (trusted_pem_.empty()) {
    throw UntrustedServer("no certificate trusts " + endpoint.address());
  }
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = trusted_pem_;
  return grpc::CreateChannel(endpoint.address(), grpc::SslCredentials(ssl));
}

void Trust::confirm(const Endpoint&) {}

}  // namespace zelvo::lab
