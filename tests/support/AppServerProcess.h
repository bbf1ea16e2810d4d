// The reference application server (outside/appserver) started for one test
// on a free loopback port, and the lines of its request log.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace testing_support {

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

  int Port = 0;
  // The whole listening line ("listening <port>", then what other endpoints add).
  std::string Banner;

 private:
  bool FTls;
  std::unique_ptr<TChildProcess> FProcess;
};

}  // namespace testing_support
