// The metadata rules of the features and the lock check.
#include "sila/call_gate.hpp"

#include <algorithm>
#include <optional>

#include "LockController.pb.h"
#include "sila/errors.hpp"
#include "sila/features.hpp"

namespace zelvo::sila {
namespace {

namespace lockcontroller = sila2::org::silastandard::core::lockcontroller::v1;

// The length test asks for at least one character between prefix and suffix, so that the two
// cannot share a hyphen: "sila-bin" starts with "sila-" and ends with "-bin", but its 8 characters
// are not more than 5 + 4, and it does not count.
bool is_sila_metadata(grpc::string_ref key) {
  constexpr std::string_view prefix = "sila-";
  constexpr std::string_view suffix = "-bin";
  const std::string_view text(key.data(), key.size());
  return text.size() > prefix.size() + suffix.size() && text.starts_with(prefix) &&
         text.ends_with(suffix);
}

// Whether `call` reads a property: Get_<Property> or Subscribe_<Property>. Identifiers hold no
// '_', so no command's RPC has this form.
bool is_property_read(std::string_view call) {
  return call.starts_with("Get_") || call.starts_with("Subscribe_");
}

// Whether `call` is one of an observable command's execution: <Command>_Info, _Intermediate or
// _Result.
bool is_execution_call(std::string_view call) {
  return call.ends_with("_Info") || call.ends_with("_Intermediate") || call.ends_with("_Result");
}

SilaException invalid_metadata(std::string message) {
  return SilaException(
      FrameworkError{.type = FrameworkErrorType::invalid_metadata, .message = std::move(message)});
}

// The lock identifier a call carries; absent when it carries none.
std::optional<std::string> lock_identifier_of(const ClientMetadata& metadata) {
  // Built once, on the first call, and kept for the life of the program, since no call changes it.
  static const std::string key = metadata_key(lock_identifier_metadata);
  const auto [first, last] = metadata.equal_range(key);
  if (first == last) return std::nullopt;
  // The multimap keeps repeated keys, so two entries are refused here instead of one being picked
  // silently.
  if (std::next(first) != last) {
    throw invalid_metadata("The lock identifier metadata is given more than once.");
  }
  lockcontroller::Metadata_LockIdentifier message;
  // An empty value parses as a valid message with nothing set, so the presence of the field is
  // tested as well as the parse.
  if (!message.ParseFromArray(first->second.data(), static_cast<int>(first->second.size())) ||
      !message.has_lockidentifier()) {
    throw invalid_metadata(
        "The lock identifier metadata is not a Metadata_LockIdentifier message with its "
        "LockIdentifier.");
  }
  // An identifier that is present but empty comes back as an empty string, which stays distinct
  // from the nullopt of a call without the metadata.
  return message.lockidentifier().value();
}

}  // namespace

// Only ASCII capitals and '/' change; dots and digits stay. The lock identifier's key becomes
// "sila-org.silastandard-core-lockcontroller-v1-metadata-lockidentifier-bin".
std::string metadata_key(std::string_view identifier) {
  std::string key = "sila-";
  for (const char c : identifier) {
    key.push_back(c == '/' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key + "-bin";
}

void CallGate::admit(std::string_view call, const ClientMetadata& metadata,
                     ServerLock::TimePoint now) const {
  switch (rule_) {
    case Rule::no_metadata:
      // Other entries, such as the headers a gRPC client adds by itself, do not count; only keys
      // of the SiLA form refuse the call.
      if (std::any_of(metadata.begin(), metadata.end(),
                      [](const auto& entry) { return is_sila_metadata(entry.first); })) {
        throw SilaException(
            FrameworkError{.type = FrameworkErrorType::no_metadata_allowed,
                           .message = "Calls of SiLAService take no SiLA client metadata."});
      }
      return;
    case Rule::open:
      return;
    case Rule::lock_protected: {
      // The order of the next steps matters. A property read returns before its metadata is looked
      // at, so even a malformed identifier does no harm there. An execution's call has its
      // identifier parsed, and is refused if that fails, but returns before the lock is asked.
      if (is_property_read(call)) return;
      const auto identifier = lock_identifier_of(metadata);
      if (is_execution_call(call)) return;
      // The lock gets the identifier even when it is absent, and decides by its own state whether
      // the call needs one.
      if (!lock_.admit(identifier, now)) {
        throw SilaException(DefinedExecutionError{
            .identifier =
                defined_error_identifier(lock_controller_feature, "InvalidLockIdentifier"),
            .message = "The server is locked: this call needs the lock identifier it was locked "
                       "with as the metadata LockIdentifier."});
      }
      return;
    }
  }
}

}  // namespace zelvo::sila
