// A desktop of its own for a test: a virtual X server (Xvfb) with a window
// manager (openbox), on which the test starts the real program and drives it
// as a person would, with xdotool (keys, window activation, moving windows
// and the pointer), and reads what a person sees: the window manager's
// stacking order, the keyboard focus, what the window manager lets the
// person do with a window, and the pixels of the server's screen
// (the frame buffer Xvfb keeps in a file; "xwd -root" is no witness: it puts
// the screen together window by window, and a Qt window standing over
// another window of its program comes out black there, painted or not).
// Missing tools fail the test: the project's setup installs them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

// A rectangle of the screen.
struct TXRect {
  int X = 0, Y = 0, W = 0, H = 0;
};

class TXSession {
 public:
  // Starts the X server on a free display and the window manager on it;
  // fails (std::runtime_error) when either does not come up.
  explicit TXSession(const std::filesystem::path& folder) : FFolder(folder / "xsession") {
    std::filesystem::create_directories(FFolder);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const std::string fd = std::to_string(fds[1]);
    FServer = Start({"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     "-br", "-fbdir", FFolder.string()},
                    fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    pollfd wait = {fds[0], POLLIN, 0};
    while (poll(&wait, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start (is the package installed?)");
    FDisplay = ":" + number;
    FManager = Start({"openbox", "--sm-disable"}, -1, (FFolder / "openbox.log").string(), FDisplay);
    if (!Until(
            [&] {
              return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("# 0x") != std::string::npos;
            },
            10000))
      throw std::runtime_error("openbox did not start on " + FDisplay);
  }
  ~TXSession() {
    for (pid_t pid : {FManager, FServer}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  TXSession(const TXSession&) = delete;
  TXSession& operator=(const TXSession&) = delete;

  // What the window manager said (for a failing test's message).
  std::string ManagerLog() const {
    std::ifstream file(FFolder / "openbox.log");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  // The DISPLAY value of this desktop.
  const std::string& Display() const { return FDisplay; }

  // Runs a shell command on this desktop; its standard output.
  std::string Run(const std::string& command) const {
    const std::string line = "DISPLAY=" + FDisplay + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  // The shown windows whose title is exactly the text (xdotool's ids).
  std::vector<unsigned long> Windows(const std::string& title) const {
    std::istringstream ids(Run("xdotool search --onlyvisible --name '^" + title + "$'"));
    std::vector<unsigned long> found;
    for (unsigned long id; ids >> id;) found.push_back(id);
    return found;
  }
  // Waits up to AMs for a shown window with the title; 0 when none came.
  unsigned long WaitForWindow(const std::string& title, int AMs) const {
    unsigned long id = 0;
    Until(
        [&] {
          const auto found = Windows(title);
          if (!found.empty()) id = found.back();
          return id != 0;
        },
        AMs);
    return id;
  }
  // The place on the screen of the window's own area (inside the window
  // manager's frame), as the X server has it.
  TXRect Geometry(unsigned long window) const {
    std::istringstream info(Run("xwininfo -id " + std::to_string(window)));
    TXRect rect;
    for (std::string line; std::getline(info, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      const int value = std::atoi(line.c_str() + colon + 1);
      if (name == "  Absolute upper-left X") rect.X = value;
      if (name == "  Absolute upper-left Y") rect.Y = value;
      if (name == "  Width") rect.W = value;
      if (name == "  Height") rect.H = value;
    }
    return rect;
  }
  // Moves the window (its frame's corner) to the place, as a drag with the
  // mouse would; parts of it may then lie outside the screen.
  void Move(unsigned long window, int x, int y) const {
    Run("xdotool windowmove " + std::to_string(window) + " " + std::to_string(x) + " " +
        std::to_string(y));
  }
  // Moves the mouse pointer to the place of the screen.
  void Pointer(int x, int y) const {
    Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  }
  // The windows as the window manager stacks them, the lowest first.
  std::vector<unsigned long> Stacking() const {
    std::string text = Run("xprop -root _NET_CLIENT_LIST_STACKING");
    std::vector<unsigned long> ids;
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
      ids.push_back(std::stoul(text.substr(at), nullptr, 16));
    return ids;
  }
  // The window with the keyboard focus.
  unsigned long Focused() const {
    return std::strtoul(Run("xdotool getwindowfocus").c_str(), nullptr, 10);
  }
  // Presses keys (xdotool's names: "Return", "Escape", "alt+F4", "Down",
  // "space") on the window that has the focus.
  void Key(const std::string& keys) const { Run("xdotool key --clearmodifiers " + keys); }
  // Gives the window the focus, as a click on it would.
  void Activate(unsigned long window) const {
    Run("xdotool windowactivate --sync " + std::to_string(window));
  }

  // The share of the rectangle's pixels on the screen that are not black:
  // 0 for a window that never painted where the screen is black behind it
  // (the X server leaves a window's area as it was until the program paints
  // it). Reads the rows of the rectangle alone, so that a test can look
  // every few milliseconds.
  double Painted(const TXRect& rect) const {
    int lit = 0, all = 0;
    const bool read = ForEachPixel(rect, [&](uint32_t colour) {
      ++all;
      if (colour != 0) ++lit;
    });
    return !read || all == 0 ? 0 : static_cast<double>(lit) / all;
  }
  // How many different colours the rectangle of the screen shows: 1 for an
  // even area, more where something is drawn on it; 0 when the screen could
  // not be read.
  size_t Colours(const TXRect& rect) const {
    std::vector<uint32_t> seen;
    const bool read = ForEachPixel(rect, [&](uint32_t colour) {
      if (std::find(seen.begin(), seen.end(), colour) == seen.end()) seen.push_back(colour);
    });
    return read ? seen.size() : 0;
  }

  // The value of the window's property as xprop prints it ("" when unset).
  std::string Property(unsigned long window, const std::string& name) const {
    const std::string line = Run("xprop -id " + std::to_string(window) + " " + name);
    return line.find("not found") != std::string::npos ? "" : line;
  }
  // The window as it stands on the screen: its own area and the window
  // manager's frame around it (title bar and borders).
  TXRect Outer(unsigned long window) const {
    TXRect rect = Geometry(window);
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const std::string extents = Property(window, "_NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    const size_t equals = extents.find('=');
    if (equals != std::string::npos)
      std::sscanf(extents.c_str() + equals + 1, "%d, %d, %d, %d", &left, &right, &top, &bottom);
    return {rect.X - left, rect.Y - top, rect.W + left + right, rect.H + top + bottom};
  }
  // Drags with the left mouse button from one place of the screen to
  // another, in a few steps, as a hand would.
  void Drag(int fromX, int fromY, int toX, int toY) const {
    Pointer(fromX, fromY);
    Run("xdotool mousedown 1");
    for (int step = 1; step <= 5; ++step) {
      Pointer(fromX + (toX - fromX) * step / 5, fromY + (toY - fromY) * step / 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Run("xdotool mouseup 1");
  }

  // Polls the condition every 20 ms for up to AMs.
  template <typename F>
  static bool Until(F condition, int AMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  // Calls the function with the colour (0xRRGGBB) of each pixel of the
  // rectangle on the screen, from the frame buffer Xvfb keeps in a file (32
  // bits a pixel, a row of perLine bytes after the header and its colours).
  // False when the file cannot be read.
  template <typename F>
  bool ForEachPixel(const TXRect& rect, F each) const {
    std::ifstream file(FFolder / "Xvfb_screen0", std::ios::binary);
    unsigned char head[100];
    if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    auto header = [&](int i) {
      const unsigned char* p = head + 4 * i;
      return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    const int width = static_cast<int>(header(4)), height = static_cast<int>(header(5));
    const uint32_t perLine = header(12);
    const size_t offset = header(0) + header(19) * 12;
    const int left = std::max(rect.X, 0), right = std::min(rect.X + rect.W, width);
    std::string row(perLine, '\0');
    for (int y = std::max(rect.Y, 0); y < std::min(rect.Y + rect.H, height); ++y) {
      file.seekg(static_cast<std::streamoff>(offset + static_cast<size_t>(y) * perLine));
      if (!file.read(row.data(), perLine)) return false;
      for (int x = left; x < right; ++x) {
        const auto* pixel = reinterpret_cast<const unsigned char*>(row.data()) + x * 4;
        each(static_cast<uint32_t>(pixel[2]) << 16 | pixel[1] << 8 | pixel[0]);
      }
    }
    return true;
  }

  // Starts a program found on PATH; keepFd stays open in it.
  static pid_t Start(const std::vector<std::string>& args, int keepFd,
                     const std::string& log = "/dev/null", const std::string& display = "") {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (keepFd >= 0) {
      // A descriptor made without close-on-exec for the child only.
      posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd + 100);
    }
    std::vector<std::string> adjusted = args;
    std::vector<char*> argv2;
    if (keepFd >= 0) {
      for (std::string& arg : adjusted)
        if (arg == std::to_string(keepFd)) arg = std::to_string(keepFd + 100);
      for (std::string& arg : adjusted) argv2.push_back(arg.data());
      argv2.push_back(nullptr);
    }
    // The environment, with DISPLAY naming this desktop when given.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (display.empty() || std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr,
                                   keepFd >= 0 ? argv2.data() : argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(args[0] + " cannot be started (is it installed?)");
    return pid;
  }

  std::filesystem::path FFolder;
  std::string FDisplay;
  pid_t FServer = -1, FManager = -1;
};

}  // namespace testing_support
