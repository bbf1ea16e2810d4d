// Measures the HTTP transport and the payload compression against peer tools
// in the same run and prints the ratios (higher is better for us):
//   a file in 100000-byte parts through TfxHTTPConnection::ProcessJob (base64
//   in the reply, decoded by the project's codec)  vs  curl fetching the same
//   100000-byte ranges over one kept-alive connection, and vs one whole-file
//   GET by curl
//   PackPayload / UnpackPayload  vs  zlib's compress2 / uncompress
// Every transfer comes from the reference application server on loopback,
// started here on a free port and stopped again.
// Usage: http_bench <work folder> [megabytes] [compression megabytes]. The work
// folder must be empty; the caller removes it afterwards.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/IniFile.h"
#include "wire/CompressionUtils.h"
#include "wire/NServerConn.Http.h"

namespace {

namespace fs = std::filesystem;
using bench_support::Best;
using bench_support::FetchByParts;
using bench_support::RandomBytes;

constexpr int kRounds = 5;
constexpr int64_t kPartBytes = 100000;
const char* kFileName = "bench.bin";

// Business-like XML rows with a small binary attachment now and then.
std::string XmlLikeData(int64_t ASize) {
  std::string text = "<DATA>";
  text.reserve(static_cast<size_t>(ASize) + 4096);
  const std::string blob = RandomBytes(256);
  for (int64_t row = 0; static_cast<int64_t>(text.size()) < ASize; ++row) {
    text += "<ROW ID=\"" + std::to_string(row) + "\" ACCOUNT=\"40101810" +
            std::to_string(100000 + row % 977) + "\" SUM=\"" + std::to_string(row * 37 % 100000) +
            "." + std::to_string(10 + row % 90) + "\" DATE=\"2026-" + std::to_string(10 + row % 3) +
            "-" + std::to_string(10 + row % 19) + "\" NAME=\"Платёжное поручение " +
            std::to_string(row % 5000) + "\"/>\n";
    if (row % 64 == 0) text += "<BIN>" + blob.substr(row % 128, 128) + "</BIN>\n";
  }
  text.resize(static_cast<size_t>(ASize) - 7);
  return text + "</DATA>";
}

// Standard output of a shell command; fails when it cannot run or fails.
std::string Run(const std::string& ACommand) {
  FILE* pipe = popen(ACommand.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + ACommand);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + ACommand);
  return out;
}

// A curl configuration fetching the file as kPartBytes ranges, each written
// away, each reporting its new connections and its size.
std::string CurlRangeConfig(const std::string& AUrl, int64_t ASize) {
  std::string config;
  for (int64_t offset = 0; offset < ASize; offset += kPartBytes) {
    if (offset > 0) config += "next\n";
    config += "url = \"" + AUrl + "\"\nrange = \"" + std::to_string(offset) + "-" +
              std::to_string(std::min(ASize, offset + kPartBytes) - 1) +
              "\"\noutput = \"/dev/null\"\nnoproxy = \"*\"\nsilent\n"
              "write-out = \"%{num_connects} %{size_download}\\n\"\n";
  }
  return config;
}

void BenchTransfer(const std::string& AWork, const std::string& AServerProgram, int64_t ABytes) {
  const std::string folder = AWork + "/files";
  fs::create_directories(folder);
  const std::string data = RandomBytes(ABytes);
  std::ofstream(folder + "/" + kFileName, std::ios::binary).write(data.data(), ABytes);
  bench_support::TBenchServer server(AServerProgram, {"--files", folder});
  const std::string fileUrl = server.Url(std::string("/files/") + kFileName);
  const std::string config = AWork + "/ranges.curl";
  std::ofstream(config) << CurlRangeConfig(fileUrl, ABytes);

  platform::TMemIniFile ini;
  ini.SetText("[HTTP]\nURL=" + server.Url("/app") + "\nHttpLib=Indy\n");
  TfxHTTPConnection conn(&ini);
  bench_support::OpenAnonymousSession(conn);
  std::string received(static_cast<size_t>(ABytes), '\0');
  std::string curlReport;
  const std::vector<double> best =
      Best(kRounds, {
                        [&] { FetchByParts(conn, kFileName, kPartBytes, received); },
                        [&] { curlReport = Run("curl --config '" + config + "'"); },
                        [&] { Run("curl -s --noproxy '*' -o /dev/null '" + fileUrl + "'"); },
                    });
  const double ours = best[0], ranges = best[1], whole = best[2];
  if (received != data) throw std::runtime_error("the parts do not give the file back");
  int64_t connects = 0, bytes = 0, transfers = 0;
  std::istringstream lines(curlReport);
  for (int64_t c, b; lines >> c >> b; ++transfers) connects += c, bytes += b;
  if (bytes != ABytes) throw std::runtime_error("curl's ranges do not add up to the file");
  const double mb = ABytes / 1e6;
  std::printf("transfer of %.0f MB in %lld-byte parts\n", mb, static_cast<long long>(kPartBytes));
  std::printf("  ProcessJob parts (base64)  %8.3f s  %7.1f MB/s\n", ours, mb / ours);
  std::printf("  curl ranges, %lld requests on %lld connection(s)  %8.3f s  %7.1f MB/s\n",
              static_cast<long long>(transfers), static_cast<long long>(connects), ranges,
              mb / ranges);
  std::printf("  curl whole-file GET        %8.3f s  %7.1f MB/s\n", whole, mb / whole);
  std::printf("  ratio to curl ranges       %.2fx (target >= 0.80)\n", ranges / ours);
  std::printf("  ratio to whole-file GET    %.2fx (loopback limit)\n", whole / ours);
}

