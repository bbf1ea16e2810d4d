// A per-user local channel named after a program instance: the running
// instance listens on a Unix socket in the user's runtime folder (0700), and
// another process of the same user sends it a short message, for example to
// ask it to come to the front. A name is escaped into one file name (a hash
// stands in when the path would be too long for a socket address), so no name
// can point outside that folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class TInstanceChannel {
 public:
  ~TInstanceChannel();
  TInstanceChannel(const TInstanceChannel&) = delete;
  TInstanceChannel& operator=(const TInstanceChannel&) = delete;

  // Listens under the name. A socket file that nobody listens on any more
  // (left by a process that died) is replaced. Null when another process
  // listens under the name already or the socket cannot be made.
  static std::unique_ptr<TInstanceChannel> Listen(const std::string& name);

  // The socket file that stands for the name. Fails with EOSError when the
  // user has no runtime folder.
  static std::string SocketPath(const std::string& name);

  // The listening descriptor, to be watched for readability.
  int Handle() const { return FHandle; }

  // Accepts the connections that wait and returns the message each sent (at
  // most 256 bytes, up to a line feed or the end of the connection), in the
  // order they came. Connections of other users are dropped unread. Waits at
  // most about 200 ms for a connected peer's message; never waits for
  // connections.
  std::vector<std::string> TakeMessages();

 private:
  TInstanceChannel(std::string path, int fd) : FPath(std::move(path)), FHandle(fd) {}
  std::string FPath;
  int FHandle;
};

// Sends the message (a line feed is added) to the process listening under the
// name. False when nobody listens or the message cannot be written. Never
// raises; waits at most about a second.
bool SendInstanceMessage(const std::string& name, const std::string& message);

}  // namespace platform
