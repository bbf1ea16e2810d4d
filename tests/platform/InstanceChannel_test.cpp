// The per-user instance channel and the signals that wake the UI thread.
#include "platform/InstanceChannel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <clocale>
#include <thread>

#include "platform/FormatSettings.h"
#include "platform/SignalWatch.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"
#include "support/Sandbox.h"

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

TEST(InstanceChannel, MessagesReachTheListenerInOrder) {
  testing_support::TSandbox sandbox;
  auto channel = platform::TInstanceChannel::Listen("NRV Soft Mutex: ClientUpdater_");
  ASSERT_TRUE(channel);
  struct stat info {};
  ASSERT_EQ(lstat(platform::TInstanceChannel::SocketPath("NRV Soft Mutex: ClientUpdater_").c_str(),
                  &info),
            0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_TRUE(channel->TakeMessages().empty());  // nothing waits: returns at once
  EXPECT_TRUE(platform::SendInstanceMessage("NRV Soft Mutex: ClientUpdater_", "activate"));
  EXPECT_TRUE(platform::SendInstanceMessage("NRV Soft Mutex: ClientUpdater_", "second\nignored"));
  EXPECT_EQ(channel->TakeMessages(), (std::vector<std::string>{"activate", "second"}));
  // Another name is another channel.
  EXPECT_FALSE(platform::SendInstanceMessage("NRV Soft Mutex: ClientUpdater_X", "activate"));
}

TEST(InstanceChannel, OneListenerPerNameAndStaleSocketsAreReplaced) {
  testing_support::TSandbox sandbox;
  const std::string name = "NRV Soft Mutex: ClientUpdater_A\\B";
  {
    auto first = platform::TInstanceChannel::Listen(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(platform::TInstanceChannel::Listen(name));
  }
  // The socket file goes with its listener.
  EXPECT_NE(access(platform::TInstanceChannel::SocketPath(name).c_str(), F_OK), 0);
  // A socket file whose process died (bound, never listened, closed).
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = platform::TInstanceChannel::SocketPath(name);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  EXPECT_FALSE(platform::SendInstanceMessage(name, "activate"));
  auto again = platform::TInstanceChannel::Listen(name);
  ASSERT_TRUE(again);
  EXPECT_TRUE(platform::SendInstanceMessage(name, "activate"));
  EXPECT_EQ(again->TakeMessages(), std::vector<std::string>{"activate"});
}

TEST(InstanceChannel, LongNamesStayInsideTheRuntimeFolder) {
  testing_support::TSandbox sandbox;
  const std::string name = "NRV Soft Mutex: ClientUpdater_" + std::string(200, 'x') + "/../..";
  const std::string path = platform::TInstanceChannel::SocketPath(name);
  EXPECT_EQ(path.rfind((sandbox.Root / "runtime").string() + "/instance-", 0), 0u) << path;
  EXPECT_EQ(path.find("/..", (sandbox.Root / "runtime").string().size()), std::string::npos);
  EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path));
  auto channel = platform::TInstanceChannel::Listen(name);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(platform::SendInstanceMessage(name, "activate"));
  EXPECT_EQ(channel->TakeMessages(), std::vector<std::string>{"activate"});
}

TEST(SignalWatch, SignalsRunTheHandlerOnTheUIThreadThenTheOldActionComesBack) {
  App();
  std::vector<int> seen;
  std::thread::id where;
  {
    platform::TSignalWatch watch({SIGHUP, SIGUSR1}, [&](int signal) {
      seen.push_back(signal);
      where = std::this_thread::get_id();
    });
    EXPECT_THROW(platform::TSignalWatch({SIGUSR2}, [](int) {}), platform::Exception);
    EXPECT_FALSE(platform::SignalArrived());
    // Raised on another thread, so that the signal's handler runs there: the
    // watch's handler still runs on this one, and only when the UI thread
    // processes its messages.
    std::thread([] { raise(SIGHUP); }).join();
    raise(SIGUSR1);
    EXPECT_TRUE(seen.empty());
    // Seen at once, before the UI thread has run anything: a blocked exchange
    // can stop on it.
    EXPECT_TRUE(platform::SignalArrived());
    for (int i = 0; i < 50 && seen.size() < 2; ++i) platform::ProcessPendingMessages();
    EXPECT_EQ(seen, (std::vector<int>{SIGHUP, SIGUSR1}));
    EXPECT_EQ(where, std::this_thread::get_id());
  }
  EXPECT_FALSE(platform::SignalArrived());
  struct sigaction now {};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(FormatSettings, NumbersKeepTheFullStop) {
  // The locale categories are process-wide: put them back afterwards.
  struct TLocaleGuard {
    std::string Saved = std::setlocale(LC_ALL, nullptr);
    ~TLocaleGuard() { std::setlocale(LC_ALL, Saved.c_str()); }
  } guard;
  std::setlocale(LC_ALL, "");
  platform::FixFormatSettings();
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_EQ(platform::Variant(1.5).ToString(), "1.5");
}

}  // namespace
