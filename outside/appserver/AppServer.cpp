// The reference application server: a threaded HTTP(S) server on loopback
// that answers the HTTP wire protocol of the updater. See README.md beside
// this file for its command line, its paths and its request log.
#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/appserver/AppServerConnections.h"
#include "outside/appserver/AppServerCorba.h"
#include "outside/appserver/AppServerFiles.h"
#include "outside/appserver/AppServerPacking.h"
#include "outside/appserver/AppServerTasks.h"

namespace {

struct TOptions {
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0: any free port
  std::string Cert, Key, ClientCA;
  bool Tls13Only = false;
  std::string FilesDir;
  std::string Root;
};

// One line per request, for tests to read back through GET /log.
class TRequestLog {
 public:
  void Add(std::string ALine) {
    std::lock_guard<std::mutex> lock(FLock);
    FStarts.push_back(FLines.size());
    FLines += ALine + "\n";
  }
  // The lines from the AFrom-th (0-based) on.
  std::string Text(size_t AFrom = 0) {
    std::lock_guard<std::mutex> lock(FLock);
    return AFrom < FStarts.size() ? FLines.substr(FStarts[AFrom]) : std::string();
  }

 private:
  std::mutex FLock;
  std::string FLines;
  std::vector<size_t> FStarts;  // where each line begins
};

// Tabs and line breaks escaped so that one request stays one log line.
std::string LogValue(const std::string& AText, size_t ALimit = 200) {
  std::string out;
  for (char c : AText.substr(0, ALimit)) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string PercentDecode(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size() && HexDigit(AText[i + 1]) >= 0 &&
        HexDigit(AText[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(AText[i + 1]) * 16 + HexDigit(AText[i + 2]));
      i += 2;
    } else {
      out += AText[i];
    }
  }
  return out;
}

// The fields of a form body: name=value pairs joined with "&".
std::multimap<std::string, std::string> ParseForm(const std::string& ABody) {
  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  while (start <= ABody.size()) {
    size_t end = ABody.find('&', start);
    if (end == std::string::npos) end = ABody.size();
    const std::string item = ABody.substr(start, end - start);
    const size_t eq = item.find('=');
    if (!item.empty())
      fields.emplace(PercentDecode(item.substr(0, eq)),
                     eq == std::string::npos ? "" : PercentDecode(item.substr(eq + 1)));
    start = end + 1;
  }
  return fields;
}

std::string Field(const std::multimap<std::string, std::string>& AFields, const char* AName) {
  auto it = AFields.find(AName);
  return it == AFields.end() ? std::string() : it->second;
}

// Decodes a wire request: a binary call carries the headers "method" and
// "sessionid" and the task as its body (plain, or "gzipv2" and a gzip
// member); a form call carries the fields "method", "sessionid", "task",
// "job_id" and "provider_name" in its form body. Fails with
// EPackedBodyError for a packed body that does not unpack.
TAppRequest DecodeRequest(const httplib::Request& AReq, bool& APacked) {
  TAppRequest request;
  APacked = IsPackedBody(AReq.body);
  if (AReq.has_header("method")) {
    request.Method = AReq.get_header_value("method");
    request.SessionID = std::atoll(AReq.get_header_value("sessionid").c_str());
    request.Task = UnpackBody(AReq.body, kMaxUnpackedBody);
    return request;
  }
  const auto fields = ParseForm(AReq.body);
  request.Method = Field(fields, "method");
  request.SessionID = std::atoll(Field(fields, "sessionid").c_str());
  request.Task = Field(fields, "task");
  request.JobID = Field(fields, "job_id");
  request.ProviderName = Field(fields, "provider_name");
  return request;
}

void LogRequest(TRequestLog& ALog, const httplib::Request& AReq, const TAppRequest& ARequest,
                bool APacked, const TAppReply& AReply) {
  std::string items;
  for (const auto& [name, value] : AReply.LogItems) items += "\t" + name + "=" + LogValue(value);
  ALog.Add("path=" + LogValue(AReq.path) + "\tpeer=" + std::to_string(AReq.remote_port) + "\top=" +
           LogValue(ARequest.Method) + "\tsessionid=" + std::to_string(ARequest.SessionID) +
           "\thdr_method=" + LogValue(AReq.get_header_value("method")) +
           "\thdr_sessionid=" + LogValue(AReq.get_header_value("sessionid")) +
           "\tcontent_type=" + LogValue(AReq.get_header_value("Content-Type")) +
           "\taccept=" + LogValue(AReq.get_header_value("Accept")) +
           "\taccept_encoding=" + LogValue(AReq.get_header_value("Accept-Encoding")) +
           "\tcookie=" + LogValue(AReq.get_header_value("Cookie")) +
           "\tx_test=" + LogValue(AReq.get_header_value("X-Test")) +
           "\tvia=" + LogValue(AReq.get_header_value("Via")) + "\tpacked=" + (APacked ? "1" : "0") +
           "\tbody_bytes=" + std::to_string(AReq.body.size()) +
           "\tbody=" + LogValue(AReq.body, 120) + items + (AReply.Drop ? "\tdropped=1" : ""));
}

// A reply one byte a second: each call of the provider sends one byte and
// waits; a client that went away ends it.
void SendTrickling(std::string AText, httplib::Response& ARes) {
  auto text = std::make_shared<std::string>(std::move(AText));
  ARes.set_content_provider(text->size(), "text/plain; charset=utf-8",
                            [text](size_t offset, size_t, httplib::DataSink& sink) {
                              if (!sink.write(text->data() + offset, 1)) return false;
                              std::this_thread::sleep_for(std::chrono::seconds(1));
                              return true;
                            });
}

// The first bytes of a reply, then nothing while the client waits, for a
// minute at most; a client that went away ends it.
void SendStalling(std::string AText, httplib::Response& ARes) {
  auto text = std::make_shared<std::string>(std::move(AText));
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  ARes.set_content_provider(text->size(), "text/plain; charset=utf-8",
                            [text, until](size_t offset, size_t, httplib::DataSink& sink) {
                              if (offset == 0)
                                return sink.write(text->data(),
                                                  std::min<size_t>(text->size() - 1, 64));
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                              return sink.is_writable() && std::chrono::steady_clock::now() < until;
                            });
}

// The reply's text, FloodBytes of "A" and its tail, in chunks for as long as
// the client takes them; the request log then gets a line with the bytes
// sent ("fault=flood", "sent_bytes").
void SendFlood(TAppReply AReply, const std::string& APath, TRequestLog& ALog,
               httplib::Response& ARes) {
  struct TFlood {
    std::string Head, Tail;
    size_t Bytes = 0, Sent = 0;
  };
  auto flood = std::make_shared<TFlood>(
      TFlood{std::move(AReply.Text), std::move(AReply.FloodTail), AReply.FloodBytes});
  const std::string chunk(64 * 1024, 'A');
  ARes.set_chunked_content_provider(
      "text/plain; charset=utf-8",
      [flood, chunk](size_t offset, httplib::DataSink& sink) {
        const auto send = [&](const char* AData, size_t ASize) {
          if (!sink.write(AData, ASize)) return false;
          flood->Sent += ASize;
          return true;
        };
        if (offset == 0) return send(flood->Head.data(), flood->Head.size());
        const size_t done = offset - flood->Head.size();
        if (done < flood->Bytes)
          return send(chunk.data(), std::min(chunk.size(), flood->Bytes - done));
        if (!send(flood->Tail.data(), flood->Tail.size())) return false;
        sink.done();
        return true;
      },
      [flood, APath, &ALog](bool) {
        ALog.Add("path=" + LogValue(APath) +
                 "\tfault=flood\tsent_bytes=" + std::to_string(flood->Sent));
      });
}

void ServeApplication(TAppServerTasks& ATasks, TRequestLog& ALog, const httplib::Request& AReq,
                      httplib::Response& ARes) {
  bool packed = false;
  TAppReply reply;
  TAppRequest request;
  try {
    request = DecodeRequest(AReq, packed);
    reply = ATasks.Handle(request);
  } catch (const std::exception& e) {
    reply.Text = ServerErrorReply(std::string("Bad request: ") + e.what());
  }
  LogRequest(ALog, AReq, request, packed, reply);
  if (reply.Drop) {
    // Promises a reply and breaks the connection after a few bytes.
    ARes.set_content_provider(100000, "text/plain",
                              [](size_t offset, size_t, httplib::DataSink& sink) {
                                if (offset == 0) sink.write("<CLIENTUPDATE", 13);
                                return false;
                              });
    return;
  }
  switch (reply.Pace) {
    case TAppPace::Trickle:
      return SendTrickling(std::move(reply.Text), ARes);
    case TAppPace::Stall:
      return SendStalling(std::move(reply.Text), ARes);
    case TAppPace::Flood:
      return SendFlood(std::move(reply), AReq.path, ALog, ARes);
    case TAppPace::Whole:
      break;
  }
  // Moved rather than copied by set_content: replies may be large.
  ARes.body = std::move(reply.Text);
  ARes.set_header("Content-Type", "text/plain; charset=utf-8");
}

// Redirects /redirect/<code>/<count>/<rest> <count> more times, then to
// /<rest>; "?pad=1" puts blanks around the Location value, "?to=<value>"
// sends that value as it is (a relative address, another scheme).
void ServeRedirect(const httplib::Request& AReq, httplib::Response& ARes, bool ATls) {
  const int code = std::stoi(AReq.matches[1]);
  const int count = std::stoi(AReq.matches[2]);
  const std::string rest = AReq.matches[3];
  const std::string next =
      count > 0 ? "/redirect/" + std::to_string(code) + "/" + std::to_string(count - 1) + rest
                : rest;
  std::string location = (ATls ? "https://" : "http://") + AReq.get_header_value("Host") + next;
  if (AReq.get_param_value("pad") == "1") location = "  " + location + "  ";
  if (AReq.has_param("to")) location = AReq.get_param_value("to");
  ARes.status = code;
  ARes.set_header("Location", location);
  ARes.set_content("moved", "text/plain");
}

// Promises 1000 bytes, sends 10 and drops the connection.
void ServeClose(const httplib::Request&, httplib::Response& ARes) {
  ARes.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset == 0) sink.write("0123456789", 10);
    return false;
  });
}

