// A server error parsed from a reply text, for the tests of what handles one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jobs/NServerResult.h"

namespace testing_support {

// The error the reply text carries; a test failure (and null) when it carries none.
inline std::shared_ptr<INServerError> ParseError(const std::string& text) {
  std::shared_ptr<INServerError> error;
  EXPECT_TRUE(ParseServerError(text, error)) << text;
  EXPECT_NE(error, nullptr) << text;
  return error;
}

}  // namespace testing_support
