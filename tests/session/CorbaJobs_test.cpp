// Jobs of a session over the CORBA transport, polled to completion through
// the real bridge library against the reference server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/NXMLUtils.h"
#include "session/NServerMain.h"
#include "support/CorbaWorld.h"
#include "support/TestSession.h"

namespace {

using testing_support::CorbaTransport;

TEST_F(CorbaTransport, JobsArePolledToCompletionThroughTheJobsLayer) {
  testing_support::TTestSession session;
  session.Attach(std::shared_ptr<INServerConnection>(std::move(FTransport)));
  std::string result;
  session.ExecJob(
      LoadXMLRoot(R"(<TASK action="long" steps="3" step_ms="200" result="done-later"/>)"), true,
      [&](const std::shared_ptr<INServerJob>& AJob, bool&) { result = AJob->GetResultData(); });
  EXPECT_EQ(result, "done-later");
  const auto ops = Operations();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops.front(), "corba/TransactEngine job_process");
  EXPECT_EQ(ops.back(), "corba/TransactEngine job_fetch");
  EXPECT_GE(std::count(ops.begin(), ops.end(), "corba/TransactEngine job_get_status"), 2);
}

}  // namespace
