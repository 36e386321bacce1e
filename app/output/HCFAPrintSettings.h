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
// other lines; a refused write raises EAppError kErrIniFileWrite naming the
// file, and the entries written before it stay.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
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

  std::unique_ptr<TIniFile> FIniFile;
};
