// SiLA errors: the four kinds a call can fail with, how each travels (a gRPC status ABORTED whose
// message is the Base64 text of the serialized SiLAError message), and how the kernel's failures
// become defined execution errors of a feature.
//
// Thread safety: pure functions and value types; any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelvo/shaker.hpp"

namespace grpc {
class Status;
}

namespace zelvo::sila {

/// A parameter the server refuses; `parameter` is its fully qualified identifier.
struct ValidationError {
  std::string parameter{};
  std::string message{};
  bool operator==(const ValidationError&) const = default;
};

/// An error declared in a Feature Definition; `identifier` is fully qualified.
struct DefinedExecutionError {
  std::string identifier{};
  std::string message{};
  bool operator==(const DefinedExecutionError&) const = default;
};

/// Any other failure while executing.
struct UndefinedExecutionError {
  std::string message{};
  bool operator==(const UndefinedExecutionError&) const = default;
};

/// The framework's own errors, numbered as on the wire.
enum class FrameworkErrorType {
  command_execution_not_accepted = 0,
  invalid_command_execution_uuid = 1,
  command_execution_not_finished = 2,
  invalid_metadata = 3,
  no_metadata_allowed = 4,
};

struct FrameworkError {
  FrameworkErrorType type = FrameworkErrorType::command_execution_not_accepted;
  std::string message{};
  bool operator==(const FrameworkError&) const = default;
};

using SilaError =
    std::variant<ValidationError, DefinedExecutionError, UndefinedExecutionError, FrameworkError>;

/// Thrown by a call's handler; the call's wrapper turns it into its status.
class SilaException : public std::exception {
 public:
  explicit SilaException(SilaError error);
  const char* what() const noexcept override { return text_.c_str(); }
  const SilaError& error() const noexcept { return error_; }

 private:
  SilaError error_;
  std::string text_;
};

/// The message of `error`, whatever its kind.
const std::string& message_of(const SilaError& error);

/// The status that carries `error`: code ABORTED, message the Base64 of the SiLAError message.
grpc::Status to_status(const SilaError& error);
/// The SiLA error a status carries; absent when it is not ABORTED or not a decodable SiLAError.
std::optional<SilaError> from_status(const grpc::Status& status);

/// Standard Base64 (with padding) of `bytes`.
std::string base64_encode(std::string_view bytes);
/// The bytes of a standard Base64 text; absent for a text that is not one.
std::optional<std::string> base64_decode(std::string_view text);

/// The defined execution error of `feature` for a kernel failure: CommunicationFailure for one
/// of kind ErrorKind::communication (a failed or lost line), InstrumentError for every other
/// kind; the message carries the code and the text.
DefinedExecutionError kernel_failure(std::string_view feature, const Error& error);

}  // namespace zelvo::sila
