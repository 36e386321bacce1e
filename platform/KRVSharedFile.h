// A file that copies of the program on other workstations write as well:
// the ECH batch file in a shared folder. Every write lands in the file the
// name stands for when it happens, never in a file that lost its name.
//
// The protocol every writer follows: the file at the name is written only
// under an exclusive advisory lock (flock) on that file, taken after it is
// opened and kept while its bytes are appended or replaced; once a writer
// holds the lock it checks that its handle is still the file at the name
// (same device and inode, the name itself when it is a link). Appends go
// to the file's end as it is when the lock is had (the handle appends), so
// an appender that waited while another writer emptied the file and wrote
// it anew appends to what that writer left. A writer that overwrites the
// file empties it in place, so the file keeps its inode, owner and mode:
// the other workstations' users may still write it. A program that takes
// no lock and renames another file over the name, or removes it, leaves
// the kept handles nameless: their next write opens the file now at the
// name, or finds none. So two writers appending at once, or one appending
// while another overwrites, lose no bytes and interleave none.
//
// A writer that dies while it holds the lock (a kill, a crash, a power
// cut) leaves no mix of old and new pages. An overwrite makes sure of the
// room for everything it writes (the new bytes and its note) before it
// touches the file, then empties it and puts that on disk, and only then
// writes the new bytes: at every moment the file holds its old pages,
// nothing, a beginning of the new bytes, or the new bytes. Every page ends
// with a form-feed line ("\f" CR LF), and every file that pages are written
// into starts with one: a page appended to an empty file gets it first.
//
// One write is one piece: a caller that hands a claim's pages to one
// Append (or Overwrite) has them stand together in the file, another
// writer's bytes before or after them, never between; and a write that
// fails leaves nothing of its piece (it is cut back; where even that cut
// fails, the note below tells the piece to the next appender).
//
// What the next append takes back, and what it keeps. Before a writer
// puts a byte into the file it leaves a note of what it is about to put
// there, under the lock: the file's inode, the offset the bytes start at
// and the bytes themselves, in a file of its own beside the batch file
// (NoteName(): "." + the file's name + ".writing"), one note for each
// piece. The note is made with no wider permission bits than the batch
// file has (and the batch file's group, or none of the group's bits), so
// it shows no one a page the batch file would not show them. Once the
// bytes are all in (or a write cut short is taken back) the note goes. It
// stays only where the file holds a beginning of its piece: the writer
// died on the way, the cut back after a failed write failed, or an
// overwrite failed after writing a beginning of its bytes. The next
// appender, under the lock, reads it, and the file ends with a piece of a
// page this program was writing when it stopped exactly when the note was
// made by this user or by one who could have written the batch file (its
// owner with the owner's write bit, a member of its group with the
// group's, anyone with the others'; root), names this file (by its inode
// number: a shared folder's device number differs from one workstation to
// the next), the file now ends after the offset the noted bytes start at
// and before the offset they end at, and every byte from that start to the
// file's end is the noted byte at its place. Only that piece is taken back
// (TakenBack()). Nothing else is ever taken back: bytes no note tells
// (another program's, the clerk's own notes, a piece whose note could not
// be made or was changed since, a note planted by one who may not write
// the file) are kept byte for byte. The file then ends with whole pages
// when its last line is a form-feed line (a form feed alone on its line,
// ended by CR LF or LF); an empty file gets the form-feed line that starts
// a file. Otherwise the bytes after its last form-feed line are not a
// whole page: they are kept (Unended()), a line end is added where their
// last line has none (CR LF; LF alone after a closing CR), and a
// form-feed line follows unless that last line is one, so the new page
// starts whole on a line of its own after a form-feed line. A file whose
// end cannot be read (a read error) gets nothing: the write fails and
// says so. A writer that can make no note (a folder it may not write, a
// disk with room for the page but not for the note too) writes all the
// same; a piece it leaves is then kept, never glued to the next page. (A
// writer that may not read the file can neither read a note's piece nor
// the file's last line: it appends as it comes.)
//
// A new file (Create) is given its name holding the form-feed line alone,
// and the bytes are then appended to it as above: the file beside the
// name that a killed Create leaves never holds a page.
//
// What became of each piece of a run of writes (TRun). A caller that
// writes many pieces (an ECH run, a piece a claim) hands a TRun to
// Track(): each piece written is recorded there (the file it went into,
// where it starts, its length, a checksum of its bytes and the file's
// overwrite mark), and the run keeps a descriptor of every file it wrote
// into until it is cleared, so that it can tell that file apart from
// whatever stands at its name later: the file itself, moved or renamed
// (it still has a name), removed (it has none), or another file put at the
// name. Before each later write, under the lock, the last piece still held
// in the file at the name is read back: another writer that emptied or cut
// the file meanwhile (an overwrite on another workstation) is found so,
// and that piece, and each earlier one of that file back to the last one
// it still holds, is marked Cut. Every overwrite gives the file a new
// overwrite mark (an extended attribute, "user.ub04.overwritten", where the
// file system keeps them), so a piece that another overwrite wrote again
// with the same bytes at the same place is told Cut as well; on a file
// system without them the bytes alone tell. CheckRun() does the same once
// more at the run's end for every file of the run: the pieces of a file
// that is no longer at its name went with it (Moved) while it still has a
// name, and are Removed once it has none, unless the file now at the name
// holds them byte for byte at their places (a copy of it put there, as an
// editor saves a file): they are then Held. So what a run tells is what
// the files hold.
//
// Links at the name are never followed, and only a regular file is
// opened (a named pipe or a device at the name is refused at once, never
// waited on). Each lock is waited for at most kLockWaitMs; a writer that
// cannot have it writes nothing. Not thread-safe: one object per thread
// (two objects on one file exclude each other like two programs).
#pragma once

