// The recovery of an installation folder that an interrupted update left
// behind, from the journal of its update transaction.
#pragma once

#include <string>

#include "install/UpdateJournal.h"

// The outcome of RecoverInstallation.
enum class TRecovery { Nothing, RolledBack, RolledForward };

// Brings an installation folder that an interrupted update left behind back
// to one whole tree: an update that had not begun its commit is rolled back
// (files moved aside are put back; staged ".~new" files stay for the next
// run), one that had begun it is rolled forward (every staged file into
// place, the files moved aside deleted). Unfinished staged files (".~prt")
// that are known whole on the disk after a flush (the commit listed them,
// or they still hold what the journal says they were written with) get
// their staged names for the next run; the others are removed. Only files
// the journal names are touched; the boot log says what was done. Every update run calls it before
// it touches a file (TUpdateRun::Begin), and so does the program's start.
// Runs under the installation's lock (InstallationLock.h; held for the call,
// or joined where this process holds it already): fails as taking it does,
// EInstallationBusy when another process holds it, before anything is read
// or touched. Nothing is done without a journal (nor is anything locked in a
// folder that does not exist). Fails with ENError "Не удалось завершить
// прерванное обновление в папке <folder>" (logged, the journal kept for the
// next attempt) when a file cannot be moved.
TRecovery RecoverInstallation(const std::string& AInstallFolder);
