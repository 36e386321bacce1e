#include "app/shell/osReg.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include "app/shell/CommonProcs.h"
#include "app/shell/FileModes.h"
#include "app/shell/OwnFiles.h"

namespace {

constexpr char kBaseKey[] = "\\SOFTWARE\\Tolvarisgroup\\VORUR";

bool ParseInt(const QString& text, int& value) {
  bool ok = false;
  value = text.trimmed().toInt(&ok);
  return ok;
}

}  // namespace

TosRegistry::TosRegistry() { SetBaseKey(QString::fromLatin1(kBaseKey)); }

void TosRegistry::SetBaseKey(const QString& key) { FBaseKey = key; }

QString TosRegistry::FileName() { return QDir(UserConfigFolder()).filePath(QStringLiteral("Registry.ini")); }

QString TosRegistry::GroupOf(const QString& subKey) const {
  QStringList parts;
  for (const QString& key : {FBaseKey, subKey}) {
    for (const QString& part : QString(key).replace('\\', '/').split('/', Qt::SkipEmptyParts)) parts << part;
  }
  return parts.join('/');
}

QString TosRegistry::ReadValue(const QString& subKey, const QString& name) const {
  if (!SettingsFileUsable(FileName())) return {};
  QSettings settings(FileName(), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return {};
  const QVariant value = settings.value(GroupOf(subKey) + '/' + name);
  // A hand-edited value with commas reads as a list: join it back.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(',');
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool TosRegistry::WriteValue(const QString& subKey, const QString& name, const QString& value) const {
  // The file may hold the database password: the user's alone.
  if (UserConfigFolder().isEmpty() || !MakePrivateFolder(UserConfigFolder()) || !SettingsFileUsable(FileName()) ||
      !ReservePrivateFile(FileName()))
    return false;
  QSettings settings(FileName(), QSettings::IniFormat);
  const QString key = GroupOf(subKey) + '/' + name;
  // Screens write their place and state at every close, mostly as the file
  // holds them; writing takes the file's lock and flushes it to the disk,
  // so a value the file holds already is not written again.
  const QVariant stored = settings.value(key);
  if (settings.status() == QSettings::NoError && stored.typeId() == QMetaType::QString && stored.toString() == value)
    return true;
  settings.setValue(key, value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

void TosRegistry::LoadPosSize(QWidget* form, const QString& className) const {
  if (!form || form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QStringList parts = ReadValue(className, QStringLiteral("WindowPosSize")).split(',');
  if (parts.size() != 4) return;
  int left, top, width, height;
  if (!ParseInt(parts[0], left) || !ParseInt(parts[1], top) || !ParseInt(parts[2], width) ||
      !ParseInt(parts[3], height)) {
    return;
  }
  // The client area, as saved: frame and client geometry are never mixed,
  // so a restart puts the window back exactly.
  form->setGeometry(left, top, width, height);
}

void TosRegistry::SavePosSize(QWidget* form, const QString& className) const {
  if (!form || form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QRect client = form->geometry();
  const QString text =
      QStringLiteral("%1,%2,%3,%4").arg(client.x()).arg(client.y()).arg(client.width()).arg(client.height());
  WriteValue(className, QStringLiteral("WindowPosSize"), text);
}

bool TosRegistry::KeyExists(const QString& subKey) const {
  if (!SettingsFileUsable(FileName())) return false;
  QSettings settings(FileName(), QSettings::IniFormat);
  settings.beginGroup(GroupOf(subKey));
  return !settings.childKeys().isEmpty() || !settings.childGroups().isEmpty();
}

void TosRegistry::LoadWindowState(QWidget* form, const QString& className) const {
  // Without the form's key (a first start) the form keeps its design state.
  if (!form || !KeyExists(className)) return;
  const QString text = ReadValue(className, QStringLiteral("WindowState"));
  if (text == QLatin1String("1")) {
    form->setWindowState(Qt::WindowMinimized);
  } else if (text == QLatin1String("2")) {
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (screen) form->resize(screen->size());
    form->setWindowState(Qt::WindowMaximized);
  } else {
    form->setWindowState(Qt::WindowNoState);
  }
}

void TosRegistry::SaveWindowState(QWidget* form, const QString& className) const {
  if (!form) return;
  const Qt::WindowStates state = form->windowState();
  const char* text = state & Qt::WindowMinimized ? "1" : (state & Qt::WindowMaximized ? "2" : "0");
  WriteValue(className, QStringLiteral("WindowState"), QString::fromLatin1(text));
}

TosRegistry& osRegistry() {
  static TosRegistry instance;
  return instance;
}
