// Server jobs: a task document sent through a session. The server answers at
// once, or starts a long job whose status a worker of the thread pool polls,
// with back-off, until the result can be fetched; then the caller's result
// procedure runs, and may ask for the job to run again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/XMLUtils.h"
#include "jobs/NServerIntf.Jobs.h"

// A new job for the session (not owned; it must outlive the job) and the task
// document's root element. Flags bit 0: send the task from the calling
// thread even when the caller does not wait.
std::shared_ptr<INServerJob> NewServerJob(INServerJobSession* AServer, const TXMLNode& ATaskDoc,
                                          int AFlags);
// As above with flags 1, the form every job of the updater is made with.
std::shared_ptr<INServerJob> NewServerJob(INServerJobSession* AServer, const TXMLNode& ATaskDoc);

// Runs the task document as a job of the session (NewServerJob with flags 1,
// then Run) and returns the job. With AWait it returns after the result
// procedure; a result procedure's exception reaches the caller.
std::shared_ptr<INServerJob> ExecServerJob(INServerJobSession& ASession, const TXMLNode& ADoc,
                                           bool AWait, TNServerJobResultProc AResultProc);

// The "TRUST_CODE" of a task root: the MD5 digest, as 32 lower-case hex
// digits, of the root's name followed by the values of its attributes
// "action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name".
std::string TaskTrustCode(const TXMLNode& ARoot);

// Milliseconds between status requests: entry i after the i-th request
// (i counted from 1), the last entry for every further one.
extern const int JobPollDelays[8];
