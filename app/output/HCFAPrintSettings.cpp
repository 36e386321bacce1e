#include "app/output/HCFAPrintSettings.h"

#include <QDir>

#include <charconv>
#include <cstring>

#include "app/shell/CommonProcs.h"
#include "app/shell/IniFile.h"
#include "app/shell/OwnFiles.h"

namespace {

// What the clerk is told when "HCFAPos.ini" is no regular file.
constexpr char kNotRegularPrintSettings[] =
    "the print settings are neither read from it nor saved in it: prints go on with the settings on screen.";

}  // namespace

QString HCFAPosFilePath() {
  // Where it is found (program folder, then user's config folder), else
  // where the program can write it.
  const QString found = FindBesideExecutable(QLatin1String(kHCFAPosFileName), kNotRegularPrintSettings);
  return found.isEmpty() ? BesideExecutablePath(QLatin1String(kHCFAPosFileName)) : found;
}

THCFAPrintSettings::THCFAPrintSettings(const QString& fileName)
    : FFont(DefaultFont()), FIniFile(std::make_unique<TIniFile>(fileName, kNotRegularPrintSettings)) {
  if (const int error = FIniFile->ReadError()) {
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    TellOwnFileOnce(fileName, QStringLiteral("The print settings cannot be read from %1 (%2).\nPrints go on with "
                                             "the default settings and those set on screen, and the file is left "
                                             "as it is.")
                                  .arg(QDir::toNativeSeparators(fileName), why));
  }
  LoadPrintSettings();
}

THCFAPrintSettings::~THCFAPrintSettings() = default;

QFont THCFAPrintSettings::DefaultFont() {
  QFont font(QStringLiteral("ARIAL"));
  font.setPointSize(10);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

int32_t THCFAPrintSettings::ReadInteger(const char* section, const char* key, int32_t defaultValue) const {
  const std::string text = FIniFile->ReadString(section, key, QString()).trimmed().toStdString();
  int32_t value = 0;
  const char* first = text.data();
  if (!text.empty() && text[0] == '+') ++first;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return defaultValue;
  return value;
}

void THCFAPrintSettings::WriteInteger(const char* section, const char* key, int32_t value) {
  FIniFile->WriteString(section, key, QString::number(value));
}

void THCFAPrintSettings::LoadPrintSettings() {
  FOffsetX = ReadInteger("HCFAPos", "X", 0);
  FOffsetY = ReadInteger("HCFAPos", "Y", 0);
  FCarrX = ReadInteger("CarrPos", "X", 0);
  FCarrY = ReadInteger("CarrPos", "Y", 0);
  FVertSpace = ReadInteger("VertSpace", "Value", 0);
  FBottomRowOption = ReadInteger("BottomRowOption", "Value", 0);
  FDefaultName = FIniFile->ReadString("Printer", "DefaultName", QString());
  FPaperTray = ReadInteger("Printer", "PaperTray", kDefaultPaperTray);
  FFont = QFont(FIniFile->ReadString("Font", "DefaultFace", QStringLiteral("ARIAL")));
  FFont.setPointSize(ReadInteger("Font", "DefaultSize", 10));
  FFont.setBold(ReadInteger("Font", "DefaultBold", 0) != 0);
  FFont.setItalic(ReadInteger("Font", "DefaultItalic", 0) != 0);
}

template <class Writes>
void THCFAPrintSettings::Save(const char* what, Writes writes) {
  try {
    writes();
  } catch (const std::exception& error) {
    FUnsaved = true;
    TellUnsaved(what, error);
  }
}

void THCFAPrintSettings::TellUnsaved(const char* what, const std::exception& error) {
  TellOwnFileOnce(FIniFile->FileName(),
                  QStringLiteral("%1 could not be saved.\n%2\nThe print goes on with the settings on screen; what "
                                 "was not saved is not kept for later prints. (This is said once while the program "
                                 "runs.)")
                      .arg(QString::fromLatin1(what), QString::fromUtf8(error.what())));
}

void THCFAPrintSettings::SavePrintSettings() {
  Save("The print positions and font", [this] {
    WriteInteger("HCFAPos", "X", FOffsetX);
    WriteInteger("HCFAPos", "Y", FOffsetY);
    WriteInteger("CarrPos", "X", FCarrX);
    WriteInteger("CarrPos", "Y", FCarrY);
    WriteInteger("VertSpace", "Value", FVertSpace);
    WriteInteger("BottomRowOption", "Value", FBottomRowOption);
    FIniFile->WriteString("Font", "DefaultFace", FFont.family());
    WriteInteger("Font", "DefaultSize", FFont.pointSize());
    WriteInteger("Font", "DefaultBold", FFont.bold() ? 1 : 0);
    WriteInteger("Font", "DefaultItalic", FFont.italic() ? 1 : 0);
  });
}

void THCFAPrintSettings::SaveDefaultPrinter() {
  Save("The default printer", [this] { FIniFile->WriteString("Printer", "DefaultName", FDefaultName); });
}

void THCFAPrintSettings::SavePaperTray() {
  Save("The paper source", [this] { WriteInteger("Printer", "PaperTray", FPaperTray); });
}

void THCFAPrintSettings::TakeValues(const THCFAPrintSettings& other) {
  FDefaultName = other.FDefaultName;
  FOffsetX = other.FOffsetX;
  FOffsetY = other.FOffsetY;
  FCarrX = other.FCarrX;
  FCarrY = other.FCarrY;
  FVertSpace = other.FVertSpace;
  FBottomRowOption = other.FBottomRowOption;
  FFont = other.FFont;
  FPaperTray = other.FPaperTray;
}
