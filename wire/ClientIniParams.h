// The workstation's connection settings file (an ini file) and the process-
// wide client parameter list: a merged, read-only name=value view of the
// sections that concern the current connection mode.
#pragma once

#include <string>
#include <vector>

#include "platform/IniFile.h"

// A list of name=value lines kept sorted by the whole line text (case-
// insensitive); a line equal to one held (in any case) is not added again.
class TClientParamList {
 public:
  // Adds the line at its sorted place unless an equal one is held.
  void Add(const std::string& ALine);
  // The value of the first line, in sorted order, whose name matches (any
  // case, trimmed); "" when none does.
  std::string Value(const std::string& AName) const;
  // Replaces the first line of that name by AName=AValue, or adds one.
  void SetValue(const std::string& AName, const std::string& AValue);
  // The lines in sorted order.
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  std::vector<std::string> FLines;
};

// Builds the merged list from a settings document: [COMMON], [SERVER] and
// [ExternalApp], then the section named by ServerMode ("CORBA" when empty and
// a [CORBA] section exists); a document without sections gives its lines.
TClientParamList BuildClientParamList(const platform::TMemIniFile& AIni);

// The value of that name in the process-wide client parameter list, "" when
// absent. The first call reads the file ClientIdentity.IniFileName (with the
// rules of platform::TMemIniFile) and fails with EOSError when it is missing
// or cannot be read; the list then stays empty. The list is never read again
// while that name stays; a first call after ClientIdentity.IniFileName has
// changed reads the file now named (the program settles the name before its
// first lookup). Main thread.
std::string GetClientIniParam(const std::string& AName);

// The name of the setting that bounds how long an exchange with the server may
// go once connected without anything (or with less than a kilobyte: a
// trickle) moving: looked up in the client parameter list, so it may stand
// in [HTTP] beside the proxy settings, in [CORBA] or in [COMMON].
inline constexpr const char* StallTimeoutName = "StallTimeout";
// The default of that setting, in seconds.
inline constexpr int DefaultStallTimeoutSeconds = 60;

// The stall time-out in seconds from the setting's text: the default when the
// text is empty, else a whole number of seconds from 1 to 86400 (blanks
// around it allowed). Any other text fails with an Exception whose message
// names the setting and the value.
int ParseStallTimeoutSeconds(const std::string& AValue);

// The name of the setting that bounds how long one exchange with the server
// may take once connected, however steadily its bytes trickle in: looked up
// as StallTimeout is. It is the deadline of the exchange for one file part;
// every other exchange may take kOtherExchangeFactor times as long (its
// reply may be far larger than a part's).
inline constexpr const char* ExchangeTimeoutName = "ExchangeTimeout";
// The default of that setting, in seconds: five minutes for a part of at
// most a megabyte on the wire.
inline constexpr int DefaultExchangeTimeoutSeconds = 300;
// How many times the deadline of a file part any other exchange may take
// (an hour by default).
inline constexpr int kOtherExchangeFactor = 12;

// The exchange time-out in seconds from the setting's text: the default
// when the text is empty, else a whole number of seconds from 1 to 86400
// (blanks around it allowed). Any other text fails with an Exception whose
// message names the setting and the value.
int ParseExchangeTimeoutSeconds(const std::string& AValue);

// The name of the setting that bounds how many files an update fetches from
// the server at once (each on a connection of its own); looked up as the
// session's other settings are.
inline constexpr const char* FilesInFlightName = "FilesInFlight";
// The default of that setting, and its largest value.
inline constexpr int DefaultFilesInFlight = 8;
inline constexpr int MaxFilesInFlight = 16;
// The number of files in flight from the setting's text: the default when
// the text is empty, else a whole number from 1 to MaxFilesInFlight (blanks
// around it allowed). Any other text fails with an Exception whose message
// names the setting and the value.
int ParseFilesInFlight(const std::string& AValue);
// The name of the setting that bounds how many parts of one file an update
// asks the server for at once; 1 asks for each part once the one before has
// arrived, the offset the bytes received so far. Looked up as FilesInFlight.
inline constexpr const char* PartsInFlightName = "PartsInFlight";
// The default of that setting, and its largest value.
inline constexpr int DefaultPartsInFlight = 32;
inline constexpr int MaxPartsInFlight = 64;
// The number of parts of a file in flight from the setting's text, as
// ParseFilesInFlight reads its own (1 to MaxPartsInFlight).
int ParsePartsInFlight(const std::string& AValue);
