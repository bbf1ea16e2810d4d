// One task through a transport in a process of its own that counts the heap
// (every operator new and delete): how many bytes at most were held at once
// while the reply came in and was unpacked, above what was held before.
//   reply_peak http <INDY|WINHTTP> <url> <task>
//   reply_peak corba <bridge library> <host:port> <task>
// Prints "taken <reply bytes> <peak>", "refused <peak>" for a reply beyond
// the transport's limit, or "error <message>" (then ends with 1).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "errors/NError.h"
#include "wire/KsComObj.h"
#include "wire/NServerConn.Corba.h"
#include "wire/NServerConn.Http.h"
#include "wire/NServerIntf.h"

namespace {

std::atomic<size_t> live{0}, peak{0};

// Each block carries its size in front of it (16 bytes keep the alignment
// operator new promises).
constexpr size_t kHead = 16;

void* Allocate(size_t ASize) {
  void* block = std::malloc(ASize + kHead);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = ASize;
  const size_t now = live.fetch_add(ASize) + ASize;
  size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + kHead;
}

void Free(void* APointer) {
  if (!APointer) return;
  void* block = static_cast<char*>(APointer) - kHead;
  live.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

std::shared_ptr<INServerConnection> Transport(char** argv) {
  const std::string kind = argv[1];
  if (kind == "http") {
    platform::TMemIniFile ini;
    ini.SetText(std::string("[HTTP]\nHttpLib=") + argv[2] + "\nURL=" + argv[3] + "\n");
    return std::make_shared<TfxHTTPConnection>(&ini);
  }
  RegisterLibraryClasses(argv[2]);
  platform::TMemIniFile ini;
  ini.SetText(std::string("[CORBA]\nServer=") + argv[3] + "\n");
  auto transport = std::make_shared<TCorbaIntf>(&ini);
  transport->Connect("nobody", false);
  return transport;
}

}  // namespace

void* operator new(size_t ASize) { return Allocate(ASize); }
void* operator new[](size_t ASize) { return Allocate(ASize); }
void* operator new(size_t ASize, const std::nothrow_t&) noexcept {
  try {
    return Allocate(ASize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t ASize, const std::nothrow_t& ATag) noexcept {
  return operator new(ASize, ATag);
}
void operator delete(void* APointer) noexcept { Free(APointer); }
void operator delete[](void* APointer) noexcept { Free(APointer); }
void operator delete(void* APointer, size_t) noexcept { Free(APointer); }
void operator delete[](void* APointer, size_t) noexcept { Free(APointer); }

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: reply_peak <http LIB URL|corba BRIDGE HOST:PORT> <task>\n");
    return 2;
  }
  try {
    const std::shared_ptr<INServerConnection> transport = Transport(argv);
    const size_t base = live.load();
    peak = base;
    try {
      const std::string reply = transport->ProcessJob(argv[4], true);
      std::printf("taken %zu %zu\n", reply.size(), peak.load() - base);
    } catch (const ENError& e) {
      if (e.GetMsg() != ReplyTooLargeText(kMaxReplySize)) throw;
      std::printf("refused %zu\n", peak.load() - base);
    }
    return 0;
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
}
