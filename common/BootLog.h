// The boot log: a plain-text record of the program's start, its server
// connection and every step of an update, one stamped line per event, kept
// from run to run in the user's application data. It never fails its caller.
#pragma once

#include <string>

// The log's folder, always ending with a separator: the user's application
// data folder, AppFolderName and "ClientLog". Empty until InitBootLogFolder.
extern std::string BootLogFolder;

// The application's title, the caption of every message box of the program.
extern std::string ApplicationTitle;

// Appends "dd.mm.yyyy hh:mm:ss <text>" and CR LF to the log file (VskBoot.log,
// or VskBoot_<LogSuffix>.log), in the locale's character set. With truncate the
// file is emptied first. Opens and closes the file for each line. Any failure
// loses the line and nothing else: no error, no state change.
void BootLog(const std::string& text, bool truncate = false);

// True when the last line this process gave the log (written or lost) had
// exactly this text. Thread-safe.
bool BootLogJustWrote(const std::string& text);

// The full path of the current log file.
std::string BootLogFileName();

// Sets BootLogFolder and creates it with its parents; a folder that cannot be
// created is not reported. Fails only as GetUserDataFolder does.
void InitBootLogFolder();

// The user's application data folder, AppFolderName and a trailing separator;
// the application data folder is created when missing. Fails with EOSError
// when it can be neither found nor created.
std::string GetUserDataFolder();

// Shows a modal message box with ApplicationTitle as caption through the
// presenter in force; returns the pressed button's identifier (IDOK...).
int ShowAppMessage(const std::string& text, unsigned flags);
