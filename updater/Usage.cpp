/*
 * Recognises a request for help among the program's arguments and holds the help text as one fixed
 * literal. main asks for the check before anything else: on a match it prints the text to standard
 * output and returns 0, so ProgramStart is not reached. Nothing in the text is computed from the
 * settings code, so a switch, path, range or default changed elsewhere has to be changed here by
 * hand as well.
 */
#include "updater/Usage.h"

// Compares whole arguments exactly, case included: "/?" matches, while "--HELP" or "--help=x" does
// not. The caller leaves out the program's own name, so a match can only come from what follows
// it.
bool IsHelpRequest(const std::vector<std::string>& args) {
  // One match at any position is enough: with "/UPDATEMODE /?" the help is shown and no update
  // starts.
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "/?") return true;
  // Also the result for an empty list, so a start without arguments goes on to ProgramStart.
  return false;
}

std::string UsageText() {
  // A raw literal: backslashes, as in Software\Classes, and line breaks stand as typed, and a
  // closing parenthesis directly followed by a double quote would end it early. The text starts
  // right after the opening parenthesis, so no blank line comes first, and its last line break
  // lets the caller print it without adding one.
  return R"(Usage: updater.exe [switches]

Keeps the client installation in its own folder up to date. The main client
(DeskHost.exe) starts it in update mode and ends; the updater waits for it,
updates the installation from the application server or a shared folder and
starts the client again. Started without /UPDATEMODE it shows the settings
window (with a display).

Switches (a value follows the switch after a colon; names in any case):
  /UPDATEMODE            unattended update run
  /ROOTPROCESS:<pid>     the process to wait for before the update
  /UPDATEKIND:<n>        update kind of this run, stored for the workstation:
                         1 shared folder, 2 application server, 3 as the
                         server decides, 4 first reachable folder of a list
  /UPDATESHAREPATH:<dir> shared folder of this run (kind 4)
  /INI:<file>            connection settings file instead of Vsk2Clnt.ini
                         beside the program
  /PREFIX:<name>         instance prefix: instance name, registry name, log
  /REGNAME:<name>        registry name: a separate set of settings
  /INSTANCE              take no client instance as running
  --help, /?             this text

Files read:
  <program folder>/Vsk2Clnt.ini (or /INI)   connection settings
  <program folder>/DeskHost.exe             its version selects the settings
  <program folder>/orblink.dll              bridge library, used from a
                                            private temporary copy
  the settings store's Software\Classes      component classes registered
                                            for the user (the certificate
                                            provider of SSLProvider); a
                                            library registers its classes
                                            with regsvr <library>
Files written:
  the installation's files, staged as *.~prt (while written), *.~new and
  *.~del during an update
  <program folder>/.updater.journal         the update's journal: an update
                                            cut short is finished or undone
                                            at the next start
  $XDG_DATA_HOME/ClientUpdater/ClientLog/VskBoot.log (VskBoot_<prefix>.log)
  settings: $XDG_CONFIG_HOME/ClientUpdater/registry/ (or
  $CLIENTUPDATER_REGISTRY_DIR), key Software\NRV\ClientUpdater\<version>
  the bridge copy in a private folder under $TMPDIR

Environment:
  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM  windows, on the first of them
                         that opens; without one (or when none opens, which
                         the boot log tells) messages go to standard error and
                         the boot log, progress to the terminal, and questions
                         take their safe answer
  XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, TMPDIR  the user's folders
  CLIENTUPDATER_REGISTRY_DIR  folder of the settings store
  CLIENTUPDATER_ANSI_CODEPAGE  the workstations' code page (the password's
                         bytes, settings files that are not UTF-8): a name
                         iconv knows or a number (1252); default: the
                         locale's single-byte code page, else CP1251
  CLIENTUPDATER_WAIT_STEP_MS  length of one wait step, 1 to 1000 ms
  developer=1            shows the server's raw replies in error dialogs
)";
}
