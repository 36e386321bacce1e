// Who may read the files the program writes. The database, its journal,
// backups, "DBPath.cfg" and "Registry.ini" hold patients' data or secrets:
// they and the folders the program keeps them in are the user's alone,
// whatever the umask. A file the user names for an export or a batch keeps
// the umask's choice, but is never open to others for writing.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>

#include "platform/KRVFileBeside.h"

// Creates `folder` and every missing folder above it readable by the user
// alone (0700); a folder that exists is left as it is. False when one
// cannot be made.
bool MakePrivateFolder(const QString& folder);

// Makes an open file (a QSaveFile's too, before its commit) the user's
// alone (0600). False when the mode cannot be set.
bool MakePrivateFile(QFileDevice& file);

// Creates `fileName` empty and private when it does not exist yet, so a
// writer that keeps an existing file's mode (QSettings) keeps this one.
bool ReservePrivateFile(const QString& fileName);

// Gives an open file the user named the mode a new file gets under the
// umask, but never more than 0644. False when the mode cannot be set.
bool LimitUserFile(QFileDevice& file);

// The process's file-creation mask.
unsigned ProcessUmask();

// A run's private folder of list views, in the system's temporary folder:
// this and six letters or digits, marked as the run's while it lives
// (KRVMarkLiveFolder).
inline constexpr char kViewFolderPrefix[] = "ub04-export-";
// Removes the private folders of list views, with the rows in them, that
// runs of the program left in the system's temporary folder when they were
// killed; a live run's stay (platform/KRVLeftovers.h). Run at start.
void RemoveDeadViewFolders();
// Names the record of the folders this account's runs wrote pieces in
// ("Pieces.lst" in the user's config folder) and starts removing there
// what runs of this host killed while they wrote left
// (platform/KRVLeftovers.h): the record is read now, its folders are swept
// on threads of their own, so a folder on a share that does not answer
// holds neither the start nor the end, and stays in the record for a later
// start. Run at start. Something other than the program's own record at
// that name is left as it is, and why is written to the program's log
// (standard error).
void RemoveDeadPieces();
// The program's end: the sweep RemoveDeadPieces started writes its record
// no more, and is not waited for.
void EndDeadPieceSweep();

// A file the user names, written as a QFile to a new file beside it and
// renamed over the name by commit() (TKRVFileBeside): until then, and
// after any failure, the old file is as it was. Private files get 0600,
// the others what LimitUserFile gives.
class TFileBeside : public QFile {
 public:
  enum class TKind { Private, User };
  TFileBeside(const QString& fileName, TKind kind);
  ~TFileBeside() override;
  // Opens the new file for writing. False, with notRegular(), for a name
  // that is a named pipe, a device or a folder (left as it is).
  bool open();
  // The name was refused, by open() or commit(), for not being a regular
  // file (or a link).
  bool notRegular() const { return FBeside.NotRegular(); }
  // Writes out what is buffered and puts the new file in the name's place.
  bool commit();
  // The new file goes.
  void cancelWriting();

 protected:
  // Bytes are gathered and written to the new file in large runs: a write
  // the file system cuts short (a full disk, the file-size limit) fails
  // with the system's reason as the error string, never as a short count
  // without one.
  qint64 writeData(const char* data, qint64 size) override;

 private:
  bool WriteOut(const char* data, qint64 size);
  bool WritePending();

  TKRVFileBeside FBeside;
  QByteArray FPending;
  bool FWriteFailed = false;
};
