// SiLA errors on the wire and the kernel's failures as defined execution errors.
#include "sila/errors.hpp"

#include <grpcpp/support/status.h>

#include <array>

#include "SiLAFramework.pb.h"
#include "sila/features.hpp"

namespace zelvo::sila {
namespace {

namespace wire = sila2::org::silastandard;

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string kind_name(const SilaError& error) {
  // Indexed by the variant's alternative, so the names must stay in the order of the types in
  // SilaError.
  static constexpr std::array<std::string_view, 4> names{
      "validation error", "defined execution error", "undefined execution error",
      "framework error"};
  return std::string(names[error.index()]);
}

// Sets exactly one member of the message's oneof, chosen at compile time from the alternative
// held; from_wire() is its inverse.
wire::SiLAError to_wire(const SilaError& error) {
  wire::SiLAError message;
  std::visit(
      [&message](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ValidationError>) {
          auto* out = message.mutable_validationerror();
          out->set_parameter(kind.parameter);
          out->set_message(kind.message);
        } else if constexpr (std::is_same_v<Kind, DefinedExecutionError>) {
          auto* out = message.mutable_definedexecutionerror();
          out->set_erroridentifier(kind.identifier);
          out->set_message(kind.message);
        } else if constexpr (std::is_same_v<Kind, UndefinedExecutionError>) {
          message.mutable_undefinedexecutionerror()->set_message(kind.message);
        } else {
          auto* out = message.mutable_frameworkerror();
          // A plain cast is enough because FrameworkErrorType carries the wire's numbers;
          // renumbering it would send a different error.
          out->set_errortype(static_cast<wire::FrameworkError::ErrorType>(kind.type));
          out->set_message(kind.message);
        }
      },
      error);
  return message;
}

std::optional<SilaError> from_wire(const wire::SiLAError& message) {
  switch (message.error_case()) {
    case wire::SiLAError::kValidationError:
      return ValidationError{.parameter = message.validationerror().parameter(),
                             .message = message.validationerror().message()};
    case wire::SiLAError::kDefinedExecutionError:
      return DefinedExecutionError{.identifier = message.definedexecutionerror().erroridentifier(),
                                   .message = message.definedexecutionerror().message()};
    case wire::SiLAError::kUndefinedExecutionError:
      return UndefinedExecutionError{.message = message.undefinedexecutionerror().message()};
    case wire::SiLAError::kFrameworkError:
      return FrameworkError{
          .type = static_cast<FrameworkErrorType>(message.frameworkerror().errortype()),
          .message = message.frameworkerror().message()};
    // A message without any error is valid protobuf. An ABORTED status with an empty text gets
    // this far, since it decodes to zero bytes and those parse, and it yields no error.
    case wire::SiLAError::ERROR_NOT_SET:
      break;
  }
  return std::nullopt;
}

}  // namespace

// text_ is built from error_, not from the moved-from parameter, which relies on error_ being
// declared first in the class. Keeping the text as a member lets what() return a pointer that
// stays valid as long as the exception.
SilaException::SilaException(SilaError error)
    : error_(std::move(error)), text_(kind_name(error_) + ": " + message_of(error_)) {}

const std::string& message_of(const SilaError& error) {
  return std::visit([](const auto& kind) -> const std::string& { return kind.message; }, error);
}

grpc::Status to_status(const SilaError& error) {
  // The serialized message is binary, while a status message has to be text, hence the Base64.
  return {grpc::StatusCode::ABORTED, base64_encode(to_wire(error).SerializeAsString())};
}

std::optional<SilaError> from_status(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::ABORTED) return std::nullopt;
  const auto bytes = base64_decode(status.error_message());
  wire::SiLAError message;
  // Bytes that decode but do not parse give no error, so a foreign ABORTED status is not mistaken
  // for a SiLA error.
  if (!bytes || !message.ParseFromString(*bytes)) return std::nullopt;
  return from_wire(message);
}

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Shifts for missing bytes too, so a short last group is filled with zero bits on the right
      // and the shifts below suit every group.
      group <<= 8;
      if (k < count) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of count bytes needs count + 1 characters, the rest is padding. The single byte
      // "M" (4D) makes the group 4D0000, whose first two sextets are 19 and 16, giving "TQ==".
      text.push_back(k <= count ? base64_alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Text without its padding is refused here; an empty text passes and gives empty bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding shifts the group as well, so the bytes stand at the same positions whatever the
      // padding.
      group <<= 6;
      if (c == '=') {
        // Padding only at the very end, at most two.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++padding;
        continue;
      }
      // A character after padding within the group, as in "TQ=A", is refused.
      if (padding > 0) return std::nullopt;
      const auto value = base64_alphabet.find(c);
      if (value == std::string_view::npos) return std::nullopt;
      group |= static_cast<std::uint32_t>(value);
    }
    // Each padding character stands for one byte less: "TQ==" has two and gives only the byte 4D.
    for (std::size_t k = 0; k < 3 - padding; ++k) {
      bytes.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    }
  }
  return bytes;
}

// Only the kind of the error picks the identifier. The message is the code, a space and the text,
// followed by the command in parentheses if the error names one.
DefinedExecutionError kernel_failure(std::string_view feature, const Error& error) {
  const bool line_failed = error.kind == ErrorKind::communication;
  std::string message = error.error_no + " " + error.error_msg;
  if (!error.cmd_string.empty()) message += " (" + error.cmd_string + ")";
  return {.identifier = defined_error_identifier(
              feature, line_failed ? "CommunicationFailure" : "InstrumentError"),
          .message = std::move(message)};
}

}  // namespace zelvo::sila
