// What the lab view knows of one SiLA server and the shaker it serves: the values of one tile.
// Text that comes from a server (its name, an error) is kept as the server sent it; the page
// shows it as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::lab {

/// How the lab view reaches a server.
enum class Reach {
  connecting,   ///< not reached yet, or being reached again
  connected,    ///< reached; its values are followed
  unreachable,  ///< the last attempt or stream failed; it is tried again
  untrusted,    ///< its certificate is refused (see ShakerView::reach_detail); tried again
};

/// A warning as the server lists it.
struct ShakerWarning {
  std::string code{};  ///< "501" to "510"
  std::string text{};
  bool operator==(const ShakerWarning&) const = default;
};

struct ShakerView {
  /// The tile's key: the server UUID once known, else "host:port" as given or found.
  std::string id{};
  std::string server_uuid{};      ///< empty until known
  std::string name{};             ///< ServerName
  std::string server_type{};      ///< ServerType, "ZelvoShaker" for a Zelvo server
  std::string instrument_type{};  ///< e.g. "Orbital Shaker TC ELM"; empty for other makers
  std::string serial_number{};    ///< the instrument's, without leading zeros
  std::string host{};             ///< "host:port" the server is reached at
  /// False for a server of another maker: it is listed with its name and features only.
  bool zelvo = true;
  std::vector<std::string> features{};  ///< fully qualified identifiers (ImplementedFeatures)

  Reach reach = Reach::connecting;
  /// Why it is unreachable or untrusted, plain text for the tile; empty otherwise.
  std::string reach_detail{};

  std::optional<std::string> state{};  ///< Status.State: Idle, Run, Eco, Error or Busy
  bool clamp_open = false;
  bool temperature_control = false;
  bool line_open = true;  ///< false while the server has lost the line to the instrument
  bool locked = false;    ///< the server is locked by a client (LockController)

  std::optional<std::int64_t> actual_speed{};  ///< rpm
  std::optional<std::int64_t> target_speed{};  ///< rpm, while a shaking run is in progress
  std::optional<double> actual_temperature{};  ///< degrees Celsius
  std::optional<double> target_temperature{};  ///< degrees Celsius, while control is on
  std::optional<std::int64_t> elapsed_s{};     ///< of the Shake in progress
  std::optional<std::int64_t> remaining_s{};   ///< of the timed Shake in progress
  std::optional<std::int64_t> duration_s{};    ///< of the timed run in progress

  std::string error{};  ///< the error that put the instrument in ERROR, "CODE text"; empty: none
  std::vector<ShakerWarning> warnings{};
  std::string run_record_id{};  ///< the record of the run in progress; empty when none

  /// The LabModel's version when this view last changed (LabModel sets it).
  std::uint64_t version = 0;

  bool operator==(const ShakerView&) const = default;
};

/// "connecting", "connected", "unreachable" or "untrusted".
const char* reach_word(Reach reach);

}  // namespace zelvo::lab
