// What the server checks before the instrument is touched: a given certificate and its key, and
// the address and port it is to listen on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sila/listening.hpp"
#include "sila/tls.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

// Passes when `call` throws a std::runtime_error whose message contains `cause`, so the cases pin
// the reason for a refusal and not just the fact. A normal return is recorded as a failure. An
// exception of another type is not caught here and fails the calling test.
void expect_refused(const std::function<void()>& call, std::string_view cause) {
  try {
    call();
    ADD_FAILURE() << "accepted; expected: " << cause;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(cause), std::string::npos) << error.what();
  }
}

TEST(server_options_test, certificate_and_key_must_be_readable_pem_and_a_pair) {
  const test::TempDir dir;
  const auto first = make_self_signed_certificate("first", "");
  const auto second = make_self_signed_certificate("second", "");
  dir.write_file("cert.pem", first.certificate_pem);
  dir.write_file("key.pem", first.private_key_pem);
  dir.write_file("other_key.pem", second.private_key_pem);
  const auto at = [&](std::string_view name) { return dir.path() / name; };

  const auto read = read_certificate(at("cert.pem"), at("key.pem"));
  EXPECT_EQ(read.certificate_pem, first.certificate_pem);
  EXPECT_EQ(read.private_key_pem, first.private_key_pem);

  // The first two names are files in `dir`, the third is part of the expected message. Each row
  // has one thing wrong: a key made for the other certificate, a file that was never written, or a
  // readable PEM file of the wrong kind.
  const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> cases{
      {"cert.pem", "other_key.pem", "does not belong to the certificate"},
      {"cert.pem", "missing.pem", "cannot read the private key"},
      {"key.pem", "key.pem", "holds no PEM certificate"},
      {"cert.pem", "cert.pem", "holds no PEM private key"},
  };
  for (const auto& [certificate, key, cause] : cases) {
    expect_refused([&] { read_certificate(at(certificate), at(key)); }, cause);
  }
}

TEST(server_options_test, a_port_held_by_a_listening_socket_is_refused) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Port 0, left by the zero initialisation, lets the kernel pick a free port, so the test cannot
  // collide with another program. getsockname() then writes the chosen port back into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  expect_refused([&] { check_can_listen("127.0.0.1", port); }, "is in use");
  expect_refused([&] { check_can_listen("192.0.2.1", 0); }, "not one of this computer");
  ::close(fd);
  // The same port is accepted once the socket is closed, which ties the earlier refusal to that
  // socket.
  EXPECT_NO_THROW(check_can_listen("127.0.0.1", port));
  EXPECT_NO_THROW(check_can_listen("localhost", 0));
}

TEST(server_options_test, loopback_addresses) {
  for (const std::string address : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(is_loopback(address)) << address;
  }
  for (const std::string address : {"0.0.0.0", "::", "192.168.1.5", "[::]", "example.org", ""}) {
    EXPECT_FALSE(is_loopback(address)) << address;
  }
}

}  // namespace
}  // namespace zelvo::sila