// GET /files/<name>: the file under the served folder. The bytes come from a
// content provider that reads only what is sent, so that byte ranges (which
// the HTTP library applies) cost only their own size.
void ServeFile(const std::string& AFolder, const httplib::Request& AReq, httplib::Response& ARes) {
  const std::string path = ServedFilePath(AFolder, AReq.matches[1]);
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary | std::ios::ate);
  if (path.empty() || !*file) {
    ARes.status = 404;
    return;
  }
  const auto size = static_cast<size_t>(file->tellg());
  ARes.set_content_provider(size, "application/octet-stream",
                            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                              char buffer[65536];
                              const size_t n = std::min(length, sizeof buffer);
                              file->seekg(static_cast<std::streamoff>(offset));
                              if (!file->read(buffer, static_cast<std::streamsize>(n)))
                                return false;
                              return sink.write(buffer, n);
                            });
}

void InstallRoutes(httplib::Server& AServer, TAppServerTasks& ATasks, TRequestLog& ALog,
                   TConnectionFigures& AConnections, const TOptions& AOptions) {
  const bool tls = !AOptions.Cert.empty();
  AServer.Get("/log", [&](const httplib::Request& req, httplib::Response& res) {
    // "?from=<n>": the lines from the n-th (0-based) on.
    res.set_content(ALog.Text(std::strtoul(req.get_param_value("from").c_str(), nullptr, 10)),
                    "text/plain");
  });
  AServer.Get("/stats", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(AConnections.Text(req.get_param_value("reset") == "1") + "\n", "text/plain");
  });
  const auto redirect = [tls, &ALog](const httplib::Request& req, httplib::Response& res) {
    ALog.Add("path=" + LogValue(req.path) + "\tpeer=" + std::to_string(req.remote_port) +
             "\tbody=" + LogValue(req.body, 120));
    ServeRedirect(req, res, tls);
  };
  AServer.Post(R"(/redirect/(30[12])/(\d+)(/.*))", redirect);
  AServer.Get(R"(/redirect/(30[12])/(\d+)(/.*))", redirect);
  AServer.Post(R"(/status/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  });
  AServer.Post("/close", ServeClose);
  AServer.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ServeApplication(ATasks, ALog, req, res);
  });
  AServer.Get("/files/(.+)", [&ATasks](const httplib::Request& req, httplib::Response& res) {
    ServeFile(ATasks.Config()->ReferenceDir, req, res);
  });
  AServer.set_tcp_nodelay(true);
  AServer.set_payload_max_length(size_t{512} << 20);
}

