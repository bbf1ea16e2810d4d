// Task replies: the module-level operations that execute task documents
// through a session and turn the warnings and hints of their replies into
// user messages.
#pragma once

#include <memory>
#include <string>

#include "common/XMLUtils.h"
#include "tasks/NServerExec.h"
#include "wire/NServerIntf.h"

class TNServer;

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
// of AServer (the session is always named: the update server's while the
// engine has switched to it, else the program's), waiting, and returns the
// raw reply text. Server errors go through the error handlers and are
// raised. Main thread.
std::string ExecTaskXML(TNServer& AServer, const std::string& ATaskXML);

// The text to show for an error: GetMsg of an ENError, else its message.
std::string GetErrorText(const std::exception& E);

// The root element of a document as ProcessTaskResult returns it; empty
// when it has none.
TXMLNode DocumentRoot(const TXMLNode& ADocument);
