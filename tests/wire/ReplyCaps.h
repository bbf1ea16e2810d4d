// The reply cap of a transport, to the byte: shared by the tests of both
// transports against the reference server.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "errors/NError.h"
#include "wire/NServerIntf.h"

namespace wire_test {

// A reply of exactly the cap is taken and one a byte longer refused, plain
// and packed (the cap bounds the unpacked bytes too): the reference server's
// "text" task answers with as many bytes as it asks for.
inline void ExpectTheCapToTheByte(INServerConnection& AConnection, INServerReplyLimit& ALimit) {
  constexpr size_t kCap = 65536;
  ALimit.SetReplyLimit(kCap);
  for (const char* zip : {"0", "1"}) {
    for (const size_t bytes : {kCap, kCap + 1}) {
      SCOPED_TRACE(std::string("zip_result ") + zip + ", " + std::to_string(bytes) + " bytes");
      const std::string task = R"(<T action="text" bytes=")" + std::to_string(bytes) +
                               R"(" zip_result=")" + zip + R"("/>)";
      try {
        const std::string reply = AConnection.ProcessJob(task, true);
        EXPECT_LE(bytes, kCap) << "taken";
        EXPECT_GE(reply.size(), bytes - 1);  // a final line feed of a packed one is trimmed
        EXPECT_EQ(reply.substr(0, 7), "line 0 ");
      } catch (const ENError& e) {
        EXPECT_GT(bytes, kCap) << e.GetMsg();
        EXPECT_EQ(e.GetMsg(), ReplyTooLargeText(kCap));
      }
    }
  }
  ALimit.SetReplyLimit(0);
}

}  // namespace wire_test
