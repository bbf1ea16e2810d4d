#include "outside/appserver/AppServerTasks.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "common/XMLUtils.h"
#include "contract/AppServerContract.h"
#include "outside/appserver/AppServerData.h"
#include "outside/appserver/AppServerEdits.h"
#include "wire/CompressionUtils.h"

namespace AC = AppServerContract;

namespace {

// Limits that keep a test's request from tying the server up.
constexpr int32_t kMaxSleepMs = 10000;
constexpr int64_t kMaxTextBytes = int64_t{256} << 20;

// A text of exactly ABytes bytes: numbered lines of letters.
std::string MakeText(int64_t ABytes) {
  std::string text;
  text.reserve(static_cast<size_t>(ABytes));
  for (int64_t line = 0; static_cast<int64_t>(text.size()) < ABytes; ++line)
    text += "line " + std::to_string(line) + " abcdefghijklmnopqrstuvwxyz\n";
  text.resize(static_cast<size_t>(ABytes));
  return text;
}

// A gzip member as PackedZeros says.
std::string GzipZeros(uint64_t ABytes, bool ALie, uint64_t ARandom) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out("\x1F\x8B\x08\0\0\0\0\0\0\0", 10);
  const std::string zeros(size_t{1} << 20, '\0');
  std::string noise(zeros.size(), '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string chunk(size_t{1} << 16, '\0');
  uLong crc = crc32(0, nullptr, 0);
  uint64_t left = ABytes;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const uInt piece = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    const bool random = ABytes - left < ARandom;
    if (random)
      for (char& c : noise) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
      }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(random ? noise.data() : zeros.data()));
    z.avail_in = piece;
    crc = crc32(crc, z.next_in, piece);
    left -= piece;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  const uint32_t trailer[2] = {ALie ? 0u : static_cast<uint32_t>(crc),
                               ALie ? 1000u : static_cast<uint32_t>(ABytes)};
  for (uint32_t value : trailer)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

}  // namespace

std::string PackedZeros(uint64_t ABytes, bool ALie, uint64_t ARandom) {
  static std::mutex lock;
  static std::map<std::tuple<uint64_t, bool, uint64_t>, std::string> made;
  std::lock_guard<std::mutex> guard(lock);
  auto [found, added] = made.try_emplace({ABytes, ALie, ARandom});
  if (added) found->second = AC::kPackedPayloadMarker + GzipZeros(ABytes, ALie, ARandom);
  return found->second;
}

std::string XmlCData(const std::string& AText) {
  std::string out = "<![CDATA[";
  size_t start = 0;
  for (size_t found; (found = AText.find("]]>", start)) != std::string::npos; start = found + 2)
    out += AText.substr(start, found + 2 - start) + "]]><![CDATA[";
  return out + AText.substr(start) + "]]>";
}

std::string ServerErrorReply(const std::string& AMessage) {
  return std::string(AC::kErrorPrefix) + "<" + AC::kErrorRoot + " " + AC::kErrorCodeAttr +
         "=\"1\"><" + AC::kErrorMessageElement + ">" + XmlCData(AMessage) + "</" +
         AC::kErrorMessageElement + "></" + AC::kErrorRoot + ">";
}

TAppReply TAppServerTasks::Handle(const TAppRequest& ARequest) {
  bool zip = false;
  TAppReply reply;
  const std::string& m = ARequest.Method;
  if (m == AC::kProcessJobMethod) {
    reply = ProcessTask(ARequest, zip);
  } else if (m == AC::kStartJobMethod) {
    const TXMLNode root = LoadXMLElement(ARequest.Task, false);
    if (!root) return {ServerErrorReply("The task is not an XML document")};
    TJob job = JobOf(root.Node);
    job.ZipResult = Attr(root.Node, AC::kZipResultAttr) == "1";
    reply.Text =
        std::string("<RESULT ") + AC::kJobIdItem + "=\"" + std::to_string(AddJob(job)) + "\"/>";
  } else if (m == AC::kGetJobStatusMethod) {
    reply.Text = JobStatus(ARequest.JobID);
  } else if (m == AC::kFetchJobMethod) {
    reply.Text = FetchJob(ARequest.JobID, zip);
  } else if (m == AC::kCancelJobMethod) {
    reply.Text = CancelJob(ARequest.JobID);
  } else if (m == AC::kGetMetadataMethod) {
    reply.Text = ProviderMetadata(*FConfig.Get(), ARequest.ProviderName);
  } else {
    return {ServerErrorReply("Unknown method \"" + m + "\"")};
  }
  if (zip) PackPayload(reply.Text);  // only when longer than its threshold
  return reply;
}

TAppReply TAppServerTasks::ProcessTask(const TAppRequest& ARequest, bool& AZip) {
  const TXMLNode root = LoadXMLElement(ARequest.Task, false);
  if (!root) return {ServerErrorReply("The task is not an XML document")};
  AZip = Attr(root.Node, AC::kZipResultAttr) == "1";
  const std::string name = root.NodeName();
  const std::shared_ptr<const TAppConfig> config = FConfig.Get();
  TAppReply reply;
  if (name == AC::kSessionProviderRoot || name == AC::kPublicRoot) {
    reply.Text = FSessions.Handle(root.Node, *config);
    reply.LogItems.emplace_back("action", Attr(root.Node, AC::kActionAttr));
    return reply;
  }
  const bool update = name == AC::kClientUpdateRoot;
  const bool edit = IsDataEdit(root.Node);
  if (update || edit || name == "DATASETFETCH") {
    // These need an open session of this server.
    if (!FSessions.IsOpen(ARequest.SessionID, ARequest.SessionLow32)) {
      reply.Text = ServerErrorReply("Сессия " + std::to_string(ARequest.SessionID) +
                                    " не открыта на сервере приложений");
      return reply;
    }
    if (update) return FUpdate.Handle(root.Node, *config, AZip);
    if (edit) return ApplyDataEdit(*config, root.Node);
    reply.Text = ProviderFetch(*config, root.Node);
    for (const char* item : {"providerName", "paramNames", "paramValues"})
      reply.LogItems.emplace_back(item, Attr(root.Node, item));
    return reply;
  }
  reply.Text = TestAction(root.Node, ARequest.Task, AZip);
  return reply;
}

