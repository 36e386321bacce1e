// The program's own files (its settings in "Registry.ini", the list
// layouts, "DBPath.cfg", "Brand.ini", "HCFAPos.ini", the guides it hands
// the desktop) are used only when they are regular files. Anything else at
// such a name (a named pipe, a device, a folder) would hold the program at
// the open, or give it no file's bytes: it is refused at once, the clerk is
// told which file and what the program does instead (once per run and
// file), and the program goes on as it does when the file is not there.
// The check is KRVFileKindAt's (platform/KRVRegularFile.h); where the
// program opens the file itself it opens it with KRVOpenRegularFile, which
// asks the opened file again. User-interface thread only.
#pragma once

#include <QString>

class QWidget;

// What the program does without such a file, unless a caller says more.
inline constexpr char kOwnFileLeftOut[] = "it is not read or written, and the program goes on as if it were not there.";

// True when a regular file is at `fileName`. False when nothing is there,
// or something else is (then refused and told, with `instead`).
bool OwnFileThere(const QString& fileName, const char* instead = kOwnFileLeftOut);
// True when `fileName` is a regular file or nothing is there; false
// (refused and told) for anything else.
bool OwnFileUsable(const QString& fileName, const char* instead = kOwnFileLeftOut);
// OwnFileUsable for a file that Qt's settings class reads and writes
// itself ("Registry.ini", a list layout): the file, and the lock file it
// writes beside it.
bool SettingsFileUsable(const QString& fileName);
// Tells the clerk, once per run and file, that `fileName` is not a regular
// file and what the program does instead.
void TellNotRegularFile(const QString& fileName, const char* instead);
// Tells the clerk `text` about `fileName`, unless the clerk was told of
// that file in this run already (by this or by TellNotRegularFile): one
// message per run and file, whatever went wrong with it.
void TellOwnFileOnce(const QString& fileName, const QString& text);
// Forgets which files the clerk was told of (the program's globals are
// reset: a start anew).
void ForgetToldFiles();

// Whether a document the program hands the desktop (a guide, the updater)
// can be: a regular file at `path`. Otherwise says so, naming `what` and
// the path (not installed, or not a regular file), and answers false.
bool DocumentThere(QWidget* parent, const QString& what, const QString& path);
