// SiLA errors on the wire: each kind survives the trip through a gRPC status, Base64 matches the
// standard alphabet and padding, foreign statuses are not taken for SiLA errors, and kernel
// failures become the feature's defined execution errors.
#include "sila/errors.hpp"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

namespace zelvo::sila {
namespace {

// Checks the translation of SiLA errors in both directions: to_status packs an error into an
// ABORTED status with a Base64 message, and from_status gets an equal error back or returns
// nothing. RoundTrip pairs an error with the name of its test case, and the parameterized test
// runs once for each pair. Separate tests cover Base64 itself, statuses that hold no SiLA error,
// and kernel_failure, which builds the feature's errors from kernel exceptions.
struct RoundTrip {
  std::string name;
  SilaError error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class errors_test_round_trip : public testing::TestWithParam<RoundTrip> {};

TEST_P(errors_test_round_trip, status_carries_the_error_and_decodes_to_it) {
  const grpc::Status status = to_status(GetParam().error);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::ABORTED);
  EXPECT_TRUE(base64_decode(status.error_message()).has_value()) << status.error_message();
  const auto decoded = from_status(status);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, GetParam().error);
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores. The last case leaves its message empty, which must survive the trip too.
INSTANTIATE_TEST_SUITE_P(
    kinds, errors_test_round_trip,
    testing::Values(
        RoundTrip{"validation",
                  ValidationError{.parameter = "a.b/c/F/v1/Command/X/Parameter/Y",
                                  .message = "Y 5000 rpm is outside 200 to 3000 rpm."}},
        RoundTrip{"defined",
                  DefinedExecutionError{.identifier = "a.b/c/F/v1/DefinedExecutionError/E",
                                        .message = "50006 Device has error (gel)"}},
        RoundTrip{"undefined", UndefinedExecutionError{.message = "ünïcode and\nnew lines"}},
        RoundTrip{"framework_not_finished",
                  FrameworkError{.type = FrameworkErrorType::command_execution_not_finished,
                                 .message = "not yet"}},
        RoundTrip{"framework_empty_message",
                  FrameworkError{.type = FrameworkErrorType::invalid_command_execution_uuid}}),
    [](const testing::TestParamInfo<RoundTrip>& param_info) { return param_info.param.name; });

TEST(errors_test, base64_follows_the_standard_alphabet_and_padding) {
  // One, two and three bytes cover both padded forms and the unpadded one. The bytes fb ff 00
  // split into the 6-bit values 62, 63, 60 and 0, hence "+/8A"; the explicit length 3 keeps the
  // zero byte in the string.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\x00", 3), "+/8A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(errors_test, base64_refuses_texts_that_are_not_base64) {
  // In turn: a length that is no multiple of four, a character after padding, too much padding,
  // padding in front, a foreign character, and padding in the middle.
  for (const std::string text : {"Zg=", "Zg=a", "Z===", "=Zg=", "Zm9v!A==", "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

TEST(errors_test, statuses_that_carry_no_sila_error_decode_to_nothing) {
  EXPECT_FALSE(from_status(grpc::Status::OK).has_value());
  // The message is valid Base64, so the status code alone has to rule it out.
  EXPECT_FALSE(from_status({grpc::StatusCode::UNAVAILABLE, "Zg=="}).has_value());
  EXPECT_FALSE(from_status({grpc::StatusCode::ABORTED, "not base64"}).has_value());
  // Valid Base64 of bytes that hold no SiLAError field.
  EXPECT_FALSE(from_status({grpc::StatusCode::ABORTED, ""}).has_value());
}

TEST(errors_test, kernel_failures_become_the_features_defined_errors) {
  const std::string feature = "com.zelvo/instruments/ShakingControl/v1";
  // The empty last argument must leave no "()" behind in the message; the second failure below
  // shows the form with a detail.
  const auto line = kernel_failure(
      feature, kernel::ZelvoDeviceCommunicationError("50016", "No device found", ""));
  EXPECT_EQ(line.identifier, feature + "/DefinedExecutionError/CommunicationFailure");
  EXPECT_EQ(line.message, "50016 No device found");

  const auto refused =
      kernel_failure(feature, kernel::ZelvoDeviceHasError("50006", "Device has error", "son"));
  EXPECT_EQ(refused.identifier, feature + "/DefinedExecutionError/InstrumentError");
  EXPECT_EQ(refused.message, "50006 Device has error (son)");
}

}  // namespace
}  // namespace zelvo::sila
