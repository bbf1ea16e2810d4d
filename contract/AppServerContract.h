// What the updater relies on from the application server. The server is not
// part of this program: it is reached through the session's transports (HTTP
// or the CORBA bridge) with task documents, and whatever answers the requests
// below as described will do. The reference application server of the tests
// (outside/appserver) is such a peer, written apart from the program: it
// spells these names itself and includes nothing of the program, this header
// neither. All comparisons of these names are case-sensitive unless a
// comment says otherwise.
#pragma once

namespace AppServerContract {

// ---------------------------------------------------------------------------
// Requests
//
// Every request is one task document: UTF-8 XML text whose root element names
// the server object and carries the operation in the attribute "action" and
// the operation's parameters as further attributes or child elements. The
// server answers each request with one reply text.

// Attribute of the task root that names the operation.
inline constexpr char kActionAttr[] = "action";

// A reply (or a compressed request body) that starts with this marker is the
// marker followed by one gzip member; any other body is plain.
inline constexpr char kPackedPayloadMarker[] = "gzipv2";

// Session requests (their attributes and reply attributes: session set-up).
inline constexpr char kSessionProviderRoot[] = "SESSIONPROVIDER";
inline constexpr char kCheckSessionsCountAction[] = "check_sessions_count";
inline constexpr char kLoginAction[] = "login";
inline constexpr char kCertLoginAction[] = "crtlogin";
inline constexpr char kLogoutAction[] = "logout";
inline constexpr char kPublicRoot[] = "PUBLIC";
inline constexpr char kVerifyCertAction[] = "verify_cert";

// Update requests: root element and its three operations.
inline constexpr char kClientUpdateRoot[] = "CLIENTUPDATE";
inline constexpr char kGetResourceDescriptionAction[] = "get_resource_description";
inline constexpr char kCompareFilesAction[] = "compare_files";
inline constexpr char kGetFileAction[] = "get_file";
// Attributes of a file part request: the file's name as the comparison reply
// gave it, the largest part in bytes, and the bytes of the file already received.
inline constexpr char kFileNameAttr[] = "file_name";
inline constexpr char kMaxSizeAttr[] = "max_size";
inline constexpr char kOffsetAttr[] = "offset";
// A file part reply: root attributes with the part's byte count, whether it is
// the last part ("1"/"0") and the file's last-write time; the part's bytes in
// base64 are the content of the first descendant element kFileElement.
inline constexpr char kPartSizeAttr[] = "part_size";
inline constexpr char kFinishedAttr[] = "finished";
inline constexpr char kFileTimeAttr[] = "time";
inline constexpr char kFileElement[] = "FILE";
// What an entry (kFileElement) of the comparison's reply asks, in its
// kActionAttr: the file fetched anew, or removed.
inline constexpr char kFileCopyAction[] = "copy";
inline constexpr char kFileDeleteAction[] = "delete";

// A task made of sub-tasks: each child element of this root is one sub-task,
// and the reply's root holds one result child per sub-task, in order.
inline constexpr char kTaskRoot[] = "TASK";

// ---------------------------------------------------------------------------
// Attributes and elements the client adds to every task it sends

// The server's time limit for the task (in the server's unit); the client sets
// 1000 when it does not wait for the job and the task carries none.
inline constexpr char kTimeoutAttr[] = "timeout";
// MD5 (32 lower-case hex digits) of the root's name followed by the values of
// the attributes in kTrustCodeSourceAttrs; the server may check it.
inline constexpr char kTrustCodeAttr[] = "TRUST_CODE";
// Root attributes whose values enter the TRUST_CODE digest, in this order.
inline constexpr const char* kTrustCodeSourceAttrs[] = {
    "action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"};
// "1": the server may send the reply packed (kPackedPayloadMarker); "0": not.
inline constexpr char kZipResultAttr[] = "zip_result";
// Added to the task root once per error the user chose to ignore, before the
// task is sent again: attribute "id" = the error code, "param" = its parameter.
inline constexpr char kIgnoreExceptionElement[] = "ignore_exception";
inline constexpr char kIgnoreExceptionIdAttr[] = "id";
inline constexpr char kIgnoreExceptionParamAttr[] = "param";

// ---------------------------------------------------------------------------
// Synchronous replies
//
// A reply is one of: the final result; kJobStartedPrefix and a decimal job
// number (the client then polls the job); an error text. A text that starts
// with none of the error prefixes below is not an error.

// "job started:" followed by the decimal job number.
inline constexpr char kJobStartedPrefix[] = "job started:";
// "error:" followed by a server error document.
inline constexpr char kErrorPrefix[] = "error:";
// "exception:" followed by an error document the client wrote for a local
// failure; read exactly like kErrorPrefix.
inline constexpr char kExceptionPrefix[] = "exception:";
// "VSK-" followed by a four-digit code and a plain-text message.
inline constexpr char kVskPrefix[] = "VSK-";

// Server error document. Readers do not check the root's name; the client
// writes kErrorRoot.
inline constexpr char kErrorRoot[] = "ERROR";
// Attribute of the root: the decimal error code.
inline constexpr char kErrorCodeAttr[] = "code";
// Children of the root, their content in CDATA sections.
inline constexpr char kErrorMessageElement[] = "MESSAGE";
inline constexpr char kErrorAlterMsgElement[] = "ALTERMSG";
inline constexpr char kErrorParamsElement[] = "PARAMS";
// Child container of the root, present when the error may be ignored; its
// child elements of the same name are the ignore parameters, each with the
// attributes kIgnoreParamCodeAttr and kIgnoreParamParamAttr.
inline constexpr char kIgnoreParamsElement[] = "IGNORE_PARAMS";
inline constexpr char kIgnoreParamCodeAttr[] = "CODE";
inline constexpr char kIgnoreParamParamAttr[] = "PARAM";

// Result children that the client shows to the user and removes: under the
// reply's root, or under each sub-task result of a kTaskRoot reply (any case).
inline constexpr char kWarningsElement[] = "WARNINGS";
inline constexpr char kHintsElement[] = "HINTS";

// Per sub-task result of a kTaskRoot reply: "completed" is kCompletedTrue
// (the sub-task is done; the client drops it from the task before a repeat),
// kCompletedFalse (it failed; its child kSubTaskErrorElement holds the server
// error document in CDATA) or anything else (not run).
inline constexpr char kCompletedAttr[] = "completed";
inline constexpr char kCompletedTrue[] = "true";
inline constexpr char kCompletedFalse[] = "false";
inline constexpr char kSubTaskErrorElement[] = "errStr";

// ---------------------------------------------------------------------------
// Job operations (both transports)
//
// Start: the task is accepted as a long job; the reply holds job_id="<n>".
// Status: an XML document whose root has the child kJobStatusElement with the
//   six attributes below, or (CORBA bridge) an array of the six values in the
//   same order. The job is complete when global completion >= global amount.
// Fetch: the final result of the finished job, like a synchronous reply.
// Cancel: the reply holds ok="<n>"; n > 0 means the job was cancelled.
inline constexpr char kJobIdItem[] = "job_id";
inline constexpr char kCancelOkItem[] = "ok";
inline constexpr char kJobStatusElement[] = "status";
inline constexpr char kGlobalWorkAmountAttr[] = "global_work_amount";
inline constexpr char kGlobalCompletionStatusAttr[] = "global_completion_status";
inline constexpr char kGlobalTaskNameAttr[] = "global_task_name";
inline constexpr char kLocalWorkAmountAttr[] = "local_work_amount";
inline constexpr char kLocalCompletionStatusAttr[] = "local_completion_status";
inline constexpr char kLocalTaskNameAttr[] = "local_task_name";

// HTTP transport: every operation is one POST; the operation name travels in
// the form field (or, for a compressed job_process, the header) "method",
// together with "sessionid".
inline constexpr char kMethodField[] = "method";
inline constexpr char kSessionIdField[] = "sessionid";
inline constexpr char kTaskField[] = "task";
inline constexpr char kJobIdField[] = "job_id";
inline constexpr char kProviderNameField[] = "provider_name";
inline constexpr char kProcessJobMethod[] = "job_process";
inline constexpr char kStartJobMethod[] = "job_start";
inline constexpr char kCancelJobMethod[] = "job_cancel";
inline constexpr char kGetJobStatusMethod[] = "job_get_status";
inline constexpr char kFetchJobMethod[] = "job_fetch";
inline constexpr char kGetMetadataMethod[] = "get_metadata";

}  // namespace AppServerContract