// The actions the tests of the transport and the jobs drive.
std::string TAppServerTasks::TestAction(const pugi::xml_node& ARoot, const std::string& ATask,
                                        bool& AZip) {
  const std::string action = Attr(ARoot, AC::kActionAttr);
  if (action == "echo") return ATask;
  if (action == "sleep") {
    const int32_t ms = std::clamp(ARoot.attribute("ms").as_int(0), 0, kMaxSleepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "<RESULT slept=\"" + std::to_string(ms) + "\"/>";
  }
  if (action == "text")
    return MakeText(std::clamp<int64_t>(ARoot.attribute("bytes").as_llong(0), 0, kMaxTextBytes));
  if (action == "vsk") return AC::kVskPrefix + Attr(ARoot, "text");
  if (action == "bomb") {
    AZip = false;  // packed already
    return PackedZeros(
        std::clamp<uint64_t>(ARoot.attribute("bytes").as_ullong(0), 0, uint64_t{4} << 30),
        ARoot.attribute("lie").as_bool(false),
        std::clamp<uint64_t>(ARoot.attribute("random").as_ullong(0), 0, uint64_t{256} << 20));
  }
  if (action == "long") {
    TJob job = JobOf(ARoot);
    job.ZipResult = AZip;
    AZip = false;
    return AC::kJobStartedPrefix + std::to_string(AddJob(job));
  }
  return ServerErrorReply("Unknown action \"" + action + "\" of " + ARoot.name());
}

int32_t TAppServerTasks::AddJob(TJob AJob) {
  std::lock_guard<std::mutex> lock(FLock);
  AJob.Start = std::chrono::steady_clock::now();
  const int32_t id = FNextJobID++;
  if (AJob.Result.empty()) AJob.Result = "<RESULT job=\"" + std::to_string(id) + "\"/>";
  FJobs.emplace(id, std::move(AJob));
  return id;
}

// Called with FLock held.
TAppServerTasks::TJob* TAppServerTasks::FindJob(const std::string& AJobID) {
  try {
    auto it = FJobs.find(std::stoi(AJobID));
    return it == FJobs.end() ? nullptr : &it->second;
  } catch (const std::exception&) {
    return nullptr;
  }
}

TAppServerTasks::TJob TAppServerTasks::JobOf(const pugi::xml_node& ARoot) {
  TJob job;
  job.Steps = std::max(0, ARoot.attribute("steps").as_int(1));
  job.StepMs = std::clamp(ARoot.attribute("step_ms").as_int(0), 0, kMaxSleepMs);
  job.Result = Attr(ARoot, "result");
  job.FailStatusAt = ARoot.attribute("fail_status_at").as_int(0);
  return job;
}

int32_t TAppServerTasks::Progress(const TJob& AJob) const {
  if (AJob.StepMs == 0) return AJob.Steps;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - AJob.Start);
  return static_cast<int32_t>(std::min<int64_t>(AJob.Steps, elapsed.count() / AJob.StepMs));
}

std::string TAppServerTasks::JobStatus(const std::string& AJobID) {
  std::lock_guard<std::mutex> lock(FLock);
  TJob* job = FindJob(AJobID);
  if (!job) return ServerErrorReply("Unknown job " + AJobID);
  if (++job->StatusCalls == job->FailStatusAt)
    return ServerErrorReply("Status request " + std::to_string(job->StatusCalls) + " failed");
  const int32_t done = Progress(*job);
  return std::string("<JOB><") + AC::kJobStatusElement + " " + AC::kGlobalWorkAmountAttr + "=\"" +
         std::to_string(job->Steps) + "\" " + AC::kGlobalCompletionStatusAttr + "=\"" +
         std::to_string(done) + "\" " + AC::kGlobalTaskNameAttr + "=\"job " + AJobID + "\" " +
         AC::kLocalWorkAmountAttr + "=\"1\" " + AC::kLocalCompletionStatusAttr + "=\"" +
         (done == job->Steps ? "1" : "0") + "\" " + AC::kLocalTaskNameAttr + "=\"step " +
         std::to_string(done) + "\"/></JOB>";
}

std::string TAppServerTasks::FetchJob(const std::string& AJobID, bool& AZip) {
  std::lock_guard<std::mutex> lock(FLock);
  const TJob* job = FindJob(AJobID);
  if (!job) return ServerErrorReply("Unknown job " + AJobID);
  if (job->Cancelled) return ServerErrorReply("Job " + AJobID + " was cancelled");
  if (Progress(*job) < job->Steps) return ServerErrorReply("Job " + AJobID + " is not finished");
  AZip = job->ZipResult;
  return job->Result;
}

std::string TAppServerTasks::CancelJob(const std::string& AJobID) {
  std::lock_guard<std::mutex> lock(FLock);
  TJob* job = FindJob(AJobID);
  const bool cancelled = job && !job->Cancelled && Progress(*job) < job->Steps;
  if (cancelled) job->Cancelled = true;
  return std::string("<RESULT ") + AC::kCancelOkItem + "=\"" + (cancelled ? "1" : "0") + "\"/>";
}
