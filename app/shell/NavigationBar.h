// TNavigationBar: the main window's navigation bar on the left. Four
// groups, each a header with a vertical gradient from its colour to white
// and its items below it as large buttons with a picture and a caption;
// a click on an item hands the item's module index to OnItemClick. The
// group colours are stored as Windows colour values (blue, green, red
// bytes from high to low) and converted here.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

struct TNavigationItem {
  const char* name;     // "iClaim_FormEntry"
  const char* caption;  // "UB04 Form Entry"
  int imageIndex;
  int moduleIndex;
};

struct TNavigationGroup {
  const char* caption;
  int32_t colour;  // Windows colour value
  std::vector<TNavigationItem> items;
};

// The groups and items in their order.
const std::vector<TNavigationGroup>& NavigationGroups();
// A Windows colour value (0x00BBGGRR) as a colour.
QColor ColourFromWindowsValue(int32_t value);

class TNavigationBar : public QWidget {
 public:
  explicit TNavigationBar(QWidget* parent = nullptr);

  // The item buttons' names, in order.
  QStringList ItemNames() const;
  QToolButton* Item(const QString& name) const;
  // The module index of an item, -1 for an unknown name.
  static int ModuleIndexOf(const QString& name);

  std::function<void(int moduleIndex)> OnItemClick;
};