void BenchCompression(int64_t ABytes) {
  const std::string data = XmlLikeData(ABytes);
  std::string packed, unpacked, zout;
  std::vector<Bytef> zbuf(compressBound(data.size()));
  uLongf zsize = 0;
  const auto pack = [&] {
    packed = data;  // the copy is part of the caller's cost either way
    PackPayload(packed);
  };
  const auto zpack = [&] {
    std::string copy = data;
    zsize = zbuf.size();
    if (compress2(zbuf.data(), &zsize, reinterpret_cast<const Bytef*>(copy.data()), copy.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
      throw std::runtime_error("compress2 failed");
  };
  // zlib alone with the wire's parameters (raw deflate, memory level 9, where
  // compress2 takes 8): how much of the gap the format itself fixes.
  std::vector<Bytef> zbuf9(zbuf.size());  // zbuf keeps compress2's form for uncompress
  const auto zpack9 = [&] {
    std::string copy = data;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    z.next_in = reinterpret_cast<Bytef*>(copy.data());
    z.avail_in = static_cast<uInt>(copy.size());
    z.next_out = zbuf9.data();
    z.avail_out = static_cast<uInt>(zbuf9.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  };
  const auto unpack = [&] {
    unpacked = packed;
    UnpackPayload(unpacked);
  };
  // Like UnpackPayload, every round hands out a fresh buffer of the content.
  const auto zunpack = [&] {
    std::string copy(reinterpret_cast<const char*>(zbuf.data()), zsize);
    zout = std::string(data.size(), '\0');
    uLongf size = zout.size();
    if (uncompress(reinterpret_cast<Bytef*>(zout.data()), &size,
                   reinterpret_cast<const Bytef*>(copy.data()), copy.size()) != Z_OK ||
        size != data.size())
      throw std::runtime_error("uncompress failed");
  };
  pack();  // the unpacking sides need both packed forms from the start
  zpack();
  const std::vector<double> best = Best(kRounds, {pack, zpack, unpack, zunpack, zpack9});
  if (unpacked != data || zout != data) throw std::runtime_error("round trip changed the data");
  const double mb = ABytes / 1e6;
  std::printf("compression of %.0f MB of XML-like text (packed to %.1f%%)\n", mb,
              100.0 * packed.size() / data.size());
  std::printf(
      "  PackPayload    %7.1f MB/s   compress2   %7.1f MB/s   ratio %.2fx (target >= 0.95)\n",
      mb / best[0], mb / best[1], best[1] / best[0]);
  std::printf(
      "  PackPayload    %7.1f MB/s   zlib, memory level 9 %7.1f MB/s   ratio %.2fx (reference)\n",
      mb / best[0], mb / best[4], best[4] / best[0]);
  std::printf(
      "  UnpackPayload  %7.1f MB/s   uncompress  %7.1f MB/s   ratio %.2fx (target >= 0.95)\n",
      mb / best[2], mb / best[3], best[3] / best[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_bench <empty work folder> [megabytes] [compression MB]\n");
    return 2;
  }
  try {
    const std::string server =
        (fs::canonical("/proc/self/exe").parent_path() / "appserver").string();
    BenchTransfer(argv[1], server, int64_t{argc > 2 ? std::stoll(argv[2]) : 200} * 1000000);
    BenchCompression(int64_t{argc > 3 ? std::stoll(argv[3]) : 64} * 1000000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
