// Files a run of the program makes that hold patient data or a piece of a
// backup (a file written beside its target, a private folder of list
// views), and what a killed run leaves of them.
//
// A piece (a file written beside its target until it takes the target's
// name) carries its maker in its name: this host, this boot of it and the
// maker process (its id and its start), see KRVPieceName. It is made with
// no permission bits, locked at once (an exclusive open-file-description
// lock on the whole file, which the system lets go of however the maker
// ends), then given its mode, and its maker keeps the lock until the piece
// has the target's name. A later run removes a piece only when the name
// says so: made on this host, by a process of this boot that is gone (no
// process with its id, or one that started at another time), or in an
// earlier boot of this host; and then only when its lock can be taken
// (where the file system takes no locks at all, the name alone tells). A
// piece of another host is never removed, nor any file whose name does not
// read as a piece, a link, or a file another account owns.
//
// A folder is marked by a locked file inside it (kKRVLiveMark).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The mark inside a live run's folder.
inline constexpr char kKRVLiveMark[] = ".live";

// Who makes a piece. Host: a 64-bit digest of the machine's id
// (/etc/machine-id) and its host name; Boot: the first 32 bits of the
// kernel's boot id; Pid and Start: the process id and its start in clock
// ticks since the boot (0 where the system does not tell).
struct TKRVMaker {
  uint64_t Host = 0;
  uint32_t Boot = 0;
  uint32_t Pid = 0;
  uint64_t Start = 0;
  bool operator==(const TKRVMaker&) const = default;
};
// This process, as it is now (a forked child is a maker of its own).
TKRVMaker KRVThisMaker();

// The name a piece of `target` made by `maker` has: in the target's folder,
// "." + the target's name (its first 120 bytes) + ".~ub04-" + Host (16 hex
// digits) + "-" + Boot (8) + "-" + Pid (8) + "-" + Start (12) + "-" + six
// letters or digits, the hex digits lowercase. For "/f/b.ubf":
// "/f/.b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd".
std::string KRVPieceName(const std::string& target, const TKRVMaker& maker, const std::string& letters);
// Whether the file name `name` (no folder) reads as a piece; `maker` then
// tells who made it.
bool KRVReadPieceName(const std::string& name, TKRVMaker& maker);

// Makes a new piece of `target` (KRVPieceName of this process, a name
// nothing had), opened for reading and writing, locked and given `mode`;
// answers its descriptor (closed on exec) and sets `name`, or -1 with
// errno. The lock goes when the descriptor is closed.
int KRVMakePiece(const std::string& target, unsigned mode, std::string& name);

// Removes the pieces in `folder` ("" for the current folder) of any target
// whose maker is gone (above); answers how many went.
int KRVRemoveDeadPieces(const std::string& folder);

// The record of the folders this account's runs made pieces in, so that
// the next start removes what a killed run left there even when nothing is
// written into that folder again: a file of one absolute folder name a
// line (mode 0600), `path` ("" for none, the default). KRVMakePiece adds a
// piece's folder to it (a folder whose name holds a line break is not
// recorded); every change is made under an exclusive lock of the record,
// waited for at most a second. The record is used as the program's own
// files are: opened without waiting, never through a link, and only when
// it is a regular file of this account with one link (a looser mode is
// made 0600); anything else at its name (a named pipe, a folder, a link,
// a hard link to another file, another account's file) is left as it is,
// and no record is kept while it stands there.
void KRVSetPieceRecord(const std::string& path);
// How long the start's sweep waits for one listed folder to answer.
inline constexpr std::chrono::milliseconds kKRVFolderAnswerWait{2000};

// Starts the sweep of the record and answers at once: it removes the dead
// pieces of every folder the record names that is reached with no link and
// belongs to this account, and keeps in the record only those folders that
// still hold a piece (a live one, or another host's). Only the record's
// first 256 KiB and first 1,000 folders are read (before this answers); a
// longer record is kept anew from them. `why`, when given, says why the
// record was not used or was cut ("" when neither).
// The sweep runs on threads of its own, so that a folder on a share that
// does not answer holds neither the caller nor the program's end: a folder
// that has not answered within `folderWait` stays in the record for a
// later start, and the sweep goes on with the next one. The record is
// written once, whole, under its lock, when every folder has answered or
// been left, from what it holds then (a folder a piece was made in
// meanwhile stays).
void KRVStartRecordSweep(std::string* why = nullptr, std::chrono::milliseconds folderWait = kKRVFolderAnswerWait);
// Whether the sweep started last has ended (its record written, or left
// as it was), waited for at most `bound`; true where none was started.
bool KRVRecordSweepEnded(std::chrono::milliseconds bound);
// The program's end: the sweep started last writes the record no more (a
// write already begun is waited for, a few seconds at most). A folder is
// never waited for: a worker left waiting on one ends with the process.
void KRVEndRecordSweep();
// KRVStartRecordSweep, then waits for that sweep to end; answers how many
// pieces went.
int KRVRemoveRecordedDeadPieces(std::string* why = nullptr,
                                std::chrono::milliseconds folderWait = kKRVFolderAnswerWait);

// Marks `folder` as this run's while the answered descriptor stays open
// (-1 with errno when the mark cannot be made); closing it unmarks.
int KRVMarkLiveFolder(const std::string& folder);

// Removes, with everything in them, the dead runs' folders in `parent`
// named `prefix` + six letters or digits: their mark's lock free, or no
// mark and the folder a minute old. Answers how many went.
int KRVRemoveDeadFolders(const std::string& parent, const std::string& prefix);
