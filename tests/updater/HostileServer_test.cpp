// The whole program against a reference server that misbehaves on purpose
// once a file has been moved aside: the program must not end abruptly, but
// roll back, show the update error and start the client again.
#include <gtest/gtest.h>

#include "ProgramWorld.h"

namespace {

using namespace program_test;

// A part reply whose FILE element lies 300,000 elements deep (about 2 MB),
// for Core.bpl, the first file the update moves aside.
TEST(HostileServerProgram, ADeeplyNestedPartEndsTheUpdateWithItsErrorAndTheClientStartsAgain) {
  TProgramWorld W;
  W.ServerFaults("deep_part=Core.bpl");
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
  EXPECT_FALSE(fs::exists(W.Install / "Core.bpl.~del"));
  EXPECT_FALSE(fs::exists(W.Install / "Core.bpl.~new"));
  EXPECT_TRUE(fs::exists(W.Install / "lib" / "gone.so"));
  const std::string log = W.Log();
  EXPECT_NE(log.find("Ошибка в процессе обновления. \n\rТекст ошибки: Ответ сервера вложен"),
            std::string::npos)
      << log;
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000)) << log;
  const Items restarted = ReadArgRecords(W.ArgsFile()).back();
  EXPECT_NE(std::find(restarted.begin(), restarted.end(), "/AFTERUPDATE"), restarted.end());
}

}  // namespace
