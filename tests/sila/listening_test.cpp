// The network interfaces a listening address reaches, which the announcement goes on: checked
// against this machine's own interfaces, whatever their names.
#include "sila/listening.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <optional>
#include <ostream>

namespace zelvo::sila {

void PrintTo(const ListeningInterface& where, std::ostream* out) {
  char name[IF_NAMESIZE] = {};
  *out << (where.index == 0 ? "every interface"
                            : (::if_indextoname(where.index, name) ? name : "?"))
       << (where.families == Families::ipv4   ? " IPv4"
           : where.families == Families::ipv6 ? " IPv6"
                                              : " IPv4+IPv6");
}

namespace {

// What the machine's interfaces hold, found as a test would look them up.
struct Machine {
  unsigned loopback = 0;
  std::optional<std::pair<std::string, unsigned>> other_ipv4;  // an address and its interface
  std::optional<std::pair<std::string, unsigned>> other_ipv6;  // a global one
};

Machine this_machine() {
  Machine machine;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return machine;
  for (const ifaddrs* each = interfaces; each != nullptr; each = each->ifa_next) {
    const unsigned index = ::if_nametoindex(each->ifa_name);
    if ((each->ifa_flags & IFF_LOOPBACK) != 0) {
      machine.loopback = index;
      continue;
    }
    if (each->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (each->ifa_addr->sa_family == AF_INET && !machine.other_ipv4) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr, text,
                  sizeof text);
      machine.other_ipv4.emplace(text, index);
    }
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6*>(each->ifa_addr)->sin6_addr;
    if (each->ifa_addr->sa_family == AF_INET6 && !IN6_IS_ADDR_LINKLOCAL(&ipv6) &&
        !machine.other_ipv6) {
      ::inet_ntop(AF_INET6, &ipv6, text, sizeof text);
      machine.other_ipv6.emplace(text, index);
    }
  }
  ::freeifaddrs(interfaces);
  return machine;
}

TEST(listening_test, each_address_reaches_the_interfaces_that_hold_it) {
  const Machine machine = this_machine();
  ASSERT_NE(machine.loopback, 0u) << "no loopback interface";
  const std::vector<ListeningInterface> everywhere{{.index = 0, .families = Families::both}};
  struct Case {
    std::string address;
    std::vector<ListeningInterface> expected;
  };
  std::vector<Case> cases{
      {"127.0.0.1", {{.index = machine.loopback, .families = Families::ipv4}}},
      // In 127.0.0.0/8, which the loopback interface serves without holding each address.
      {"127.3.2.1", {{.index = machine.loopback, .families = Families::ipv4}}},
      {"0.0.0.0", everywhere},
      {"::", everywhere},
      {"[::]", everywhere},
      // TEST-NET-2: no interface holds it.
      {"198.51.100.77", {}},
      {"no-such-host.invalid", {}},
  };
  if (machine.other_ipv4) {
    cases.push_back({machine.other_ipv4->first,
                     {{.index = machine.other_ipv4->second, .families = Families::ipv4}}});
  }
  // The resolver gives IPv6 addresses only where a global one is configured.
  if (machine.other_ipv6) {
    cases.push_back({"::1", {{.index = machine.loopback, .families = Families::ipv6}}});
    cases.push_back({"[" + machine.other_ipv6->first + "]",
                     {{.index = machine.other_ipv6->second, .families = Families::ipv6}}});
  }
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(listening_interfaces(address), expected) << address;
  }
}

TEST(listening_test, a_name_reaches_the_interfaces_of_all_its_addresses_once) {
  // localhost is 127.0.0.1 and, where the hosts file says so, ::1: the loopback interface once.
  const auto found = listening_interfaces("localhost");
  ASSERT_EQ(found.size(), 1u) << testing::PrintToString(found);
  EXPECT_EQ(found[0].index, this_machine().loopback);
  EXPECT_NE(found[0].families, Families::ipv6);
}

}  // namespace
}  // namespace zelvo::sila
