// THCFAPrintSettings: the print-position settings of the UB-04 reports, one
// copy of "HCFAPos.ini" in memory. The print dialog and the printer-settings
// dialog read and write them through one object; every report job makes its
// own object, so a job prints with what the file holds when it starts.
//
// Reading never fails and never creates the file: a missing file or entry,
// or an entry that is not an integer, gives the default. No range is
// enforced on read (the file may hold any integer); the report clamps the
// shifts it applies (HCFAReport.h) and the settings dialog clamps what it
// shows. Writes go to the file at once, entry by entry, keeping the file's
// other lines.
//
// A file that cannot be read or written (a named pipe or a folder at the
// name, no permission, a full disk) never stops a print: a save that fails
// raises nothing, the entries written before it stay, the object keeps the
// new values (Unsaved tells), and the clerk is told once per run and file
// what was not saved and why (OwnFiles.h). The print dialog then prints
// with the object's values instead of the file's.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>

class TIniFile;

// The file's name, and where the program keeps it: beside the executable
// (the program's folder, or the user's config folder when the program's
// folder is not writable; an existing file is used where it is found).
constexpr char kHCFAPosFileName[] = "HCFAPos.ini";
QString HCFAPosFilePath();

// The default paper source stored until the print dialog first stores the
// printer's own.
constexpr int32_t kDefaultPaperTray = 2000;

class THCFAPrintSettings {
 public:
  explicit THCFAPrintSettings(const QString& fileName);
  ~THCFAPrintSettings();
  THCFAPrintSettings(const THCFAPrintSettings&) = delete;
  THCFAPrintSettings& operator=(const THCFAPrintSettings&) = delete;

  void LoadPrintSettings();
  // [HCFAPos] X, Y, [CarrPos] X, Y, [VertSpace] Value, [BottomRowOption]
  // Value, [Font] DefaultFace, DefaultSize, DefaultBold, DefaultItalic, in
  // that order; [Printer] is not touched.
  void SavePrintSettings();
  void SaveDefaultPrinter();  // [Printer] DefaultName
  void SavePaperTray();       // [Printer] PaperTray
  // True once a save of this object failed: it holds values the file
  // does not.
  bool Unsaved() const { return FUnsaved; }
  // Takes the print values (shifts, spacing, bottom-row option, font,
  // printer name and paper tray) of `other`; the file is not touched.
  void TakeValues(const THCFAPrintSettings& other);

  // The font as the reports set it: face, point size, bold, italic.
  static QFont DefaultFont();

  QString FDefaultName;
  int32_t FOffsetX = 0;
  int32_t FOffsetY = 0;
  int32_t FCarrX = 0;
  int32_t FCarrY = 0;
  int32_t FVertSpace = 0;
  int32_t FBottomRowOption = 0;
  QFont FFont;
  int32_t FPaperTray = kDefaultPaperTray;

 private:
  int32_t ReadInteger(const char* section, const char* key, int32_t defaultValue) const;
  void WriteInteger(const char* section, const char* key, int32_t value);
  // Runs `writes`; a failure is told once (naming `what`) and kept in
  // FUnsaved instead of raised.
  template <class Writes>
  void Save(const char* what, Writes writes);
  void TellUnsaved(const char* what, const std::exception& error);

  std::unique_ptr<TIniFile> FIniFile;
  bool FUnsaved = false;
};
