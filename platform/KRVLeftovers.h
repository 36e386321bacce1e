// Files a run of the program makes that hold patient data or a piece of a
// backup (a file written beside its target, a private folder of list
// views), and what a killed run leaves of them.
//
// Such a file is made under a fresh name with no permission bits at all,
// locked at once (an exclusive open-file-description lock on the whole
// file) and only then given its mode. Its maker holds that lock until the
// file goes; the system lets go of it however the maker ends. So a file of
// this program's naming, owned by the account running, that has its mode
// and whose lock can be taken is a dead run's, and a later run removes it.
// One still without a mode is being made: it goes only when a minute old.
// A folder is marked by such a file inside it (kKRVLiveMark). Nothing is
// ever removed through a link, nor anything another account owns; where
// the file system takes no such locks, nothing is removed.
#pragma once

#include <string>

// The mark inside a live run's folder.
inline constexpr char kKRVLiveMark[] = ".live";

// Makes the new file `prefix` + six letters or digits (a name nothing had),
// opened for reading and writing, locked and given `mode`; answers its
// descriptor (closed on exec) and sets `name`, or -1 with errno.
int KRVMakeLockedFile(const std::string& prefix, unsigned mode, std::string& name);

// Removes the dead runs' files in `folder` ("" for the current folder)
// named `prefix` + six letters or digits; answers how many went.
int KRVRemoveDeadFiles(const std::string& folder, const std::string& prefix);

// Marks `folder` as this run's while the answered descriptor stays open
// (-1 with errno when the mark cannot be made); closing it unmarks.
int KRVMarkLiveFolder(const std::string& folder);

// Removes, with everything in them, the dead runs' folders in `parent`
// named `prefix` + six letters or digits: their mark's lock free, or no
// mark and the folder a minute old. Answers how many went.
int KRVRemoveDeadFolders(const std::string& parent, const std::string& prefix);
