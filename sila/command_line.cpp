// Command line of zelvo_sila_server.
#include "sila/command_line.hpp"

#include <charconv>
#include <stdexcept>

namespace zelvo::sila {
namespace {

template <class Number>
Number number_of(const std::string& option, const std::string& text, Number min, Number max) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::invalid_argument(option + " needs a number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

}  // namespace

std::string usage() {
  const LogOptions log_defaults;
  return "Usage: zelvo_sila_server [options]\n"
         "Serves one Zelvo shaker to SiLA 2 clients.\n"
         "\n"
         "  -p PORT            serial port of the instrument (default: search every port)\n"
         "  -sn SERIAL         serial number the instrument must have\n"
         "  --address ADDRESS  address to listen on (default 127.0.0.1)\n"
         "  --grpc-port PORT   TCP port (default 50052; 0 picks a free one)\n"
         "  --cert FILE        PEM certificate (chain) for TLS; needs --key\n"
         "  --key FILE         PEM private key of --cert\n"
         "  --client-ca FILE   PEM CA certificate(s): only clients with a certificate signed\n"
         "                     by one of them may connect (mutual TLS)\n"
         "  --insecure         plain text instead of TLS\n"
         "  --state-file FILE  where the server keeps its UUID and name\n"
         "                     (default $XDG_STATE_HOME/zelvo/sila_server.json)\n"
         "  --execution-lifetime SECONDS\n"
         "                     how long a command's execution stays known after its end\n"
         "                     (default 600)\n"
         "  --max-streams N    most streams (subscriptions, command streams) served at once\n"
         "                     (default 256)\n"
         "  --log              also write the log into the folder log: a new file every\n"
         "                     " +
         std::to_string(log_defaults.file_size / 1024 / 1024) + " MiB, the " +
         std::to_string(log_defaults.rotated_files) +
         " before it kept (NAME.1.log the newest)\n"
         "  --log-level LEVEL  lowest level logged: debug (adds every exchange with the\n"
         "                     instrument), info, warning or error (default info)\n"
         "  --time-scale X     kernel seconds per real second (for a simulator at that scale)\n"
         "  -h, --help         show this text\n";
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
      return arguments[++i];
    };
    if (option == "-h" || option == "--help") {
      line.help = true;
    } else if (option == "-p") {
      line.connect.port = value();
    } else if (option == "-sn") {
      line.connect.serial_number = value();
    } else if (option == "--address") {
      line.server.address = value();
    } else if (option == "--grpc-port") {
      line.server.port = number_of<int>(option, value(), 0, 65535);
    } else if (option == "--cert") {
      line.server.certificate = value();
    } else if (option == "--key") {
      line.server.private_key = value();
    } else if (option == "--client-ca") {
      line.server.client_ca = value();
    } else if (option == "--insecure") {
      line.server.insecure = true;
    } else if (option == "--state-file") {
      line.server.state_file = value();
    } else if (option == "--execution-lifetime") {
      line.server.execution_lifetime =
          std::chrono::seconds{number_of<int>(option, value(), 1, 7 * 24 * 3600)};
    } else if (option == "--max-streams") {
      line.server.max_streams = number_of<int>(option, value(), 1, 100'000);
    } else if (option == "--log") {
      line.log.file = true;
    } else if (option == "--log-level") {
      const std::string& name = value();
      const auto level = log_level_named(name);
      if (!level) {
        throw std::invalid_argument("--log-level needs debug, info, warning or error, not '" +
                                    name + "'");
      }
      line.log.level = *level;
    } else if (option == "--time-scale") {
      const std::string& text = value();
      std::size_t used = 0;
      double scale = 0;
      try {
        scale = std::stod(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != text.size() || !(scale > 0)) {
        throw std::invalid_argument("--time-scale needs a positive number, not '" + text + "'");
      }
      line.connect.time_scale = scale;
    } else {
      throw std::invalid_argument("unknown option '" + option + "'");
    }
  }
  if (line.server.certificate.has_value() != line.server.private_key.has_value()) {
    throw std::invalid_argument("--cert and --key go together");
  }
  if (line.server.insecure && line.server.certificate) {
    throw std::invalid_argument("--insecure and --cert exclude each other");
  }
  if (line.server.insecure && line.server.client_ca) {
    throw std::invalid_argument("--insecure and --client-ca exclude each other");
  }
  return line;
}

}  // namespace zelvo::sila
