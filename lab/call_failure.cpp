// Failed SiLA calls in words.
#include "lab/call_failure.hpp"

#include <grpcpp/support/status.h>
#include <openssl/evp.h>

#include <optional>
#include <string_view>

#include "SiLAFramework.pb.h"

namespace zelvo::lab {
namespace {

namespace wire = sila2::org::silastandard;

// Matched as the end of the fully qualified error identifier, so the part before the feature's
// name may vary. The leading slash keeps a longer feature name from matching.
constexpr std::string_view lock_refusal =
    "/LockController/v1/DefinedExecutionError/"
    "InvalidLockIdentifier";

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Four characters carry three bytes, so 8 characters need room for 6.
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding's bytes as zeros.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // For 8 characters ending in "==" the decoder reports 6 bytes, of which 4 are data. Zeros left
  // at the end would make the protobuf parse fail.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

std::optional<wire::SiLAError> sila_error_of(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::ABORTED) return std::nullopt;
  const auto bytes = base64_decode(status.error_message());
  wire::SiLAError error;
  // Parsing alone is not proof: protobuf accepts bytes that hold only unknown fields, which leaves
  // the error case unset. Such a status is treated as gRPC's own.
  if (!bytes || !error.ParseFromString(*bytes) ||
      error.error_case() == wire::SiLAError::ERROR_NOT_SET) {
    return std::nullopt;
  }
  return error;
}

std::string message_of(const wire::SiLAError& error) {
  switch (error.error_case()) {
    case wire::SiLAError::kValidationError:
      return error.validationerror().message();
    case wire::SiLAError::kDefinedExecutionError:
      return error.definedexecutionerror().message();
    case wire::SiLAError::kUndefinedExecutionError:
      return error.undefinedexecutionerror().message();
    case wire::SiLAError::kFrameworkError:
      return error.frameworkerror().message();
    case wire::SiLAError::ERROR_NOT_SET:
      break;
  }
  return {};
}

}  // namespace

// The SiLA error is tried first because its raw status message is Base64, unreadable on a page.
// UNAVAILABLE for another reason than a refused connection keeps gRPC's message, and the numeric
// code appears only when that message is empty.
std::string failure_text(const grpc::Status& status) {
  if (const auto error = sila_error_of(status)) return message_of(*error);
  const std::string& message = status.error_message();
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) return "deadline exceeded";
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE &&
      message.find("Connection refused") != std::string::npos) {
    return "connection refused";
  }
  if (!message.empty()) return message;
  return "the call failed with gRPC status " + std::to_string(status.error_code());
}

// A status that carries no SiLA error, such as a passed deadline, gives false, as does a SiLA
// error of another kind.
bool refused_by_lock(const grpc::Status& status) {
  const auto error = sila_error_of(status);
  return error && error->has_definedexecutionerror() &&
         error->definedexecutionerror().erroridentifier().ends_with(lock_refusal);
}

}  // namespace zelvo::lab
