#include "outside/appserver/AppServerTasks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "common/Base64.h"
#include "common/XMLUtils.h"
#include "server/contract/AppServerContract.h"
#include "server/CompressionUtils.h"

namespace AC = AppServerContract;

namespace {

// Limits that keep a test's request from tying the server up.
constexpr int32_t kMaxSleepMs = 10000;
constexpr int64_t kMaxTextBytes = int64_t{256} << 20;

std::string Attr(const pugi::xml_node& ANode, const char* AName) {
  return ANode.attribute(AName).as_string();
}

std::string XmlEscape(const std::string& AText) {
  std::string out;
  for (char c : AText) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A text of exactly ABytes bytes: numbered lines of letters.
std::string MakeText(int64_t ABytes) {
  std::string text;
  text.reserve(static_cast<size_t>(ABytes));
  for (int64_t line = 0; static_cast<int64_t>(text.size()) < ABytes; ++line)
    text += "line " + std::to_string(line) + " abcdefghijklmnopqrstuvwxyz\n";
  text.resize(static_cast<size_t>(ABytes));
  return text;
}

// A file's last-write time as local "YYYY-MM-DDTHH:MM:SS.ZZZ".
std::string FileTimeText(const struct stat& AStat) {
  struct tm local {};
  localtime_r(&AStat.st_mtim.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(AStat.st_mtim.tv_nsec / 1000000 % 1000));
  return text;
}

// Largest part one get_file request may ask for.
constexpr int64_t kMaxPartBytes = int64_t{16} << 20;

}  // namespace

std::string ServedFilePath(const std::string& AFolder, const std::string& ARelative) {
  if (AFolder.empty()) return {};
  std::string path = AFolder;
  size_t start = 0;
  while (start <= ARelative.size()) {
    size_t end = ARelative.find_first_of("\\/", start);
    if (end == std::string::npos) end = ARelative.size();
    const std::string part = ARelative.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") path += "/" + part;
    start = end + 1;
  }
  return path;
}

std::string ServerErrorReply(const std::string& AMessage) {
  return std::string(AC::kErrorPrefix) + "<" + AC::kErrorRoot + " " + AC::kErrorCodeAttr +
         "=\"1\"><" + AC::kErrorMessageElement + "><![CDATA[" + AMessage + "]]></" +
         AC::kErrorMessageElement + "></" + AC::kErrorRoot + ">";
}

std::string TAppServerTasks::Handle(const TAppRequest& ARequest) {
  bool zip = false;
  std::string reply;
  const std::string& m = ARequest.Method;
  if (m == AC::kProcessJobMethod) {
    reply = ProcessTask(ARequest.Task, zip);
  } else if (m == AC::kStartJobMethod) {
    const TXMLNode root = LoadXMLElement(ARequest.Task, false);
    if (!root) return ServerErrorReply("The task is not an XML document");
    TJob job = JobOf(root.Node);
    job.ZipResult = Attr(root.Node, AC::kZipResultAttr) == "1";
    reply = std::string("<RESULT ") + AC::kJobIdItem + "=\"" + std::to_string(AddJob(job)) + "\"/>";
  } else if (m == AC::kGetJobStatusMethod) {
    reply = JobStatus(ARequest.JobID);
  } else if (m == AC::kFetchJobMethod) {
    reply = FetchJob(ARequest.JobID, zip);
  } else if (m == AC::kCancelJobMethod) {
    reply = CancelJob(ARequest.JobID);
  } else if (m == AC::kGetMetadataMethod) {
    reply = "<METADATA provider=\"" + XmlEscape(ARequest.ProviderName) +
            "\"><FIELDS/><HEADER/><PARAMS/></METADATA>";
  } else {
    return ServerErrorReply("Unknown method \"" + m + "\"");
  }
  if (zip) PackPayload(reply);
  return reply;
}

std::string TAppServerTasks::ProcessTask(const std::string& ATask, bool& AZip) {
  const TXMLNode root = LoadXMLElement(ATask, false);
  if (!root) return ServerErrorReply("The task is not an XML document");
  AZip = Attr(root.Node, AC::kZipResultAttr) == "1";
  const std::string action = Attr(root.Node, AC::kActionAttr);
  if (action == "echo") return ATask;
  if (action == "sleep") {
    const int32_t ms = std::clamp(root.Node.attribute("ms").as_int(0), 0, kMaxSleepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "<RESULT slept=\"" + std::to_string(ms) + "\"/>";
  }
  if (action == "text") {
    return MakeText(
        std::clamp<int64_t>(root.Node.attribute("bytes").as_llong(0), 0, kMaxTextBytes));
  }
  if (action == AC::kGetFileAction && root.NodeName() == AC::kClientUpdateRoot)
    return FilePart(root.Node);
  if (action == "vsk") return AC::kVskPrefix + Attr(root.Node, "text");
  if (action == "long") {
    TJob job = JobOf(root.Node);
    job.ZipResult = AZip;
    AZip = false;
    return AC::kJobStartedPrefix + std::to_string(AddJob(job));
  }
  return ServerErrorReply("Unknown action \"" + action + "\" of " + root.NodeName());
}

// One part of a served file: at most max_size bytes from offset, in base64.
std::string TAppServerTasks::FilePart(const pugi::xml_node& ARoot) {
  const std::string name = Attr(ARoot, AC::kFileNameAttr);
  const std::string path = ServedFilePath(FFilesDir, name);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return ServerErrorReply("No file \"" + name + "\"");
  const int64_t size = info.st_size;
  const int64_t offset = std::clamp<int64_t>(ARoot.attribute(AC::kOffsetAttr).as_llong(0), 0, size);
  const int64_t part = std::min(
      size - offset,
      std::clamp<int64_t>(ARoot.attribute(AC::kMaxSizeAttr).as_llong(0), 0, kMaxPartBytes));
  std::string bytes(static_cast<size_t>(part), '\0');
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  if (!file.read(bytes.data(), part)) return ServerErrorReply("Cannot read \"" + name + "\"");
  std::string reply = std::string("<") + AC::kClientUpdateRoot + " " + AC::kPartSizeAttr + "=\"" +
                      std::to_string(part) + "\" " + AC::kFinishedAttr + "=\"" +
                      (offset + part == size ? "1" : "0") + "\" " + AC::kFileTimeAttr + "=\"" +
                      FileTimeText(info) + "\"><" + AC::kFileElement + ">";
  reply.reserve(reply.size() + bytes.size() / 3 * 4 + 64);
  AppendBase64(bytes.data(), bytes.size(), reply);
  reply += std::string("</") + AC::kFileElement + "></" + AC::kClientUpdateRoot + ">";
  return reply;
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