#include <sys/types.h>

// <sys/stat.h>
struct stat;

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TKRVSharedFile {
 public:
  enum class TWrite {
    Written,  // all bytes are in the file at the name
    Missing,  // no file at the name: nothing written
    Failed,   // the new bytes are not in the file (but see NewBytesKept()); Error() says why and what it holds
  };
  static constexpr int kLockWaitMs = 10000;
  // Where a piece of a tracked run is (CheckRun() tells it last).
  enum class TPlace {
    Held,     // in the file at the name it was written at
    Cut,      // that file is still at its name, but another writer emptied or cut it away
    Moved,    // in the file it was written to, which was moved or renamed away from the name
    Removed,  // its file was removed (or replaced), and no file at the name holds it
  };
  // A file a tracked run wrote into.
  struct TRunFile {
    std::string Name;  // the name it was written at
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int Handle = -1;      // a descriptor of it kept for the run (-1: none could be kept)
    bool Reads = false;   // Handle may be read
    std::string MovedTo;  // once CheckRun() found it moved: its path now, where the system tells it
  };
  // One piece a tracked run wrote: where it went and what it held.
  struct TPiece {
    size_t File = 0;  // of TRun::Files
    off_t Start = 0;
    off_t Size = 0;
    uint64_t Sum = 0;        // checksum of its bytes
    std::string Mark;        // the file's overwrite mark when it was written ("": none)
    TPlace Place = TPlace::Held;
  };
  // The pieces of one run, in the order they were written, and the files
  // they went into. Kept by the caller, so that it outlives the file
  // objects of the run (a file chosen anew); Track() it on each. It keeps
  // a descriptor of each of its files open until it is cleared or dies.
  struct TRun {
    std::vector<TPiece> Pieces;
    std::vector<TRunFile> Files;
    TRun() = default;
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
    TRun(TRun&& other) noexcept;
    TRun& operator=(TRun&& other) noexcept;
    // Of Pieces, those Held.
    size_t Held() const;
    // Forgets every piece and lets go of every file.
    void Clear();
  };
  // What Error() adds to the refusal of a name that is no regular file.
  static constexpr char kNotRegularConsequence[] = "it is not used as the ECH batch file, and it is left as it is.";

  // `name`: the file's path (not opened until the first write).
  explicit TKRVSharedFile(std::string name);
  ~TKRVSharedFile();
  TKRVSharedFile(const TKRVSharedFile&) = delete;
  TKRVSharedFile& operator=(const TKRVSharedFile&) = delete;

  const std::string& Name() const { return FName; }
  // Appends `size` bytes as one piece at the end of the file at the name.
  // The handle kept from the last append is used while it is still that
  // file; otherwise the file at the name is opened anew. A piece of a page
  // that a writer of this program left when it stopped is taken back
  // first; bytes at the end that are not a whole page are kept and the new
  // bytes start on a line of their own after a form-feed line (see above).
  TWrite Append(const void* data, size_t size);
  // Puts a new file at the name holding `head` (written beside the name
  // and given it only while nothing has it) and then appends `data` to it
  // as Append does. Its mode is what the user's umask leaves of 0666: a
  // file made for every workstation to append to. A file that is at the
  // name already, or comes there meanwhile, is kept and `data` alone is
  // appended to it.
  TWrite Create(const std::string& head, const void* data, size_t size);
  // Empties the file at the name where it is, once its writers are done,
  // so that it holds `head` and then `data` alone: inode, owner and mode
  // stay, and the file gets a new overwrite mark (see TRun above). What the file system refuses before the file is emptied (a full
  // disk, the file-size limit) leaves the file as it was. A fault after
  // that leaves it empty or holding `head` alone (when even that cut
  // fails, a beginning of the new bytes, which the note tells the next
  // appender, or all of them: NewBytesKept()), and Error() says that the
  // old bytes could not be kept and what the file holds. No file at the name: a new one as Create makes it;
  // a link at the name is replaced by a new file, never followed.
  TWrite Overwrite(const std::string& head, const void* data, size_t size);
  // Lets go of the kept handle.
  void Close();
  // Records each piece written from now on in `run` (null: none), and
  // checks its last piece still held before each write.
  void Track(TRun* run) { FRun = run; }
  // Tells where each piece of the tracked run is now (TPlace), each file
  // of the run looked at by its own name, under the lock where it is at
  // that name. False with Error() when a file at a name cannot be opened
  // or locked; its pieces are then as they were, as they are for a user
  // who may not read the file.
  bool CheckRun();
  const std::string& Error() const { return FError; }
  // The bytes of a piece of a page this program was writing when it
  // stopped that the last append took back from the file's end (0: none).
  off_t TakenBack() const { return FTakenBack; }
  // The bytes after the file's last form-feed line that the last append
  // found (after any piece taken back) and kept, putting its bytes after
  // them on a line of their own after a form-feed line (0: the file ended
  // with whole pages, or was empty).
  off_t Unended() const { return FUnended; }
  // After a failed overwrite: the file holds the new bytes whole all the
  // same (a sync failed, and they could not be taken back); Error() says so.
  bool NewBytesKept() const { return FNewBytesKept; }
  // The note a writer leaves beside the file at `name` while it writes.
  static std::string NoteName(const std::string& name);

  // Called by Overwrite while it holds the lock, the file written anew
  // (tests let other writers come to the lock there).
  static std::function<void()> WhileOverwriting;

 private:
  // The file at the name opened with `flags` and locked, or -1 with errno
  // (ENOENT: no file at the name; ELOOP: a link there; EWOULDBLOCK: the
  // lock was not had), or -1 with `notRegular` set.
  int OpenLocked(int flags, bool& notRegular);
  bool LockedIsAtName(int handle);
  TWrite AppendLocked(int handle, const void* data, size_t size);
  // The write of `joint` and then `data` at the end (`end`) of the locked
  // file, with its note where one can be made; false with errno, the file
  // cut back to `end` where it can be (Error() tells a piece left).
  // (`file`: its stat under the lock; `left`: what Error() adds.)
  bool AppendPiece(int handle, const struct stat& file, off_t end, const std::string& joint, const void* data,
                   size_t size, std::string& left);
  // Marks Cut the tracked run's last pieces of the locked file `handle`
  // (`file`: its stat) that it no longer holds, back to the last one it
  // holds.
  void CheckPieces(int handle, const struct stat& file);
  // Records in the tracked run that `size` bytes of `data` went into the
  // locked file `handle` (`file`: its stat) at `start`.
  void RecordPiece(int handle, const struct stat& file, off_t start, const void* data, size_t size);
  // CheckRun() for the run's file `index`; false with Error().
  bool CheckRunFile(size_t index);
  TWrite OverwriteLocked(int handle, const std::string& head, const void* data, size_t size);
  // A new file holding `head` made beside the name and given the name:
  // over whatever is there (`replace`), else only while nothing has it
  // (false with errno EEXIST when something has).
  bool MakeNew(const std::string& head, bool replace);
  TWrite Fail(const std::string& what);
  // What Error() adds when an overwrite emptied the file and then failed:
  // that the old bytes are gone, and what the file holds now (of a new
  // file of `newSize` bytes that starts with a head of `headSize`; `noted`:
  // a note tells a beginning of them to the next writer).
  std::string OldBytesLost(int handle, size_t headSize, off_t newSize, bool noted);
  TWrite NotRegular();
  // Clears what the last write told (Error(), TakenBack(), ...).
  void Reset();

  std::string FName, FError;
  int FHandle = -1;
  off_t FTakenBack = 0;
  off_t FUnended = 0;
  bool FNewBytesKept = false;
  TRun* FRun = nullptr;
  bool FHandleReads = true;  // FHandle may be read (its end looked at)
};
