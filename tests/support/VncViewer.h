// A viewer of a program started on Qt's "vnc" platform plug-in: the program
// draws its windows on a screen of its own that no display shows, and the
// test looks at that screen and types on its keyboard over the remote frame
// buffer protocol (version 3.3, no authentication, raw pixels), as a person
// at a VNC viewer would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A TCP port of the loopback that nobody listens on just now.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  close(fd);
  return ntohs(address.sin_port);
}

// X keysyms of the keys the tests press.
enum : uint32_t {
  kKeyReturn = 0xff0d,
  kKeyEscape = 0xff1b,
  kKeyTab = 0xff09,
  kKeyDown = 0xff54,
  kKeySpace = 0x20,
};

// Where the windows are on the screen: the rectangle around every pixel of
// the windows' background colour; empty (W == 0) when no window is shown.
struct TScreenArea {
  int X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const TScreenArea&) const = default;
};

class TVncViewer {
 public:
  // The QT_QPA_PLATFORM value that gives a program a screen of that size
  // served on the port.
  static std::string Platform(int port, int width = 640, int height = 480) {
    return "vnc:size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":port=" + std::to_string(port);
  }

  // Connects to the program's screen, waiting up to AMs while it starts.
  TVncViewer(int port, int AMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    while (!Connect(port)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("no VNC screen on port " + std::to_string(port));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Handshake();
  }
  ~TVncViewer() { close(FFd); }
  TVncViewer(const TVncViewer&) = delete;
  TVncViewer& operator=(const TVncViewer&) = delete;

  // Presses and releases a key (an X keysym) on the program's keyboard.
  void Key(uint32_t keysym) {
    for (uint8_t down : {1, 0}) {
      std::string message = {4, static_cast<char>(down), 0, 0};
      Put32(message, keysym);
      Send(message);
    }
  }

  // The windows on the screen now.
  TScreenArea Windows() {
    Refresh();
    // The windows' background is the commonest colour but the screen's black.
    std::map<uint32_t, int> counts;
    for (uint32_t pixel : FPixels)
      if ((pixel & 0xFFFFFF) != 0) ++counts[pixel & 0xFFFFFF];
    if (counts.empty()) return {};
    uint32_t background = 0;
    int most = 0;
    for (const auto& [colour, count] : counts)
      if (count > most) most = count, background = colour;
    int left = FWidth, top = FHeight, right = -1, bottom = -1;
    for (int y = 0; y < FHeight; ++y)
      for (int x = 0; x < FWidth; ++x)
        if ((FPixels[y * FWidth + x] & 0xFFFFFF) == background) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    return {left, top, right - left + 1, bottom - top + 1};
  }

 private:
  bool Connect(int port) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    close(FFd);
    FFd = -1;
    return false;
  }

  void Handshake() {
    const std::string version = Read(12);  // "RFB 003.003\n"
    if (version.rfind("RFB ", 0) != 0) throw std::runtime_error("not a VNC server");
    Send("RFB 003.003\n");
    if (Get32(Read(4), 0) != 1) throw std::runtime_error("the VNC server wants a password");
    Send(std::string(1, '\1'));  // shared
    const std::string init = Read(24);
    FWidth = Get16(init, 0);
    FHeight = Get16(init, 2);
    Read(Get32(init, 20));  // the desktop's name
    FPixels.assign(static_cast<size_t>(FWidth) * FHeight, 0);
    // 32 bits per pixel, little-endian, true colour, 8 bits per channel.
    Send(std::string{0, 0, 0, 0, 32, 24, 0, 1, 0, -1, 0, -1, 0, -1, 16, 8, 0, 0, 0, 0});
    // Raw pixels, and the cursor apart from them (so it is not drawn into them).
    std::string encodings = {2, 0, 0, 2};
    Put32(encodings, 0);
    Put32(encodings, static_cast<uint32_t>(-239));
    Send(encodings);
  }

  // Asks for the whole screen and reads the next update.
  void Refresh() {
    std::string request = {3, 0, 0, 0, 0, 0};
    request += {static_cast<char>(FWidth >> 8), static_cast<char>(FWidth & 0xFF),
                static_cast<char>(FHeight >> 8), static_cast<char>(FHeight & 0xFF)};
    Send(request);
    for (;;) {
      const uint8_t type = static_cast<uint8_t>(Read(1)[0]);
      if (type == 0) return ReadUpdate();
      if (type == 1)
        Read(Get16(Read(5), 3) * 6);  // colour map entries
      else if (type == 3)
        Read(Get32(Read(7), 3));  // cut text
      else if (type != 2)
        throw std::runtime_error("unknown VNC message");
    }
  }

  void ReadUpdate() {
    const int rectangles = Get16(Read(3), 1);
    for (int i = 0; i < rectangles; ++i) {
      const std::string head = Read(12);
      const int x = Get16(head, 0), y = Get16(head, 2), w = Get16(head, 4), h = Get16(head, 6);
      const int32_t encoding = static_cast<int32_t>(Get32(head, 8));
      if (encoding == -239) {  // the cursor's shape and mask
        Read(static_cast<size_t>(w) * h * 4 + static_cast<size_t>((w + 7) / 8) * h);
        continue;
      }
      if (encoding != 0 || x + w > FWidth || y + h > FHeight)
        throw std::runtime_error("unexpected VNC rectangle");
      for (int row = 0; row < h; ++row) {
        const std::string line = Read(static_cast<size_t>(w) * 4);
        for (int col = 0; col < w; ++col)
          FPixels[(y + row) * FWidth + x + col] = Get32Le(line, col * 4);
      }
    }
  }

  std::string Read(size_t n) {
    std::string data(n, '\0');
    for (size_t done = 0; done < n;) {
      pollfd wait{FFd, POLLIN, 0};
      if (poll(&wait, 1, 10000) != 1) throw std::runtime_error("the VNC server went silent");
      const ssize_t got = recv(FFd, data.data() + done, n - done, 0);
      if (got <= 0) throw std::runtime_error("the VNC server closed the connection");
      done += static_cast<size_t>(got);
    }
    return data;
  }
  void Send(const std::string& data) {
    if (send(FFd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("the VNC server closed the connection");
  }
  static void Put32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  }
  static int Get16(const std::string& in, size_t at) {
    return (static_cast<uint8_t>(in[at]) << 8) | static_cast<uint8_t>(in[at + 1]);
  }
  static uint32_t Get32(const std::string& in, size_t at) {
    return (static_cast<uint32_t>(Get16(in, at)) << 16) | static_cast<uint32_t>(Get16(in, at + 2));
  }
  static uint32_t Get32Le(const std::string& in, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(in[at + i]);
    return value;
  }

  int FFd = -1;
  int FWidth = 0, FHeight = 0;
  std::vector<uint32_t> FPixels;
};

}  // namespace testing_support
