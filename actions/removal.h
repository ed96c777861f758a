// Takes the old package and its setup's leftovers off the machine.
#pragma once

#include "actions/step.h"
#include "inspect/version_check.h"

// The exit code of Windows Installer's removal, or the status of the failure.
DWORD UninstallOldDriver();
// True when the entry is gone (or was never there).
bool DeleteOldRegistryKey();
void DeleteOldDirectory();

// Whether a removal whose journal is at `step` may have left deletes for the
// restart that are still to do: at the first step, where what msiexec said
// is not known, and at the steps of a removal that owes one, while Windows'
// lists of deletes and renames at its next start hold anything, or the
// removal's volatile mark is still there (either unreadable counts as so).
// The new package's files of the same names would go with them.
bool RestartOwed(DWORD step);

// The removal in its steps, each recorded in the journal before it runs:
// Windows Installer's removal, then, once the package is gone from it, the
// uninstall entry and the information folder. The journal is back at done
// when nothing is left, at REMOVAL_RESTART when Windows Installer left work
// for the restart (the setup then waits for it), or may have: the package
// was gone before this run's msiexec and deletes are pending. An entry under
// the old product code that Windows Installer does not know goes as well.
StepResult RemoveOldPackage();

// With no old version registered: what an earlier removal of ours left,
// when the journal says it began and did not finish and no package of the
// old product code is registered any more; ends at REMOVAL_RESTART where a
// restart may be owed. Logs nothing when there is nothing to do.
void DeleteLeftovers(const RegisteredPackage& found);
