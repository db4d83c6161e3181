// Domain assertions of the kernel tests: a statement raises a kernel exception of a given kind
// and code.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel/exceptions.hpp"

namespace zelvo::test {

/// Runs `action`; returns the kernel exception it raised, as kind `Kind`, or fails the test.
template <class Kind, class Action>
Kind expect_raises(Action&& action, const std::string& code) {
  try {
    action();
  } catch (const Kind& error) {
    EXPECT_EQ(error.error_no, code) << error.what();
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "expected code " << code << ", got another exception: " << other.what();
    return Kind("", "");
  }
  ADD_FAILURE() << "expected code " << code << ", nothing was raised";
  return Kind("", "");
}

}  // namespace zelvo::test

#define EXPECT_KERNEL_ERROR(Kind, statement, code) \
  ::zelvo::test::expect_raises<Kind>([&] { statement; }, code)
