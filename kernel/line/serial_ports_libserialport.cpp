// Port enumeration through libserialport.
#include <libserialport.h>

#include "kernel/line/serial_ports.hpp"

namespace zelvo::kernel {

// Copies libserialport's null-terminated port list into SerialPortInfo values, or returns an empty
// vector when listing fails.
std::vector<SerialPortInfo> enumerate_serial_ports() {
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) return {};
  std::vector<SerialPortInfo> ports;
  for (sp_port** port = list; *port != nullptr; ++port) {
    SerialPortInfo info{.device = sp_get_port_name(*port)};
    if (const char* manufacturer = sp_get_port_usb_manufacturer(*port)) {
      info.usb_manufacturer = manufacturer;
    }
    ports.push_back(std::move(info));
  }
  // The names belong to the listed ports, so the list is freed only after they were copied into
  // strings.
  sp_free_port_list(list);
  return ports;
}

}  // namespace zelvo::kernel
