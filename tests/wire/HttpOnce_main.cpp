// One GET through one of the HTTP libraries, for tests that run it in a
// process of its own (for example on a clock that runs faster):
//   http_once <Indy|WinHttp> <url>
// Prints "start" before the exchange, then "<status> <body as text>", or
// "error <message>" and ends with 1.
#include <cstdio>
#include <exception>
#include <string>

#include "wire/HTTPClient.h"
#include "wire/HTTPLib_Indy.h"
#include "wire/HTTPLib_WinHttp.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_once <Indy|WinHttp> <url>\n");
    return 2;
  }
  const std::string lib = argv[1];
  try {
    auto request = CreateHttpRequest(lib == "Indy" ? CreateIndyHttpLib() : CreateWinHttpLib());
    std::printf("start\n");
    std::fflush(stdout);
    bool ok = false;
    auto response = request->Get(argv[2], "", ok);
    std::istream& in = response->GetDocument();
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%d %s\n", response->GetStatusCode(), body.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
}