bool SetUpTls(SSL_CTX& ACtx, const TOptions& AOptions) {
  if (SSL_CTX_use_certificate_chain_file(&ACtx, AOptions.Cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(&ACtx, AOptions.Key.c_str(), SSL_FILETYPE_PEM) != 1)
    return false;
  if (!AOptions.ClientCA.empty()) {
    if (SSL_CTX_load_verify_locations(&ACtx, AOptions.ClientCA.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_verify(&ACtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  SSL_CTX_set_min_proto_version(&ACtx, AOptions.Tls13Only ? TLS1_3_VERSION : TLS1_2_VERSION);
  return true;
}

bool ParseOptions(int argc, char** argv, TOptions& AOptions) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--tls13-only")
      AOptions.Tls13Only = true;
    else if (!hasValue)
      return false;
    else if (a == "--host")
      AOptions.Host = args[++i];
    else if (a == "--port")
      AOptions.Port = std::stoi(args[++i]);
    else if (a == "--cert")
      AOptions.Cert = args[++i];
    else if (a == "--key")
      AOptions.Key = args[++i];
    else if (a == "--client-ca")
      AOptions.ClientCA = args[++i];
    else if (a == "--files")
      AOptions.FilesDir = args[++i];
    else if (a == "--root")
      AOptions.Root = args[++i];
    else
      return false;
  }
  return AOptions.Cert.empty() == AOptions.Key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  TCorbaEndpointOptions corbaOptions;
  if (!TakeCorbaOptions(argc, argv, corbaOptions) || !ParseOptions(argc, argv, options)) {
    std::cerr << "usage: appserver [--host H] [--port P] [--cert F --key F [--client-ca F] "
                 "[--tls13-only]] [--root DIR] [--files DIR]\n"
              << kCorbaUsage;
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  std::unique_ptr<httplib::Server> server;
  if (options.Cert.empty())
    server = std::make_unique<httplib::Server>();
  else
    server = std::make_unique<httplib::SSLServer>(
        [&options](SSL_CTX& ctx) { return SetUpTls(ctx, options); });
  if (!server->is_valid()) {
    std::cerr << "appserver: cannot set up TLS\n";
    return 1;
  }
  TAppServerTasks tasks(options.Root, options.FilesDir);
  TRequestLog log;
  TConnectionFigures connections;
  SetUpConnections(*server, connections);
  InstallRoutes(*server, tasks, log, connections, options);
  const auto corba =
      StartCorbaEndpoint(corbaOptions, tasks, [&log](const std::string& line) { log.Add(line); });
  const int port = options.Port == 0
                       ? server->bind_to_any_port(options.Host)
                       : (server->bind_to_port(options.Host, options.Port) ? options.Port : -1);
  if (port <= 0 || !WidenBacklog()) {
    std::cerr << "appserver: cannot listen on " << options.Host << "\n";
    return 1;
  }
  std::cout << "listening " << port << (corba ? corba->ListeningText() : "") << std::endl;
  return server->listen_after_bind() ? 0 : 1;
}
