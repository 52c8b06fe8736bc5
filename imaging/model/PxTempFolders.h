// Where the imaging subsystems' private temporary folder is made, and the
// clean-up of the folders that processes which ended without their own
// clean-up (a crash, a kill) left behind. The folder itself: PxTempFolder
// and PxRemovePrivateTempFolder (PxFileBuffer.h).
//
// Threads: any (one lock guards the folder's state).
#pragma once

#include <string>

// The folder the private per-process folder is made in ("": the system
// temporary path). Takes effect when the private folder is made next.
void PxSetTempFolderBase(const std::string& base);

// Removes, with their files, the private folders ("quillet-" and six
// characters) in `base` ("": the system temporary path) that belong to the
// user and to no running process (their lock is free), such as those of a
// program that crashed; never this process's own, a link, nor one changed
// in the last few seconds. Returns how many.
int PxRemoveStaleTempFolders(const std::string& base);
