// The computer name from the environment or the host name, and the names that are not known.
#include "support/env_variables.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "log_capture.hpp"

namespace zelvo::support {
namespace {

// Sets or clears COMPUTERNAME for one test and restores it afterwards.
class computer_name_test : public ::testing::Test {
 protected:
  // std::string keeps a copy of the value, because the pointer from getenv may no longer be valid
  // once a test calls setenv or unsetenv.
  computer_name_test() {
    if (const char* value = std::getenv("COMPUTERNAME")) {
      saved_ = value;
    }
  }
  ~computer_name_test() override {
    // An empty optional means the variable was unset at the start, which is not the same as set to
    // an empty text, so it is removed again instead of being set to "".
    if (saved_) {
      setenv("COMPUTERNAME", saved_->c_str(), 1);
    } else {
      unsetenv("COMPUTERNAME");
    }
  }

  static std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // The array is zero-filled and its last byte is withheld from gethostname, so the text stays
    // terminated even if the name is cut.
    gethostname(name, sizeof name - 1);
    return name;
  }

  std::optional<std::string> saved_;
};

TEST_F(computer_name_test, environment_value_is_returned_printed_and_logged) {
  setenv("COMPUTERNAME", "LAB-PC-7", 1);
  test::LogCapture capture;
  testing::internal::CaptureStdout();
  // USERNAME is asked for as well but must be absent from the map, from the output and from the
  // log.
  const auto values = get_env_variables({"COMPUTERNAME", "USERNAME"}, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LAB-PC-7\n");
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"COMPUTERNAME", "LAB-PC-7"}}));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[I] Env variable COMPUTERNAME:  LAB-PC-7"});
}

TEST_F(computer_name_test, host_name_stands_in_for_an_unset_or_empty_variable) {
  // The cast gives both list elements the type const char*, which the deduced list type needs. The
  // null pointer stands for "unset".
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value == nullptr) {
      unsetenv("COMPUTERNAME");
    } else {
      setenv("COMPUTERNAME", value, 1);
    }
    test::LogCapture capture;
    testing::internal::CaptureStdout();
    const auto values = get_env_variables({"COMPUTERNAME"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(values.at("COMPUTERNAME"), host_name());
    EXPECT_TRUE(capture.lines().empty());
  }
}

}  // namespace
}  // namespace zelvo::support
