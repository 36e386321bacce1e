// Small helpers used across the program: the branding file, two-digit-year
// dates, the user's special folders, the program's version text and the
// printer's paper source.
#pragma once

#include <QPrinter>
#include <QString>

#include <cstdint>

// The application title (window captions, the about box).
constexpr char kApplicationTitle[] = "Vexmor Claim UB04";

// The closing lines of several fatal messages: a new line, "Contact our
// support department at ", a new line, the support telephone number and
// " for assistance.".
QString SupportLine();
// The vendor's support telephone number (the help line of the main window).
QString SupportPhone();

// The folder the program runs from (no trailing separator). Tests point it
// elsewhere with SetExecutableFolder; an empty text restores the real one.
QString ExecutableFolder();
void SetExecutableFolder(const QString& folder);

// The user's config folder of this program (QStandardPaths'
// AppConfigLocation), without trailing separator.
QString UserConfigFolder();

// Where a settings file that lives "beside the executable" is written: the
// program's folder when it is writable, else the user's config folder.
QString BesideExecutablePath(const QString& fileName);
// Where such a file is read from: the program's folder when the file is
// there, else the user's config folder when it is there; empty otherwise.
// Only a regular file counts; anything else at the name is refused and
// told (OwnFiles.h) with `instead` (what the program does then; the
// general words when null), as if the file were not there.
QString FindBesideExecutable(const QString& fileName, const char* instead = nullptr);

// Value of `name` in section [Brand] of "Brand.ini" beside the executable;
// empty when the key is missing. The file is read anew on every call.
// Raises EAppError kErrBrandFileMissing ("Missing Configuration File.
// Application will now close." + SupportLine()) when there is no such file.
QString ReadBrandSetting(const QString& name);
// The older entry that named a registry path: the path is ignored.
QString ReadBrandSetting(const QString& registryPath, const QString& name);

// MMDDYY -> MMDD + century + YY: century "20" when YY, compared as text, is
// not below "00" and not above gCurrentYear2, else "19". A text of any other
// length comes back unchanged. With gCurrentYear2 still empty every
// six-character date gets "19".
QString ExpandShortDate(const QString& text);

// Shell folder numbers (the low byte; the flag kCsidlFlagCreate may be added).
enum : int {
  kCsidlPersonal = 0x05,
  kCsidlDesktopDirectory = 0x10,
  kCsidlAppData = 0x1A,
  kCsidlLocalAppData = 0x1C,
  kCsidlCommonAppData = 0x23,
  kCsidlFlagCreate = 0x8000,
};
// The folder a shell folder number stands for, without trailing separator:
// the common and local application-data folders are the XDG data folder,
// the roaming one the XDG config folder, then documents and desktop. Empty
// for any other number or when the location is unknown; never raises.
// With kCsidlFlagCreate the folder is made when missing.
QString GetSpecialFolderPath(int csidl);

// "%d.%d.%d.%d" of the four 16-bit halves of the two version words (major,
// minor from `versionMS`, release, build from `versionLS`).
QString FormatFileVersion(uint32_t versionMS, uint32_t versionLS);
// The program's file version, or empty when the build carries none.
QString GetExeVersionText();

// Device-mode paper-source number (DMBIN_*) of a Qt paper source, as the
// print-position file stores it: 1 upper/only one, 2 lower, 3 middle,
// 4 manual, 5 envelope, 6 envelope manual, 7 auto, 8 tractor, 9 small
// format, 10 large format, 11 large capacity, 14 cassette, 15 form source,
// 256 a printer's own source.
int PaperSourceToBin(QPrinter::PaperSource source);
// The default paper source of the current printer as a signed 16-bit value;
// -1 when there is no printer to ask. Never raises.
int GetPrinterPaperSource();
