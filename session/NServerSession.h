// Session set-up and task replies: the transport chosen by the connection
// mode, the module-level operations that execute task documents through the
// process-wide session and turn the warnings and hints of their replies into
// user messages, and the login texts (password form, work date).
//
// The members of TNServer that log in and out are declared with the class
// (session/NServerMain.h) and defined in this library.
#pragma once

#include <memory>
#include <string>

#include "common/XMLUtils.h"
#include "platform/DateTime.h"
#include "tasks/NServerExec.h"
#include "wire/NServerIntf.h"

namespace platform {
class TMemIniFile;
}

// A new transport for the connection mode (upper case): "HTTP" builds the
// HTTP transport from AIni, or from the client parameter list when AIni is
// null; any other mode the CORBA transport (the bridge library), built the
// same way. Fails as the transport's creation does (missing settings).
std::shared_ptr<INServerConnection> NewServerConnection(const std::string& AMode,
                                                        const platform::TMemIniFile* AIni);

// "ver3:" and the MD5 digest, 32 upper-case hex digits, of the password's
// bytes in the system ANSI code page: the form the server receives.
std::string PasswordDigest(const std::string& APassword);

// The work date as the login's CURDATE: DateTimeToISOText ("YYYY-MM-DD",
// with "T" and the time when the time of day is not midnight; the time alone
// when the date part is zero); "" for zero.
std::string CurDateText(platform::TDateTime AWorkDate);

// Shows Warnings in a warning box with OK, then Hints in an information box
// with OK; an empty text is not shown. Main thread.
void ShowResultMessages(const std::string& AWarnings, const std::string& AHints);

// Parses the reply, collects the texts of the children of each "WARNINGS"
// and "HINTS" child (any case) of the root, or of each result element under
// a "TASK" root, each text once, and removes those children. A child's text
// is all the text inside it, nested markup included, trimmed; a list with text
// of its own is one text, the whole list's; empty texts are left out. Returns the
// document (empty for an empty reply); the texts are numbered "1. ", "2. "
// when there are several, each followed by CR LF. Fails with the XML parser's
// errors.
TXMLNode ExtractResultMessages(const std::string& AReplyXML, std::string& AWarnings,
                               std::string& AHints);

// ExtractResultMessages, then ShowResultMessages when either text is not
// empty. Returns the cleaned document. Fails as ExtractResultMessages.
TXMLNode ProcessTaskResult(const std::string& AReplyXML);

// ProcessTaskResult, then the XML text of the cleaned document.
std::string ProcessTaskResultXML(const std::string& AReplyXML);

// Parses the task document (failing as LoadXMLRoot), executes it as a task
// of MainServer, waiting, and returns the raw reply text. Server errors go
// through the error handlers and are raised. Main thread.
std::string ExecTaskXML(const std::string& ATaskXML);

// GetNServerTaskIntf (server tasks) on MainServer: a new task of the
// ProcType, name and action.
std::shared_ptr<INServerTask> GetNServerTaskIntf(int AProcType, const std::string& AName,
                                                 const std::string& AAction);
// GetNServerTaskIntf on MainServer over an existing document.
std::shared_ptr<INServerTask> GetNServerTaskIntf(const TXMLNode& ADoc);

// The text to show for an error: GetMsg of an ENError, else its message.
std::string GetErrorText(const std::exception& E);

// The root element of a document as ProcessTaskResult returns it; empty
// when it has none.
TXMLNode DocumentRoot(const TXMLNode& ADocument);
