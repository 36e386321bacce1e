// A file the user names is opened only when it is a regular file, and the
// open never waits: a named pipe would hold the open (or the first read)
// until some other program opened its other end, a device gives or
// swallows bytes without end, and a folder holds no file's bytes. Every
// place that opens a name the user chose (a file dialog's answer, a name
// kept from one) opens it here.
#pragma once

#include <string>

struct TKRVRegularFile {
  int Handle = -1;          // the open file, or -1
  bool NotRegular = false;  // refused: a named pipe, a device or a folder
  int Error = 0;            // the system's error number of an open that failed
};

// Opens `name` with the open flags `flags` (no O_CREAT: the file must be
// there). The open itself does not wait (O_NONBLOCK, taken off the handle
// answered again); the opened file is then asked what it is, and anything
// but a regular file is closed and refused. An open the system refuses for
// what the name is (a pipe nobody reads refuses a writer, a folder any
// writer) is told as NotRegular too.
TKRVRegularFile KRVOpenRegularFile(const std::string& name, int flags);

// What is at a name, a link followed: nothing (or nothing the program can
// reach), a regular file, or something else (a named pipe, a device, a
// folder). For a file that another library opens by itself (Qt's settings
// files, a document the desktop opens), where the program cannot open it
// without waiting, this is asked first; the file may still change between
// the question and that open.
enum class TKRVFileKind { Missing, Regular, NotRegular };
TKRVFileKind KRVFileKindAt(const std::string& name);
// The same for a file that Qt's settings class reads and writes itself:
// the file and the lock file that class takes beside it to write
// ("<name>.lock") are each a regular file or nothing.
bool KRVSettingsFileUsable(const std::string& name);

// What the user is told of such a name: "<name> is not a regular file (a
// named pipe, a device or a folder); " and then `consequence`, which says
// what the program does instead for the action the user took ("nothing is
// restored from it, and the data is as it was.").
std::string KRVNotRegularFileText(const std::string& name, const std::string& consequence);
