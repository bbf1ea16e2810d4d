// The record of an update run that monitoring reads (common/RunRecord.h):
// what the run knows of itself (its times, the installation, the update kind
// and source) and what its engine counted, written once when its work ends.
#pragma once

#include <string>

#include "common/RunRecord.h"

class TNServer;

// The application server's address as the connection settings give it: the
// URL over HTTP, without a user name or password it may carry; over CORBA
// the session provider's location, else the server list; "" when the
// settings cannot be read. Never fails.
std::string ServerAddressText(TNServer& ASession);

// One run's record, begun when the run begins (its start time, the
// installation folder, the updater's version). Main thread.
class TRunRecorder {
 public:
  explicit TRunRecorder(bool AInteractive);
  // The record, for the run to fill in its update kind, source and figures.
  TRunRecord& Record() { return FRecord; }
  // Ends the record and appends it to RunRecordFileName(): a run without
  // AError is done (files copied or deleted) or had nothing to do; one with
  // AError rolled back when its engine had begun changing files, else was
  // refused. Later calls do nothing. Never fails (AppendRunRecord).
  void Finish(const std::string* AError);

 private:
  TRunRecord FRecord;
  bool FWritten = false;
};

// Records an unattended run that could not begin: the start found no
// server to update from (AError, the connection's error). Never fails.
void RecordUnconnectedRun(TNServer& ASession, const std::string& AError);
