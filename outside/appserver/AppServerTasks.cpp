#include "outside/appserver/AppServerTasks.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "outside/appserver/AppServerData.h"
#include "outside/appserver/AppServerEdits.h"
#include "outside/appserver/AppServerPacking.h"

namespace {

// Limits that keep a test's request from tying the server up.
constexpr int32_t kMaxSleepMs = 10000;
// 256 MiB, or 268435456 bytes.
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

// A task document: UTF-8 XML with one root element.
struct TTask {
  pugi::xml_document Doc;
  pugi::xml_node Root;
  explicit operator bool() const { return Root; }
};

// The task parsed; no root when it is not XML.
std::unique_ptr<TTask> ParseTask(const std::string& AText) {
  auto task = std::make_unique<TTask>();
  if (task->Doc.load_buffer(AText.data(), AText.size(), pugi::parse_default, pugi::encoding_utf8))
    task->Root = task->Doc.document_element();
  return task;
}

}  // namespace

std::string PackedZeros(uint64_t ABytes, bool ALie, uint64_t ARandom) {
  static std::mutex lock;
  static std::map<std::tuple<uint64_t, bool, uint64_t>, std::string> made;
  std::lock_guard<std::mutex> guard(lock);
  auto [found, added] = made.try_emplace({ABytes, ALie, ARandom});
  if (added) found->second = std::string("gzipv2") + GzipZeros(ABytes, ALie, ARandom);
  return found->second;
}

TAppReply TAppServerTasks::Handle(const TAppRequest& ARequest) {
  bool zip = false;
  TAppReply reply;
  const std::string& m = ARequest.Method;
  if (m == "job_process") {
    reply = ProcessTask(ARequest, zip);
  } else if (m == "job_start") {
    const auto task = ParseTask(ARequest.Task);
    if (!*task) return {ServerErrorReply("The task is not an XML document")};
    TJob job = JobOf(task->Root);
    job.ZipResult = Attr(task->Root, "zip_result") == "1";
    reply.Text = "<RESULT job_id=\"" + std::to_string(AddJob(job)) + "\"/>";
  } else if (m == "job_get_status") {
    reply.Text = JobStatus(ARequest.JobID);
  } else if (m == "job_fetch") {
    reply.Text = FetchJob(ARequest.JobID, zip);
  } else if (m == "job_cancel") {
    reply.Text = CancelJob(ARequest.JobID);
  } else if (m == "get_metadata") {
    reply.Text = ProviderMetadata(*FConfig.Get(), ARequest.ProviderName);
  } else {
    return {ServerErrorReply("Unknown method \"" + m + "\"")};
  }
  if (zip && reply.Text.size() > kPackAbove) reply.Text = PackBody(reply.Text);
  return reply;
}

TAppReply TAppServerTasks::ProcessTask(const TAppRequest& ARequest, bool& AZip) {
  const auto task = ParseTask(ARequest.Task);
  if (!*task) return {ServerErrorReply("The task is not an XML document")};
  const pugi::xml_node& root = task->Root;
  AZip = Attr(root, "zip_result") == "1";
  const std::string name = root.name();
  const std::shared_ptr<const TAppConfig> config = FConfig.Get();
  TAppReply reply;
  if (name == "SESSIONPROVIDER" || name == "PUBLIC") {
    reply.Text = FSessions.Handle(root, *config);
    reply.LogItems.emplace_back("action", Attr(root, "action"));
    return reply;
  }
  const bool update = name == "CLIENTUPDATE";
  const bool edit = IsDataEdit(root);
  if (update || edit || name == "DATASETFETCH") {
    // These need an open session of this server.
    if (!FSessions.IsOpen(ARequest.SessionID, ARequest.SessionLow32)) {
      reply.Text = ServerErrorReply("Сессия " + std::to_string(ARequest.SessionID) +
                                    " не открыта на сервере приложений");
      return reply;
    }
    if (update) return FUpdate.Handle(root, *config, AZip);
    if (edit) return ApplyDataEdit(*config, root);
    reply.Text = ProviderFetch(*config, root);
    for (const char* item : {"providerName", "paramNames", "paramValues"})
      reply.LogItems.emplace_back(item, Attr(root, item));
    return reply;
  }
  reply.Text = TestAction(root, ARequest.Task, AZip);
  return reply;
}

// The actions the tests of the transport and the jobs drive.
std::string TAppServerTasks::TestAction(const pugi::xml_node& ARoot, const std::string& ATask,
                                        bool& AZip) {
  const std::string action = Attr(ARoot, "action");
  if (action == "echo") return ATask;
  if (action == "sleep") {
    const int32_t ms = std::clamp(ARoot.attribute("ms").as_int(0), 0, kMaxSleepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "<RESULT slept=\"" + std::to_string(ms) + "\"/>";
  }
  if (action == "text")
    return MakeText(std::clamp<int64_t>(ARoot.attribute("bytes").as_llong(0), 0, kMaxTextBytes));
  if (action == "vsk") return "VSK-" + Attr(ARoot, "text");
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
    return "job started:" + std::to_string(AddJob(job));
  }
  return ServerErrorReply("Unknown action \"" + action + "\" of " + ARoot.name());
}

// The clock starts here, and the default result is made here because it names the identifier just
// assigned. Entries are not removed, so a finished job's result can be fetched again.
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
  // std::stoi throws on text that is no number or is out of range; that counts as an unknown job.
  // The pointer returned may be used only while the caller holds FLock.
  try {
    auto it = FJobs.find(std::stoi(AJobID));
    return it == FJobs.end() ? nullptr : &it->second;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// With no attributes the job has one step of 0 ms and is finished at once.
TAppServerTasks::TJob TAppServerTasks::JobOf(const pugi::xml_node& ARoot) {
  TJob job;
  job.Steps = std::max(0, ARoot.attribute("steps").as_int(1));
  job.StepMs = std::clamp(ARoot.attribute("step_ms").as_int(0), 0, kMaxSleepMs);
  job.Result = Attr(ARoot, "result");
  job.FailStatusAt = ARoot.attribute("fail_status_at").as_int(0);
  return job;
}

// Steps done by the clock, at most Steps: 5 steps of 200 ms give 2 after 450 ms and 5 from 1000 ms
// on. Cancelling does not stop the count, so callers test Cancelled themselves.
int32_t TAppServerTasks::Progress(const TJob& AJob) const {
  // A step of 0 ms means finished; it also keeps the division below from dividing by zero.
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
  return "<JOB><status global_work_amount=\"" + std::to_string(job->Steps) +
         "\" global_completion_status=\"" + std::to_string(done) + "\" global_task_name=\"job " +
         XmlAttr(AJobID) + "\" local_work_amount=\"1\" local_completion_status=\"" +
         (done == job->Steps ? "1" : "0") + "\" local_task_name=\"step " + std::to_string(done) +
         "\"/></JOB>";
}

std::string TAppServerTasks::FetchJob(const std::string& AJobID, bool& AZip) {
  std::lock_guard<std::mutex> lock(FLock);
  const TJob* job = FindJob(AJobID);
  if (!job) return ServerErrorReply("Unknown job " + AJobID);
  // Tested before the progress, which would reach the end even for a cancelled job.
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
  return std::string("<RESULT ok=\"") + (cancelled ? "1" : "0") + "\"/>";
}
