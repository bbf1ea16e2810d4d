// The session over a real HTTP transport to the reference server: what the
// session adds to the transport's requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/IniFile.h"
#include "session/NServerMain.h"
#include "support/AppServerProcess.h"
#include "support/ErrorOf.h"
#include "support/TestSession.h"
#include "wire/HTTPClient.h"
#include "wire/NServerConn.Http.h"
#include "wire/NServerIntf.h"

namespace {

// The reference server and an HTTP transport to it.
class HttpSessionTest : public ::testing::Test {
 protected:
  HttpSessionTest() {
    platform::TMemIniFile ini;
    ini.SetText("[HTTP]\nURL=" + FServer.Url() + "\n");
    FTransport = std::make_shared<TfxHTTPConnection>(&ini);
  }
  testing_support::TAppServerProcess FServer;
  std::shared_ptr<TfxHTTPConnection> FTransport;
};

// The update engine bounds the replies of its part requests through the
// session; outside the scope the default limit holds again.
TEST_F(HttpSessionTest, TheSessionsReplyLimitBoundsPlainAndPackedRepliesWhileItLasts) {
  testing_support::TTestSession session;
  session.Attach(FTransport);
  // Four megabytes of text: packed, well below a megabyte on the wire.
  const std::string tasks[] = {R"(<T action="text" bytes="4000000"/>)",
                               R"(<T action="text" bytes="4000000" zip_result="1"/>)"};
  const size_t limit = size_t{1} << 20;
  {
    const TNServerReplyLimitScope scope(session, limit);
    EXPECT_EQ(session.ReplyLimit(), limit);
    for (const std::string& task : tasks)
      EXPECT_EQ(testing_support::ErrorOf([&] { session.ProcessJob(task); }),
                ReplyTooLargeText(limit))
          << task;
  }
  EXPECT_EQ(session.ReplyLimit(), kMaxReplySize);
  for (const std::string& task : tasks) EXPECT_GE(session.ProcessJob(task).size(), 3999999u);
}

}  // namespace
