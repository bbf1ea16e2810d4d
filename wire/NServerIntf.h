// The interfaces of the wire layer: the transport a session talks through,
// the bound on its replies and the progress record of a server job.
// Interfaces are abstract classes held by std::shared_ptr; the order of their
// operations is the order of their slots and stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Variant.h"

// The most bytes one reply of the application server may hold, on the wire
// and unpacked, unless a tighter limit is set for a request: 32 MiB. The
// largest replies a workstation gets are file comparisons of whole
// installations (a hundred bytes or so per file: several hundred thousand
// files fit), while a reply of that size costs the program a few times its
// bytes at most (the text, its unpacked copy and its document), far below
// what would hurt a workstation.
inline constexpr size_t kMaxReplySize = size_t{32} << 20;

// The message for a reply beyond ALimit bytes: Russian, naming the limit.
std::string ReplyTooLargeText(size_t ALimit);

// Fails with ENError (no code) carrying ReplyTooLargeText(ALimit).
[[noreturn]] void RaiseReplyTooLarge(size_t ALimit);

// What the replies of a transport's calls are, for the deadline of each
// exchange: the parts of a file an update fetches (the ExchangeTimeout
// setting), the logout of a session (kLogoutSeconds from its start,
// connecting included: a server that does not answer at once is not waited
// for when the session ends), or anything else (kOtherExchangeFactor times
// ExchangeTimeout).
enum class TNServerReplyKind { Other, FilePart, Logout };

// The most seconds the logout of a session may take, connecting included.
inline constexpr int kLogoutSeconds = 3;

// A transport that bounds the replies it takes in: each reply is refused as
// it arrives once it goes beyond the limit (and a packed one once it unpacks
// beyond it), with RaiseReplyTooLarge; and each exchange ends, as a lost
// connection, once it has taken longer than the deadline of its kind of
// reply. Transports offer it beside INServerConnection; the session reaches
// it with SetReplyLimit.
class INServerReplyLimit {
 public:
  virtual ~INServerReplyLimit();
  // The limit of the replies of the calls that start from now on; 0 puts
  // kMaxReplySize back. Any thread.
  virtual void SetReplyLimit(size_t ABytes) = 0;
  // The limit in force (kMaxReplySize unless one was set). Any thread.
  virtual size_t GetReplyLimit() = 0;
  // The kind of the replies of the calls that start from now on, which
  // chooses their deadline. Any thread.
  virtual void SetReplyKind(TNServerReplyKind AKind) = 0;
  // The kind in force (Other unless one was set). Any thread.
  virtual TNServerReplyKind GetReplyKind() = 0;
};

// The message of an exchange that took longer than its deadline of ASeconds,
// naming the setting that bounds it.
std::string DeadlineText(int ASeconds);

// The transport of a session: HTTP or the CORBA bridge. Implementations
// accept concurrent calls from job threads and the main thread; failures are
// exceptions (a lost server connection is an ENError with code E_ABORT).
class INServerConnection {
 public:
  // Interface identifier of the transport interface.
  static constexpr char IID[] = "{3C265B71-0E2C-4F0D-B7CF-026F738B7B93}";

  virtual ~INServerConnection();
  // "HTTP" or "CORBA".
  virtual std::string GetConnectionMode() = 0;
  // First step of every login; ACertificateLogin for a certificate login.
  virtual void Connect(const std::string& AUserName, bool ACertificateLogin) = 0;
  // After a failed login and at the end of a logout.
  virtual void Disconnect() = 0;
  // Keeps the session identifier the server gave at login for later requests.
  virtual void SetSessionID(int64_t ASessionID) = 0;
  // First step of a logout.
  virtual void PrepareLogout() = 0;
  // Sends one task document and returns the server's reply text; with
  // ACompress the request body may be packed.
  virtual std::string ProcessJob(const std::string& ATask, bool ACompress) = 0;
  // Starts the task as a long job; returns the server's job number.
  virtual int32_t StartJob(const std::string& ATask) = 0;
  // Asks the server to cancel the job; true when it did.
  virtual bool CancelJob(int32_t AJob_ID) = 0;
  // The job's progress: XML text, or an array of six values (see TNServerJobStatus).
  virtual platform::Variant GetJobStatus(int32_t AJob_ID) = 0;
  // The final reply text of a finished job.
  virtual std::string FetchJob(int32_t AJob_ID) = 0;
  // The description of a data provider: XML text or an array.
  virtual platform::Variant GetMetadata(const std::string& AProviderName) = 0;
};

// Progress of a server job, in the order the server reports it. The job is
// complete when globalCompletionStatus reaches globalWorkAmount.
struct TNServerJobStatus {
  int32_t globalWorkAmount = 0;
  int32_t globalCompletionStatus = 0;
  std::string globalTaskName;
  int32_t localWorkAmount = 0;
  int32_t localCompletionStatus = 0;
  std::string localTaskName;

  // Field-wise equality.
  bool operator==(const TNServerJobStatus&) const = default;
};

// Reads a job status as the transports give it: XML text whose root has the
// child "status" with the six attributes, or an array whose elements 0 to 5
// hold the six values. Fails with the XML parser's errors, with "XML format
// error: child node with name "status" not found", with EConvertError for a
// value that is no integer and EVariantBoundsError for an array that is too
// short or no array.
TNServerJobStatus DecodeJobStatus(const platform::Variant& AStatus);
