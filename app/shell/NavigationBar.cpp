#include "app/shell/NavigationBar.h"

#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ShellIcons.h"

namespace {

// The system colour "sky blue" as a Windows colour value.
constexpr int32_t kSkyBlue = 0xF0CAA6;

}  // namespace

const std::vector<TNavigationGroup>& NavigationGroups() {
  static const std::vector<TNavigationGroup> groups = {
      {"Claims",
       2243037,
       {{"iClaim_FormEntry", "UB04 Form Entry", 2, 2},
        {"iClaim_ClaimList", "Claim List", 1, 1},
        {"iClaim_TabEntry", "UB04 Tab Entry", 0, 0}}},
      {"Tables",
       382426,
       {{"iTables_ProviderFac", "Provider / Facility", 12, 3},
        {"iTables_Patient", "Patient", 8, 5},
        {"iTables_Insurance", "Insurance", 6, 4},
        {"iTables_Facility", "Provider", 15, 14}}},
      {"Codes",
       kSkyBlue,
       {{"iCodes_Revenue", "Revenue", 13, 6},
        {"iCodes_DiagProc", "Diagnosis/Procedures", 11, 12},
        {"iCodes_Diagnosis", "Diagnosis", 4, 7},
        {"iCodes_Procedure", "HCPCS", 10, 8},
        {"iCodes_ECI", "ECI", 5, 10},
        {"iCodes_PPS", "PPS", 9, 11},
        {"iCodes_Codes", "Codes", 3, 13},
        {"iCodes_Occurrence", "Occurrence", 7, 15}}},
      {"Settings", 7454054, {{"iSettings_System", "System", 14, 9}}},
  };
  return groups;
}

QColor ColourFromWindowsValue(int32_t value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

TNavigationBar::TNavigationBar(QWidget* parent) : QWidget(parent) {
  setObjectName("obrNavigation");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  scroll->setWidget(page);
  for (const TNavigationGroup& group : NavigationGroups()) {
    auto* header = new QToolButton(page);
    header->setObjectName(QStringLiteral("grp") + QString::fromLatin1(group.caption));
    header->setText(QString::fromLatin1(group.caption));
    header->setCheckable(true);
    header->setChecked(true);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setMinimumHeight(24);
    const QColor colour = ColourFromWindowsValue(group.colour);
    header->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; border: 1px solid #a0a0a0; "
                                         "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, "
                                         "stop:1 white); }")
                              .arg(colour.name()));
    layout->addWidget(header);
    auto* items = new QWidget(page);
    auto* itemLayout = new QVBoxLayout(items);
    itemLayout->setContentsMargins(0, 2, 0, 6);
    for (const TNavigationItem& item : group.items) {
      auto* button = new QToolButton(items);
      button->setObjectName(QString::fromLatin1(item.name));
      button->setText(QString::fromLatin1(item.caption));
      button->setIcon(NavigationIcon(item.imageIndex));
      button->setIconSize(QSize(32, 32));
      button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      button->setAutoRaise(true);
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      const int module = item.moduleIndex;
      connect(button, &QToolButton::clicked, this, [this, module] {
        if (OnItemClick) OnItemClick(module);
      });
      itemLayout->addWidget(button);
    }
    layout->addWidget(items);
    connect(header, &QToolButton::toggled, items, &QWidget::setVisible);
  }
  layout->addStretch(1);
}

QStringList TNavigationBar::ItemNames() const {
  QStringList names;
  for (const TNavigationGroup& group : NavigationGroups())
    for (const TNavigationItem& item : group.items) names << QString::fromLatin1(item.name);
  return names;
}

QToolButton* TNavigationBar::Item(const QString& name) const { return findChild<QToolButton*>(name); }

int TNavigationBar::ModuleIndexOf(const QString& name) {
  for (const TNavigationGroup& group : NavigationGroups())
    for (const TNavigationItem& item : group.items)
      if (name == QLatin1String(item.name)) return item.moduleIndex;
  return -1;
}
