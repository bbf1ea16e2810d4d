// The reference application server (outside/appserver) started for one test
// on a free loopback port, and the lines of its request log. Tests that run
// over both transports of the session start it with TransportArgs of the
// mode and give the client ClientIniText of the mode.
#pragma once

#include <curl/curl.h>
#include <signal.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace testing_support {

// The session's connection modes: the HTTP transport, and the CORBA
// transport through the bridge library (every other mode).
inline const std::vector<std::string> kTransportModes = {"HTTP", "CORBA"};

// The server's extra arguments for AMode: its CORBA endpoint on a free port
// for any mode but "HTTP".
inline std::vector<std::string> TransportArgs(const std::string& AMode) {
  if (AMode == "HTTP") return {};
  return {"--corba-port", "0"};
}

// One line of the server's request log: its tab-separated name=value items.
using TLoggedRequest = std::map<std::string, std::string>;

class TAppServerProcess {
 public:
  // Starts bin/appserver with the extra arguments and waits until it listens.
  explicit TAppServerProcess(std::vector<std::string> args = {}, bool tls = false) : FTls(tls) {
    args.insert(args.begin(), std::string(BIN_DIR) + "/appserver");
    FProcess = std::make_unique<TChildProcess>(args);
    const std::string line = FProcess->ReadLine();  // "listening <port>"
    Port = std::stoi(line.substr(line.find(' ') + 1));
    Banner = line;
  }

  // "http(s)://127.0.0.1:<port>" followed by the path.
  std::string Url(const std::string& path = "/app") const {
    return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port) + path;
  }

  // The port the listening line gives after AWord ("corba", "corbassl").
  // Fails when the server serves no such endpoint.
  int EndpointPort(const std::string& AWord) const {
    const size_t at = Banner.find(" " + AWord + " ");
    if (at == std::string::npos) throw std::runtime_error("no " + AWord + " in " + Banner);
    return std::stoi(Banner.substr(at + AWord.size() + 2));
  }

  // Connection settings text that selects this server over the transport of
  // AMode: [SERVER] with ServerMode and the lines of AExtra, then [HTTP] with
  // the URL or [CORBA] with the server's CORBA endpoint. For "CORBA" the
  // server must have been started with TransportArgs("CORBA").
  std::string ClientIniText(const std::string& AMode, const std::string& AExtra = {}) const {
    std::string text = "[SERVER]\r\nServerMode=" + AMode + "\r\n" + AExtra;
    if (!AExtra.empty() && AExtra.back() != '\n') text += "\r\n";
    if (AMode == "HTTP") return text + "[HTTP]\r\nURL=" + Url() + "\r\n";
    return text + "[CORBA]\r\nServer=127.0.0.1:" + std::to_string(EndpointPort("corba")) + "\r\n";
  }

  // The requests the server has answered on its application path, in order,
  // from the AFrom-th (0-based) on (read over plain HTTP: only for a server
  // without TLS).
  std::vector<TLoggedRequest> Log(size_t AFrom = 0) const {
    std::string text;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, Url("/log?from=" + std::to_string(AFrom)).c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
          static_cast<std::string*>(out)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error("cannot read the server's log");
    std::vector<TLoggedRequest> requests;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      TLoggedRequest request;
      std::istringstream items(line);
      for (std::string item; std::getline(items, item, '\t');)
        request[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
      requests.push_back(request);
    }
    return requests;
  }

  // Stops the server where it is (SIGSTOP), as a server that has stopped
  // answering: connections are still taken, nothing is answered until
  // Resume (or the end of the process) lets it go on.
  void Pause() const { kill(FProcess->Pid(), SIGSTOP); }
  void Resume() const { kill(FProcess->Pid(), SIGCONT); }

  int Port = 0;
  // The whole listening line ("listening <port>", then what other endpoints add).
  std::string Banner;

 private:
  bool FTls;
  std::unique_ptr<TChildProcess> FProcess;
};

// True when, within one update run of the log (from one "compare_files" to
// the next), a file's part was asked for after a part of another file that
// came after its own earlier parts: the parts of several files interleave,
// as when files are fetched side by side.
inline bool PartsInterleave(const std::vector<TLoggedRequest>& ALog) {
  std::set<std::string> left;  // files of this run another file's part came after
  std::string last;
  for (const TLoggedRequest& request : ALog) {
    const auto action = request.find("action");
    if (action == request.end()) continue;
    if (action->second == "compare_files") {
      left.clear();
      last.clear();
      continue;
    }
    if (action->second != "get_file" || !request.count("file_name")) continue;
    const std::string& file = request.at("file_name");
    if (left.count(file)) return true;
    if (!last.empty() && last != file) left.insert(last);
    last = file;
  }
  return false;
}

}  // namespace testing_support
