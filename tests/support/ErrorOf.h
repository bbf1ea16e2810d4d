// The message of the program's exception that a call raises.
#pragma once

#include <functional>
#include <string>

#include "platform/Exceptions.h"

namespace testing_support {

// The message of the platform::Exception the call raises; "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::Exception& e) {
    return e.Message;
  }
  return "";
}

}  // namespace testing_support
