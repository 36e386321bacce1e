#include "app/claims/ClaimTab.h"

#include <algorithm>
#include <cstring>

#include <QAction>
#include <QDate>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimCodeCheck.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimScreen.h"
#include "app/claims/ClaimScreenSteps.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/PayerSourcePicker.h"
#include "app/claims/TypeOfBill.h"
#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/Globals.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVSession.h"
#include "platform/dataset/KRVField.h"

namespace {

QPointer<TfrmClaimTab> gOpenTab;

// The colour of the active page's tab text.
const QColor kTabHighlight(0, 0, 192);

// The groups of the pages: page, caption (empty: no group box), boxes in
// focus order, and the group's rows as they are laid out: cells separated
// by "|", rows by ";"; a cell is a box or control by its name, "~" an empty
// cell, anything else a label.
struct TGroup {
  int Page;
  const char* Caption;
  const char* Boxes;
  const char* Rows;
};
const TGroup kGroups[] = {
    {0, "1. Provider's Information", "edt_01A edt_01B edt_01C edt_01D",
     "Provider Name :|edt_01A;Street Address|edt_01B;City - State - Zip|edt_01C;Phone Number|edt_01D"},
    {0, "2. Provider's Pay To Address", "edt_02A edt_02B edt_02C edt_02D",
     "Provider Name :|edt_02A;Street Address|edt_02B;City - State - Zip|edt_02C;Phone Number|edt_02D"},
    {0, "Patient's Information", "edt_03A edt_03B btnTypeOfBill edt_04 edt_05 edt_05sub edtD_06A edtD_06B",
     "3a. Patient Control|edt_03A;3b. Medical Record|edt_03B;4. Type of Bill|edt_04|btnTypeOfBill;"
     "5. Federal Tax ID|edt_05|edt_05sub;6. Statement Cover Period;From|edtD_06A|Through|edtD_06B"},
    {0, "Patient's Personal Information", "edt_08A edt_08B edt_09A edt_09B edt_09C edt_09D edt_09E edtD_10 edt_11",
     "8a. Insurance ID|edt_08A;8b. Patient Name|edt_08B;9a. Patient Address|edt_09A;9b. Patient City|edt_09B;"
     "9c. Patient State|edt_09C;9d. Patient ZIP|edt_09D;9e. Country code|edt_09E;10. Date of Birth|edtD_10;"
     "11. Sex|edt_11"},
    {0, "Patient's Admission Information", "edtD_12 edt_13 edt_14 edt_15 edt_16 edt_17",
     "12. Admission Date|edtD_12|13. Admission Hour|edt_13;14. Type|edt_14|15. Source|edt_15;"
     "16. Discharge Hour|edt_16|17. Status|edt_17"},
    {0, "Patient's Admission Condition Codes",
     "edt_18 edt_19 edt_20 edt_21 edt_22 edt_23 edt_24 edt_25 edt_26 edt_27 edt_28 edt_29 edt_30a edt_30b edt_07",
     "18. Insurance|edt_18|19. Special Conditions|edt_19;20. Student Status|edt_20|21. Accommodations|edt_21;"
     "22. SNF Information|edt_22|23. Re Admission|edt_23;24. Prospective Pay|edt_24|25. Renal Dialysis|edt_25;"
     "26. Others Codes|edt_26|27. Special Program|edt_27;28. Claim Changes|edt_28|29. Accident State|edt_29;"
     "30. N/A|edt_30a|edt_30b;7. N/A|edt_07"},
    {0, "Occurrence Codes and Dates",
     "edt_31A edtD_31A edt_31B edtD_31B edt_32A edtD_32A edt_32B edtD_32B edt_33A edtD_33A edt_33B edtD_33B "
     "edt_34A edtD_34A edt_34B edtD_34B",
     "31a. Accident Related|edt_31A|Date|edtD_31A;31b. Accident Related|edt_31B|Date|edtD_31B;"
     "32a. Medical Condition|edt_32A|Date|edtD_32A;32b. Medical Condition|edt_32B|Date|edtD_32B;"
     "33a. Insurance Related|edt_33A|Date|edtD_33A;33b. Insurance Related|edt_33B|Date|edtD_33B;"
     "34a. Service Related|edt_34A|Date|edtD_34A;34b. Service Related|edt_34B|Date|edtD_34B"},
    {1, "Occurrence Span Codes and Dates",
     "edt_35A edtD_35A edtD_35A2 edt_35B edtD_35B edtD_35B2 edt_36A edtD_36A edtD_36A2 edt_36B edtD_36B edtD_36B2 "
     "edt_37A edt_37B",
     "35. OCCURRENCE SPAN|~|~|36. OCCURRENCE SPAN;Code|From|Through|Code|From|Through;"
     "edt_35A|edtD_35A|edtD_35A2|edt_36A|edtD_36A|edtD_36A2;edt_35B|edtD_35B|edtD_35B2|edt_36B|edtD_36B|edtD_36B2;"
     "37. N/A|edt_37A|edt_37B"},
    {1, "38. Responsible Party's Information", "edt_38A edt_38B edt_38C1 edt_38C2 edt_38C3",
     "Party's Name|edt_38A;Street Address|edt_38B;City|edt_38C1;State|edt_38C2;ZipCode|edt_38C3"},
    {1, "39. Values Code And Amount", "edt_39A edtD_39A edt_39B edtD_39B edt_39C edtD_39C edt_39D edtD_39D",
     "Code A|edt_39A|Value and Amount|edtD_39A;Code B|edt_39B|Value and Amount|edtD_39B;"
     "Code C|edt_39C|Value and Amount|edtD_39C;Code D|edt_39D|Value and Amount|edtD_39D"},
    {1, "40. Values Code And Amount", "edt_40A edtD_40A edt_40B edtD_40B edt_40C edtD_40C edt_40D edtD_40D",
     "Code A|edt_40A|Value and Amount|edtD_40A;Code B|edt_40B|Value and Amount|edtD_40B;"
     "Code C|edt_40C|Value and Amount|edtD_40C;Code D|edt_40D|Value and Amount|edtD_40D"},
    {1, "41. Values Code And Amount", "edt_41A edtD_41A edt_41B edtD_41B edt_41C edtD_41C edt_41D edtD_41D",
     "Code A|edt_41A|Value and Amount|edtD_41A;Code B|edt_41B|Value and Amount|edtD_41B;"
     "Code C|edt_41C|Value and Amount|edtD_41C;Code D|edt_41D|Value and Amount|edtD_41D"},
    {2, "", "edt_49A edtD_CreationDate edt_TotalCharges edt_TotalNonCovCharges",
     "edt_49A|btnAddPage|btnPriorPage|PAGE           OF|btnNextPage;"
     "Totals|edt_TotalCharges|edt_TotalNonCovCharges;Creation Date|edtD_CreationDate"},
    {3, "", "edt_50A edt_51A edt_52A edt_53A edt_54A edt_55A edt_50B edt_51B edt_52B edt_53B edt_54B edt_55B "
            "edt_50C edt_51C edt_52C edt_53C edt_54C edt_55C",
     "50. Payer Name|51. Health Plan ID|52.|53.|54. Prior Payments|55. Estimated Amount Due;"
     "edt_50A|edt_51A|edt_52A|edt_53A|edt_54A|edt_55A;edt_50B|edt_51B|edt_52B|edt_53B|edt_54B|edt_55B;"
     "edt_50C|edt_51C|edt_52C|edt_53C|edt_54C|edt_55C"},
    {3, "", "edt_56 edt_57A edt_57B edt_57C", "56 NPI Number|edt_56|57. Other Provider ID|edt_57A|edt_57B|edt_57C"},
    {3, "", "edt_58A edt_59A edt_60A edt_61A edt_62A edt_58B edt_59B edt_60B edt_61B edt_62B "
            "edt_58C edt_59C edt_60C edt_61C edt_62C",
     "58. Insured Name|59.|60. Insured's Unique ID|61. Group Name|62. Insurance Group Number.;"
     "edt_58A|edt_59A|edt_60A|edt_61A|edt_62A;edt_58B|edt_59B|edt_60B|edt_61B|edt_62B;"
     "edt_58C|edt_59C|edt_60C|edt_61C|edt_62C"},
    {3, "", "edt_63A edt_63B edt_63C edt_64A edt_64B edt_64C edt_65A edt_65B edt_65C",
     "63. Treatment Authorization Codes|64. Document Control Number.|65. Employer Name;"
     "edt_63A|edt_64A|edt_65A;edt_63B|edt_64B|edt_65B;edt_63C|edt_64C|edt_65C"},
    {4, "Diagnosis and Procedure Code Qualifier ( ICD Version Indicator )",
     "edt_66 edt_67 iedt_67 edt_67A iedt_67A edt_67B iedt_67B edt_67C iedt_67C edt_67D iedt_67D edt_67E iedt_67E "
     "edt_67F iedt_67F edt_67G iedt_67G edt_67H iedt_67H edt_67I iedt_67I edt_67J iedt_67J edt_67K iedt_67K "
     "edt_67L iedt_67L edt_67M iedt_67M edt_67N iedt_67N edt_67O iedt_67O edt_67P iedt_67P edt_67Q iedt_67Q",
     "66. Diagnosis Version Qualifier|edt_66;67. Principal Dignosis Code;"
     "~|edt_67|iedt_67|A|edt_67A|iedt_67A|B|edt_67B|iedt_67B|C|edt_67C|iedt_67C|D|edt_67D|iedt_67D|"
     "E|edt_67E|iedt_67E|F|edt_67F|iedt_67F|G|edt_67G|iedt_67G|H|edt_67H|iedt_67H;"
     "I|edt_67I|iedt_67I|J|edt_67J|iedt_67J|K|edt_67K|iedt_67K|L|edt_67L|iedt_67L|M|edt_67M|iedt_67M|"
     "N|edt_67N|iedt_67N|O|edt_67O|iedt_67O|P|edt_67P|iedt_67P|Q|edt_67Q|iedt_67Q"},
    {4, "Admitting Diagnosis Code / Patient Reason for Visit / Prospective Payment System ( PPS ) / External "
        "Cause of Injury ( ECI )",
     "edt_68a edt_68b edt_69 edt_70A edt_70B edt_70C edt_71 edt_72A iedt_72A edt_72B iedt_72B edt_72C iedt_72C "
     "edt_73",
     "68. N/A|edt_68a|edt_68b;69. Admit Diagnosis|edt_69;70. Patient's Reasons Codes|edt_70A|edt_70B|edt_70C;"
     "71. PPS Code|edt_71;72. External Cause of Injury Codes|edt_72A|iedt_72A|edt_72B|iedt_72B|edt_72C|iedt_72C;"
     "73. N/A |edt_73"},
    {4, "Principal Procedure Code and Date",
     "edt_74 edtD_74 edt_74A edtD_74A edt_74B edtD_74B edt_74C edtD_74C edt_74D edtD_74D edt_74E edtD_74E edt_75",
     "~|Code|Date;74. Principal Procedure|edt_74|edtD_74;       a.  Other Procedure|edt_74A|edtD_74A;"
     "       b.  Other Procedure|edt_74B|edtD_74B;       c.  Other Procedure|edt_74C|edtD_74C;"
     "       d.  Other Procedure|edt_74D|edtD_74D;       e.  Other Procedure|edt_74E|edtD_74E;75. N/A |edt_75"},
    {4, "Other Provider",
     "edt_761 edt_762 edt_763 edt_764 edt_765 edt_771 edt_772 edt_773 edt_774 edt_775 edt_786 edt_781 edt_782 "
     "edt_783 edt_784 edt_785 edt_796 edt_791 edt_792 edt_793 edt_794 edt_795",
     "76. Attending|~|NPI|edt_761|QUAL|edt_762|ID|edt_763;~|~|Last Name|edt_764|First Name|edt_765;"
     "77. Operating|~|NPI|edt_771|QUAL|edt_772|ID|edt_773;~|~|Last Name|edt_774|First Name|edt_775;"
     "78. Other|edt_786|NPI|edt_781|QUAL|edt_782|ID|edt_783;~|~|Last Name|edt_784|First Name|edt_785;"
     "79. Other|edt_796|NPI|edt_791|QUAL|edt_792|ID|edt_793;~|~|Last|edt_794|First|edt_795"},
    {4, "Remarks Field", "edt_80A edt_80B edt_80C edt_80D", "80. Remarks|edt_80A;~|edt_80B;~|edt_80C;~|edt_80D"},
    {4, "81. Code Field",
     "edt_81A1 edt_81A2 edt_81A3 edt_81B1 edt_81B2 edt_81B3 edt_81C1 edt_81C2 edt_81C3 edt_81D1 edt_81D2 edt_81D3",
     "~|Code;A|edt_81A1|edt_81A2|edt_81A3;B|edt_81B1|edt_81B2|edt_81B3;C|edt_81C1|edt_81C2|edt_81C3;"
     "D|edt_81D1|edt_81D2|edt_81D3"},
};

const char* const kPageNames[TfrmClaimTab::kPageCount] = {"tbPARTA", "tbPARTB", "tbPARTC", "tbPARTD", "tbPARTE"};
const char* const kPageTitles[TfrmClaimTab::kPageCount] = {
    "Part A  -  FL01 to FL34", "Part B  -  FL35 to FL41", "Part C  -  Service Lines", "Part D  -  FL50 to FL65",
    "Part E  -  FL66 to FL81"};

bool Is(const QString& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
  return false;
}
int Locator(const QString& name) {
  const TClaimBox* box = FindClaimBox(name);
  return box ? QString::fromLatin1(box->Locator).toInt() : 0;
}

// The caption of the page labels: lblCurPage stands in its blanks and
// lblTotPage after it, so that it reads "PAGE 2 OF 2".
constexpr char kPageCaption[] = "PAGE           OF";

void PlacePageNumbers(QLabel* caption, QLabel* current, QLabel* total) {
  caption->setWordWrap(false);
  const QFontMetrics metrics(caption->font());
  const QString text = caption->text();
  const qsizetype firstBlank = text.indexOf(' '), lastBlank = text.lastIndexOf(' ');
  // One blank either side of a number stays free.
  const int before = metrics.horizontalAdvance(text.left(firstBlank + 1));
  const int width = metrics.horizontalAdvance(text.left(lastBlank)) - before;
  const int of = metrics.horizontalAdvance(text.mid(lastBlank) + QLatin1Char(' '));
  auto* row = new QHBoxLayout(caption);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(before);
  row->addWidget(current);
  row->addSpacing(of);
  row->addWidget(total);
  row->addStretch();
  for (QLabel* number : {current, total}) {
    number->setFixedWidth(width);
    number->setAlignment(Qt::AlignCenter);
    number->show();
  }
  caption->setMinimumWidth(before + width + of + width);
}

// The picture of a tab: the part's name on a band of its own.
QPixmap TabImage(int page) {
  QPixmap pixmap(220, 52);
  pixmap.fill(QColor(236, 242, 250));
  QPainter p(&pixmap);
  p.setPen(QColor(40, 70, 120));
  p.drawRect(0, 0, 219, 51);
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(15);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(8, 0, 204, 52), Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(kPageTitles[page]));
  return pixmap;
}

// The B and D value-code lists of FL39 to FL41.
bool IsValueCodeList(const QString& n) {
  return Is(n, {"edt_39B", "edt_39D", "edt_40B", "edt_40D", "edt_41B", "edt_41D"});
}
// Lists that keep their open style once opened: nothing brings them back to rest.
bool StaysOpenStyled(const QString& n) {
  return IsValueCodeList(n) || Is(n, {"edt_52A", "edt_52B", "edt_52C", "edt_53A", "edt_53B", "edt_53C"});
}
// Boxes whose entry takes the focus colour, the status hint and the help
// number; the others change nothing when entered.
bool HasEnterHandler(const QString& n) {
  if (IsValueCodeList(n) ||
      Is(n, {"edt_04", "edtD_CreationDate", "edt_TotalCharges", "edt_TotalNonCovCharges", "edtD_39B", "edtD_39D",
             "edtD_40B", "edtD_40D", "edtD_41B", "edtD_41D", "edt_50B", "edt_51B", "edt_52B", "edt_53B", "edt_54B",
             "edt_55B", "edt_57B", "edt_58B", "edt_59B", "edt_60B", "edt_61B", "edt_62B", "edt_63B", "edt_64B",
             "edt_65B"}))
    return false;
  return Locator(n) != 81 || Is(n, {"edt_81A1"});
}
// Boxes whose exit paints them at rest and sets the status hint; the others
// keep the colour they have when left.
bool HasExitHandler(const QString& n) {
  if (IsValueCodeList(n) || Is(n, {"edt_02A", "edt_02B", "edt_02C", "edt_02D", "edt_04", "edtD_CreationDate",
                                   "edt_TotalCharges", "edt_TotalNonCovCharges"}))
    return false;
  return Locator(n) != 81 || Is(n, {"edt_81D3"});
}
// Boxes that rest in the shade colour on this screen: the pay-to address,
// the B rows of FL50 to FL65 and the B and D rows of FL81.
bool RestsShadedHere(const TClaimBox& box) {
  const QString n = box.NameText();
  if (Is(n, {"edt_02A", "edt_02B", "edt_02C", "edt_02D"})) return true;
  const int fl = Locator(n);
  if (fl >= 50 && fl <= 65) return n.endsWith('B', Qt::CaseInsensitive) && fl != 56;
  return fl == 81 && (n.startsWith(QLatin1String("edt_81B")) || n.startsWith(QLatin1String("edt_81D")));
}
// Leaving a box with exit rules on this screen: white, but the B and D
// value amounts, which go back to the shade colour; the status shows the hint.
TClaimBoxBinder::TExitEffect ExitEffectHere(const QString& n) {
  using E = TClaimBoxBinder::TExitEffect;
  if (Is(n, {"edtD_39B", "edtD_39D", "edtD_40B", "edtD_40D", "edtD_41B", "edtD_41D"})) return {E::Shade, E::Hint};
  return {E::White, E::Hint};
}

// Boxes with the box menu: all but the part-B boxes, FL81, the creation date and the totals.
bool HasBoxMenu(const QString& n) {
  const int fl = Locator(n);
  if (fl >= 35 && fl <= 41) return false;
  return fl != 81 && !Is(n, {"edtD_CreationDate", "edt_TotalCharges", "edt_TotalNonCovCharges"});
}

// Boxes whose key press moves on with Enter (the others take Enter as the platform gives it).
bool EnterMovesOn(const QString& n) {
  if (Is(n, {"edt_03A", "edt_03B", "edt_04", "edt_05", "edt_05sub", "edt_07", "edtD_34B", "edtD_CreationDate",
             "edt_75", "edt_80A", "edt_80B", "edt_80C", "edt_80D", "edt_TotalCharges", "edt_TotalNonCovCharges"}))
    return false;
  return Locator(n) != 81;
}

// The dollars/cents line of an FL39 amount box: a one-pixel grey panel
// inside the box where the cents begin, as far from its right edge as the
// form's rule stands from its box (19 pixels). It follows the box's size.
class TCentsLine : public QFrame {
 public:
  static constexpr int kFromRight = 19;
  explicit TCentsLine(QWidget* box) : QFrame(box) {
    setObjectName(QStringLiteral("pnlCentsLine"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Its own style sheet: the box's colour sheet would reach it otherwise.
    setStyleSheet(QStringLiteral("background-color: rgb(128, 128, 128); border: none;"));
    box->installEventFilter(this);
    Place(box);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Place(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  void Place(const QWidget* box) {
    setGeometry(box->width() - kFromRight, 1, 1, std::max(0, box->height() - 2));
    raise();
  }
};

}  // namespace

TfrmClaimTab::TfrmClaimTab(QWidget* parent) : TfrmBaseSDI(parent, QStringLiteral("TfrmClaimTab")) {
  setWindowTitle(QStringLiteral("UB04 Claim - Tab Entry"));
  resize(1049, 642);
  BuildScreen();
  for (const char* amount : {"edtD_39A", "edtD_39B", "edtD_39C", "edtD_39D"})
    if (auto* box = findChild<QWidget*>(QLatin1String(amount))) new TCentsLine(box);
}

TfrmClaimTab::~TfrmClaimTab() {
  if (gOpenTab == this) {
    TClaimSession& s = ClaimSession();
    if (s.ClaimTabOpen) {
      s.ClaimClosed();
      s.ClaimTabOpen = false;
    }
  }
  FClaim.reset();
  FLines->OnCellMoved = nullptr;
  FLines->OnCellPick = nullptr;
  FLines->OnRevenueCodeEdited = nullptr;
  FLines->OnLinesEdited = nullptr;
  FLines->OnTotalsChanged = nullptr;
  delete FBoxes;
  FBoxes = nullptr;
}

void TfrmClaimTab::Register() {
  TModuleEntry entry;
  entry.Index = kModuleIndex;
  entry.ClassName = QStringLiteral("TfrmClaimTab");
  entry.CreateDocked = [](TfrmBaseMain* mainForm) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<TfrmClaimTab>(mainForm, QStringLiteral("UB04 Claim - Tab Entry"));
  };
  RegisterModule(entry);
  ClaimServices().ClaimTab = []() -> QWidget* { return gOpenTab.data(); };
}

TfrmClaimTab* TfrmClaimTab::OpenScreen() { return gOpenTab.data(); }

TKRVDatabase* TfrmClaimTab::Database() const {
  TKRVSession* session = KRVSessionList().DefaultSession();
  return session ? session->FindDatabase(DatabaseName) : nullptr;
}

const std::vector<QString>& TfrmClaimTab::FocusOrder() {
  static const std::vector<QString> order = [] {
    std::vector<QString> all;
    for (const TGroup& g : kGroups)
      for (const QString& n : QString::fromLatin1(g.Boxes).split(' ', Qt::SkipEmptyParts))
        if (FindClaimBox(n)) all.push_back(n);
    return all;
  }();
  return order;
}

int TfrmClaimTab::PageOf(const QString& boxName) {
  for (const TGroup& g : kGroups)
    for (const QString& n : QString::fromLatin1(g.Boxes).split(' ', Qt::SkipEmptyParts))
      if (n.compare(boxName, Qt::CaseInsensitive) == 0) return g.Page;
  return -1;
}

QString TfrmClaimTab::NextSectionBox(const QString& n) {
  if (!FindClaimBox(n) || Is(n, {"edt_04", "edtD_CreationDate", "edt_TotalCharges", "edt_TotalNonCovCharges"}))
    return {};
  if (Is(n, {"edt_08A"})) return QStringLiteral("edtD_12");
  if (Is(n, {"edt_49A"})) return QStringLiteral("edt_31A");
  if (Is(n, {"iedt_72A", "iedt_72B", "iedt_72C"})) return QStringLiteral("edt_69");
  const int fl = Locator(n);
  struct TSection {
    int From, To;
    const char* Next;
  };
  static const TSection kSections[] = {
      {1, 1, "edt_02A"},   {2, 2, "edt_03A"},   {3, 7, "edt_08B"},   {8, 11, "edtD_12"},  {12, 17, "edt_18"},
      {18, 30, "edt_31A"}, {31, 34, "edt_35A"}, {35, 37, "edt_38A"}, {38, 38, "edt_39A"}, {39, 41, "edt_40A"},
      {50, 56, "edt_57A"}, {57, 61, "edt_62A"}, {62, 65, "edt_66"},  {66, 68, "edt_69"},  {69, 73, "edt_74"},
      {74, 75, "edt_761"}, {76, 79, "edt_80A"}, {80, 80, "edt_81A1"}, {81, 81, "edt_81A1"},
  };
  for (const TSection& s : kSections)
    if (fl >= s.From && fl <= s.To) return QString::fromLatin1(s.Next);
  return {};
}

bool TfrmClaimTab::CtrlDRunsDoubleClick(const QString& n) {
  const TClaimBox* box = FindClaimBox(n);
  if (!box) return false;
  const int fl = Locator(n);
  if (fl == 1 || Is(n, {"edt_08A"}) || fl == 38 || Is(n, {"edt_50A", "edt_50B", "edt_50C"})) return true;
  if (fl == 67 && n.startsWith(QLatin1String("edt_"), Qt::CaseInsensitive)) return true;
  if (fl >= 69 && fl <= 73 && n.startsWith(QLatin1String("edt_"), Qt::CaseInsensitive)) return true;
  return (fl >= 76 && fl <= 79) || fl == 81;
}

void TfrmClaimTab::BuildScreen() {
  auto* layout = new QVBoxLayout(pnlClient);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* sbxMain = new QWidget(pnlClient);
  sbxMain->setObjectName("sbxMain");
  auto* mainLayout = new QVBoxLayout(sbxMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  layout->addWidget(sbxMain, 1);

  stTitle = new QLabel(QStringLiteral("Mode :"), sbxMain);
  stTitle->setObjectName("stTitle");
  stTitle->setFixedHeight(19);
  stTitle->setAlignment(Qt::AlignCenter);
  stTitle->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  stTitle->setAutoFillBackground(true);
  stTitle->setStyleSheet(QStringLiteral("background: rgb(185,209,234)"));
  QFont titleFont(QStringLiteral("Tahoma"));
  titleFont.setPixelSize(13);
  stTitle->setFont(titleFont);
  mainLayout->addWidget(stTitle);

  pcMain = new QTabWidget(sbxMain);
  pcMain->setObjectName("pcMain");
  pcMain->setTabPosition(QTabWidget::West);
  pcMain->setIconSize(QSize(220, 52));
  mainLayout->addWidget(pcMain, 1);

  TClaimSession& session = ClaimSession();
  FLines = new TClaimLineGrid(session.Claim, true, nullptr);
  FBoxes = new TClaimBoxBinder(session.Claim, this);
  auto* holder = new QWidget(this);  // the boxes are made here, then laid out on the pages
  holder->hide();
  FBoxes->Build(holder, false);
  BuildPages();
  delete holder;
  TClaimScreenTraits traits;
  traits.LoadedAmounts = TLineAmountShape::AsStored;  // only a whole amount gets ".00"
  traits.TakenKey = TTakenKeyAnswer::Ask;
  traits.CalendarFromGridRight = 0;
  traits.ServiceDateFormat = QStringLiteral("MM/dd/yy");
  FClaim = std::make_unique<TClaimScreenController>(*this, *FBoxes, *FLines, traits, [this] { return Database(); },
                                                    [](const QString& name) { return ListOpenedBy(name); });

  FBoxes->WrapAfterLastBox = false;
  FBoxes->ClaimReady = [] { return ClaimSession().ClaimReady; };
  FBoxes->OnStatus = [this](const QString& text) { FClaim->SetStatus(text); };
  FBoxes->OnEdited = [] { ClaimSession().ClaimEdited = true; };
  FBoxes->OnDoubleClick = [this](const QString& name) { BoxDoubleClicked(name); };
  FBoxes->OnExit = [this](const QString& name, bool) {
    // The value-code lists keep no rest rule of their own here, but what they
    // keep is the code, not the whole item.
    if (IsValueCodeList(name)) FBoxes->TrimDropList(name);
    if (name == QLatin1String("edt_75")) {
      const QString text = FBoxes->Text(name);
      const QString formatted = TClaimBoxBinder::FormatValueAmount(text);
      if (formatted != text) FBoxes->SetText(name, formatted);
    }
    LastBoxLeft(name);
  };
  FBoxes->OnMessage = [this](const QString& text, const QString&) { Message(text); };
  // This screen names a character its amount boxes refuse.
  FBoxes->OnInvalidAmountKey = [this](QChar key) { Message(QStringLiteral("Invalid key: ") + key); };
  FBoxes->OnKey = [this](const QString& name, QKeyEvent* key) { return KeyPressed(name, key); };
  FLines->OnLinesEdited = [] { ClaimSession().ClaimEdited = true; };
  FLines->OnTotalsChanged = [this](const QString& c, const QString& n) { FClaim->ShowTotals(c, n); };
  // The lines' section is followed by the payers' (FL50, on the next page).
  FLines->OnNextSection = [this] {
    FSectionJump = true;
    FocusBox(QStringLiteral("edt_50A"));
    FSectionJump = false;
  };
  FLines->OnCellMoved = [this](int row, int column) {
    FBoxes->HelpPending = true;
    FBoxes->HelpNumber = QString::fromLatin1(LineColumnHelpNumber(column));
    FClaim->SetStatus(QString::fromLatin1(LineColumnStatusText(column)));
    if (gRevCodeChanged) CodeCheck(row);
  };
  FLines->OnRevenueCodeEdited = [](int) { gRevCodeChanged = true; };
  FLines->OnCellPick = [this](int row, int column) { sgRevCodeDblClick(row, column); };
  connect(pcMain, &QTabWidget::currentChanged, this, [this](int page) {
    if (!FPageByCode) pcMainChange(page);
  });
  BindBoxes();
  connect(actFilePrint, &QAction::triggered, this, &TfrmClaimTab::actFilePrintExecute);
  connect(actHelpContext, &QAction::triggered, this, [this] { actHelpContextExecute(); });
}

void TfrmClaimTab::actHelpContextExecute() { ContextHelp(FBoxes->HelpControl); }

// Where this editor's boxes behave apart from the form-entry screen's.
void TfrmClaimTab::BindBoxes() {
  FBoxes->HasEnterRules = HasEnterHandler;
  FBoxes->HasExitRules = HasExitHandler;
  FBoxes->ExitEffectOf = ExitEffectHere;
  FBoxes->RestsShaded = RestsShadedHere;
  FBoxes->PaintAtRest();
  for (const char* n : {"edt_54A", "edt_54B", "edt_54C"}) FBoxes->SetHint(n, QStringLiteral("Prior Payments"));
  for (const char* n : {"edt_55A", "edt_55B", "edt_55C"}) FBoxes->SetHint(n, QStringLiteral("Estimated Amount Due"));
  for (const TClaimBox& box : ClaimBoxes())
    if (QString::fromLatin1(box.Name).startsWith(QLatin1String("iedt_67")))
      FBoxes->SetHint(box.NameText(), QStringLiteral("Present on Admission Indicator"));
  // Only the first payer line sets its release and assignment letters.
  FBoxes->PayerChangeBoxes = {QStringLiteral("edt_50A")};
  for (const TClaimBox& box : ClaimBoxes())
    if (StaysOpenStyled(box.NameText())) FBoxes->StayOpenStyled << box.NameText();
  // The qualifier lists come back to rest as soon as an item is chosen.
  for (const char* n : {"edt_762", "edt_772", "edt_782", "edt_792"}) {
    auto* c = qobject_cast<QComboBox*>(FBoxes->Widget(n));
    if (!c) continue;
    const QString name = QString::fromLatin1(n);
    connect(c, qOverload<int>(&QComboBox::activated), this, [this, c, name] {
      // After the list has finished with the choice.
      QTimer::singleShot(0, c, [this, name] {
        FBoxes->TrimDropList(name);
        FBoxes->ComboFocused = false;
        if (const TClaimBox* box = FindClaimBox(name)) FClaim->SetStatus(FBoxes->HintOf(*box));
      });
    });
  }
  // The six-digit picker opens right of its box, level with the top of the
  // box's group; FL12's at its group's top left, taking the focus; the
  // places count in the coordinates of the group the picker stands in.
  FBoxes->PlacePicker = [this](const QString& name, QPoint& at, bool& takeFocus) {
    QWidget* w = FBoxes->Widget(name);
    QWidget* group = w ? w->parentWidget() : nullptr;
    if (!group || !FPickerGroup || Is(name, {"edtD_10"})) return;
    if (Is(name, {"edtD_12"})) {
      at = FPickerGroup->mapToGlobal(group->pos());
      takeFocus = true;
    } else {
      at = FPickerGroup->mapToGlobal(QPoint(w->x() + w->width(), group->y()));
      takeFocus = false;
    }
  };
  FBoxes->OnHelpKey = [this] { ContextHelp(FBoxes->HelpControl); };
  // Cut, Copy, Paste and Print of the box menu have no command here.
  TClaimBoxMenuCommands commands;
  commands.Help = [this] { ContextHelp(FBoxes->HelpControl); };
  popHelp = MakeClaimBoxMenu(this, *FBoxes, commands, [](const TClaimBox& box) { return HasBoxMenu(box.NameText()); });
}

void TfrmClaimTab::ContextHelp(QWidget* control) {
  if (const std::optional<QString> title = ShowClaimContextHelp(this, Database(), *FBoxes, control)) FClaim->SetStatus(*title);
}

void TfrmClaimTab::actFilePrintExecute() {
  PrintClaimFromScreen(this, [this] { return SaveClaim(); });
}

// A group as laid out: the cells of its rows (an empty cell has no widget),
// each box with the width it asks for on a page with room for it.
struct TfrmClaimTab::TGroupCells {
  struct TCell {
    QWidget* Widget = nullptr;
    bool Control = false;  // a box or button (left-aligned in its cell), not a label
    int Width = 0;         // the box's own width, 0: the control's own size hint
  };
  int Page = 0;
  QWidget* Group = nullptr;
  QGridLayout* Grid = nullptr;
  int FirstRow = 0;  // the grid row of the first row of cells (below a wrapped caption)
  std::vector<std::vector<TCell>> Rows;
  int Widest = 0;
  bool Placed = false;
  bool Broken = false;
};

namespace {
// The widest a box asks to be, from a wide window down to a narrow one.
constexpr int kWidestBox[] = {200, 180, 160, 140, 120, 100};

// Where a row too long for a narrow page breaks: before its label nearest
// after the middle, so that each label stays in front of its boxes. A row
// of labels alone heads the columns below it and never breaks (0).
template <class TRow>
size_t BreakOf(const TRow& row) {
  if (std::none_of(row.begin(), row.end(), [](const auto& c) { return c.Control; })) return 0;
  for (size_t i = 1; i < row.size(); ++i)
    if (row[i].Widget && !row[i].Control && i * 2 >= row.size()) return i;
  return 0;
}
}  // namespace

void TfrmClaimTab::PlaceCells(TGroupCells& g, int widest, bool broken) {
  if (g.Widest != widest) {
    for (const auto& row : g.Rows)
      for (const auto& c : row)
        if (c.Width > 0) c.Widget->setMinimumWidth(std::min(c.Width, widest));
    g.Widest = widest;
  }
  if (g.Placed && g.Broken == broken) return;
  if (g.Placed)
    for (const auto& row : g.Rows)
      for (const auto& c : row)
        if (c.Widget) g.Grid->removeWidget(c.Widget);
  g.Placed = true;
  g.Broken = broken;
  int gridRow = g.FirstRow;
  for (const auto& row : g.Rows) {
    const size_t at = broken ? BreakOf(row) : 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (at > 0 && i == at) ++gridRow;
      const int column = static_cast<int>(at > 0 && i >= at ? i - at : i);
      if (QWidget* w = row[i].Widget) {
        if (row[i].Control) g.Grid->addWidget(w, gridRow, column, Qt::AlignLeft);
        else g.Grid->addWidget(w, gridRow, column);
      }
    }
    ++gridRow;
  }
}

void TfrmClaimTab::FitGroup(TGroupCells& g, int width) {
  for (bool broken : {false, true})
    for (int widest : kWidestBox) {
      PlaceCells(g, widest, broken);
      if (g.Group->minimumSizeHint().width() <= width) return;
    }
}

void TfrmClaimTab::FitPage(int page) {
  QScrollArea* scroll = FScrollBoxes[static_cast<size_t>(page)];
  const QMargins margins = scroll->widget()->layout()->contentsMargins();
  // The room left with a vertical scroll bar, whether or not one shows: a
  // page re-flowed to a width must not change that width by its height.
  const int width = scroll->width() - 2 * scroll->frameWidth() - scroll->verticalScrollBar()->sizeHint().width() -
                    margins.left() - margins.right();
  if (width == FFittedWidth[static_cast<size_t>(page)]) return;
  FFittedWidth[static_cast<size_t>(page)] = width;
  for (TGroupCells& g : FGroupCells)
    if (g.Page == page) FitGroup(g, width);
}

bool TfrmClaimTab::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize)
    for (int page = 0; page < kPageCount; ++page)
      if (watched == FScrollBoxes[static_cast<size_t>(page)]) FitPage(page);
  return TfrmBaseSDI::eventFilter(watched, event);
}

void TfrmClaimTab::BuildPages() {
  std::array<QVBoxLayout*, kPageCount> pageLayouts{};
  for (int page = 0; page < kPageCount; ++page) {
    auto* sheet = new QWidget;
    sheet->setObjectName(QString::fromLatin1(kPageNames[page]));
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(sheet);
    scroll->setObjectName(QStringLiteral("ScrollBox%1").arg(page + 1));
    scroll->setWidgetResizable(true);
    auto* canvas = new QWidget(scroll);
    pageLayouts[static_cast<size_t>(page)] = new QVBoxLayout(canvas);
    scroll->setWidget(canvas);
    sheetLayout->addWidget(scroll);
    FScrollBoxes[static_cast<size_t>(page)] = scroll;
    scroll->installEventFilter(this);
    pcMain->addTab(sheet, QIcon(TabImage(page)), QString());
    pcMain->setTabToolTip(page, QString::fromLatin1(kPageTitles[page]));
  }
  QWidget* previous = nullptr;
  auto chain = [&previous](QWidget* w) {
    if (w->focusPolicy() == Qt::NoFocus) return;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  };
  btnTypeOfBill = new QPushButton(QStringLiteral("..."));
  btnTypeOfBill->setObjectName("btnTypeOfBill");
  btnTypeOfBill->setFixedSize(22, 18);
  connect(btnTypeOfBill, &QPushButton::clicked, this, &TfrmClaimTab::btnTypeOfBillClick);
  // The named controls a row may hold besides the boxes.
  auto control = [this](const QString& name) -> QWidget* {
    if (name == QLatin1String("btnTypeOfBill")) return btnTypeOfBill;
    if (name.startsWith(QLatin1String("btn"))) return findChild<QPushButton*>(name);
    return FBoxes->Widget(name);
  };
  for (const TGroup& g : kGroups) {
    QVBoxLayout* pageLayout = pageLayouts[static_cast<size_t>(g.Page)];
    QWidget* canvas = pageLayout->parentWidget();
    if (g.Page == 2 && !FLines->parentWidget()) {
      FLines->setParent(canvas);
      pageLayout->addWidget(FLines);
      chain(FLines->Grid());
      // The pager's own captions give way to this page's.
      for (QLabel* l : FLines->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->objectName().isEmpty()) l->hide();
    }
    QWidget* group;
    // A caption longer than a narrow page is wide goes into a wrapping line
    // inside its group instead of the group's title, which cannot wrap.
    const bool longCaption = std::strlen(g.Caption) > 70;
    if (*g.Caption) {
      auto* box = new QGroupBox(longCaption ? QString() : QString::fromLatin1(g.Caption), canvas);
      box->setAccessibleName(QString::fromLatin1(g.Caption));
      if (QLatin1String(g.Caption) == QLatin1String("Patient's Personal Information")) FPickerGroup = box;
      // A bold caption; a style sheet here would take the boxes' own colours away.
      QFont bold = box->font();
      bold.setBold(true);
      box->setFont(bold);
      group = box;
    } else {
      group = new QWidget(canvas);
    }
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    int firstRow = 0;
    if (longCaption) {
      auto* title = new QLabel(QString::fromLatin1(g.Caption), group);
      title->setObjectName(QStringLiteral("lblGroupCaption"));
      title->setWordWrap(true);
      grid->addWidget(title, 0, 0, 1, -1);
      firstRow = 1;
    }
    TGroupCells cells{g.Page, group, grid, firstRow, {}};
    for (const QString& row : QString::fromLatin1(g.Rows).split(';')) {
      std::vector<TGroupCells::TCell>& line = cells.Rows.emplace_back();
      for (const QString& cell : row.split('|')) {
        if (cell == QLatin1String("~")) {
          line.push_back({});
          continue;
        }
        if (QWidget* w = control(cell)) {
          w->setParent(group);
          int width = 0;
          if (const TClaimBox* box = FindClaimBox(cell)) {
            // Wide boxes give way, so that a page fits the width of a wide window.
            width = std::clamp<int>(box->Place.Width, 24, 200);
            w->setFixedHeight(std::max<int>(17, box->Place.Height));
          }
          line.push_back({w, true, width});
          w->show();
          continue;
        }
        auto* label = new QLabel(cell, group);
        label->setWordWrap(true);
        QFont plain = label->font();
        plain.setBold(false);
        label->setFont(plain);
        label->setAutoFillBackground(true);
        QPalette sky = label->palette();
        sky.setColor(QPalette::Window, QColor(166, 202, 240));
        label->setPalette(sky);
        if (cell == QLatin1String(kPageCaption)) PlacePageNumbers(label, FLines->CurPageLabel(), FLines->TotPageLabel());
        line.push_back({label, false, 0});
      }
    }
    PlaceCells(cells, kWidestBox[0], false);
    grid->setColumnStretch(grid->columnCount(), 1);
    for (const QString& n : QString::fromLatin1(g.Boxes).split(' ', Qt::SkipEmptyParts)) {
      if (QWidget* w = control(n)) chain(w);
      // The page buttons stand between FL49 and the creation date in the focus order.
      if (n == QLatin1String(kBoxTotalsRevenueCode))
        for (const char* button : {"btnAddPage", "btnPriorPage", "btnNextPage"}) chain(control(QLatin1String(button)));
    }
    pageLayout->addWidget(group);
    FGroupCells.push_back(std::move(cells));
  }
  for (QVBoxLayout* l : pageLayouts) l->addStretch();
  // The row buttons of the lines come after the boxes of the lines' page.
  for (QPushButton* b : FLines->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
    if (b->property("Tag").toInt() > 0) chain(b);
  // Lengths that differ from the form-entry screen.
  auto length = [this](const char* name, int max) {
    if (auto* e = qobject_cast<QLineEdit*>(FBoxes->Widget(name))) e->setMaxLength(max);
  };
  length("edt_04", 32767);
  length("edt_05sub", 10);
  length("edt_49A", 13);
  for (const char* n : {"edt_70A", "edt_70B", "edt_70C", "edt_71"}) length(n, 8);
  // FL54 and FL55 are plain edits here: no amount formatting, no key filter.
  for (const char* n : {"edt_54A", "edt_54B", "edt_54C", "edt_55A", "edt_55B", "edt_55C"}) {
    length(n, 10);
    FBoxes->PlainBoxes << QString::fromLatin1(n);
  }
  // FL07 keeps what was typed; FL75 takes the amount rule when left.
  FBoxes->PlainBoxes << QStringLiteral("edt_07");
  length("edt_763", 9);
  length("edt_773", 9);
  // The tab strip, its scroll buttons and the pages' scroll boxes take no
  // part in the focus order of the boxes.
  pcMain->tabBar()->setFocusPolicy(Qt::NoFocus);
  for (QWidget* w : pcMain->tabBar()->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  pcMain->setFocusPolicy(Qt::NoFocus);
  for (QScrollArea* scroll : FScrollBoxes) {
    scroll->setFocusPolicy(Qt::NoFocus);
    for (QWidget* w : scroll->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (qobject_cast<QScrollBar*>(w)) w->setFocusPolicy(Qt::NoFocus);
  }
}



void TfrmClaimTab::SetupToolbar() { SetToolbarButtons(0xEF | (0x5F << 8) | (0x0F << 16)); }

// ------------------------------------------------------------- life cycle

void TfrmClaimTab::FormCreate() {
  TfrmBaseSDI::FormCreate();
  SetSaveEnabled(true);
  gOpenTab = this;
  FClaim->FillOnOpening(true, [this] { LoadClaim(); }, [this] { NewClaim(); });
  ShowPage(0);
}

void TfrmClaimTab::FormShow() {
  TfrmBaseSDI::FormShow();
  FormActivate();
}

void TfrmClaimTab::changeEvent(QEvent* event) {
  TfrmBaseSDI::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && gOpenTab == this) FormActivate();
}

void TfrmClaimTab::FormActivate() {
  FLines->RefreshTotals();
  for (int i = 0; i < kPageCount; ++i) SetHighlight(i, i == pcMain->currentIndex());
  if (pcMain->currentIndex() == 0)
    if (QWidget* first = FBoxes->Widget("edt_01A")) first->setFocus();
}

void TfrmClaimTab::NewClaim() {
  stTitle->setText(QStringLiteral("Mode : New Claim"));
  FClaim->StartNewClaim();
}

void TfrmClaimTab::LoadClaim() {
  FClaim->LoadClaim();
  stTitle->setText(QStringLiteral("Mode : Edit Claim"));
}

bool TfrmClaimTab::SaveClaim() { return FClaim->SaveClaim(); }

bool TfrmClaimTab::btnMTBCommitClick() {
  TfrmBaseSDI::btnMTBCommitClick();
  // A claim that was not saved (a required box empty, an error) stays on
  // the screen as the user left it, still marked edited.
  if (!SaveClaim()) return false;
  ResetToNewClaim();
  return true;
}

void TfrmClaimTab::ResetToNewClaim() {
  stTitle->setText(QStringLiteral("Mode : New Claim"));
  FClaim->ResetToNewClaim();
  ClaimSession().ClaimFormOpen = false;
  ShowPage(0);
  if (QWidget* first = FBoxes->Widget("edt_01A")) first->setFocus();  // Leaving the box the user was in is no change of the new claim.
  ClaimSession().ClaimEdited = false;
}

void TfrmClaimTab::CancelEdits() {
  // Nothing of the claim is written before a save, so there is no pending
  // change to cancel: the boxes keep what was typed.
}

bool TfrmClaimTab::FormCloseQuery() { return FClaim->FormCloseQuery(); }

void TfrmClaimTab::FormClose(bool& freeForm) {
  TfrmBaseSDI::FormClose(freeForm);
  FClaim->CloseLists();
  TClaimSession& s = ClaimSession();
  s.ClaimClosed();
  s.ClaimTabOpen = false;
  if (gOpenTab == this) gOpenTab = nullptr;
}

void TfrmClaimTab::Message(const QString& text) { FClaim->Message(text); }

// ------------------------------------------------------------ pages and keys

void TfrmClaimTab::SetHighlight(int page, bool on) {
  FHighlighted[static_cast<size_t>(page)] = on;
  pcMain->tabBar()->setTabTextColor(page, on ? kTabHighlight : pcMain->palette().color(QPalette::WindowText));
}

void TfrmClaimTab::ShowPage(int page, int from) {
  FPageByCode = true;
  pcMain->setCurrentIndex(page);
  FPageByCode = false;
  if (from < 0) {
    for (int i = 0; i < kPageCount; ++i) SetHighlight(i, false);
  } else {
    SetHighlight(from, false);
  }
  SetHighlight(page, true);
}

void TfrmClaimTab::pcMainChange(int page) {
  for (int i = 0; i < kPageCount; ++i) SetHighlight(i, false);
  SetHighlight(page, true);
  if (page == 2) {
    FRevCodeChanged = true;
    gRevCodeChanged = true;
    for (int c = 0; c < kClaimLineColumns; ++c) FLines->Grid()->setColumnWidth(c, TClaimLineGrid::kColumnWidths[c]);
  }
}

void TfrmClaimTab::FocusBox(const QString& name) {
  QWidget* target = name == "sgRevCode" ? FLines->Grid() : FBoxes->Widget(name);
  if (!target) return;
  const int page = name == "sgRevCode" ? 2 : PageOf(name);
  if (page >= 0 && page != pcMain->currentIndex()) ShowPage(page, pcMain->currentIndex());
  target->setFocus(Qt::OtherFocusReason);
}

void TfrmClaimTab::LastBoxLeft(const QString& name) {
  struct TMove {
    const char* Box;
    int From, To;
    const char* Focus;
  };
  static const TMove kMoves[] = {
      {"edtD_34B", 0, 1, "edt_35A"},       {"edtD_41D", 1, 2, "sgRevCode"}, {"edtD_CreationDate", 2, 3, "edt_50A"},
      {"edt_65C", 3, 4, "edt_66"},         {"edt_81D3", 4, 0, "edt_01A"},
  };
  for (const TMove& m : kMoves) {
    if (name != QLatin1String(m.Box)) continue;
    // The user chose another page with the tab strip, or the next section
    // with Alt+D, or a page move is under way: that choice stands.
    if (pcMain->currentIndex() != m.From || FSectionJump || FPageMoving) return;
    const QString focus = QString::fromLatin1(m.Focus);
    const int from = m.From, to = m.To;
    // After the focus change that left the box has finished.
    QTimer::singleShot(0, this, [this, focus, from, to] {
      if (pcMain->currentIndex() != from) return;
      // Showing the page hands the focus to the box last focused there;
      // when that is the page's own last box, leaving it again on the way
      // to the first box is no second page move.
      FPageMoving = true;
      ShowPage(to, from);
      QWidget* target = focus == "sgRevCode" ? FLines->Grid() : FBoxes->Widget(focus);
      if (target) target->setFocus(Qt::OtherFocusReason);
      FPageMoving = false;
    });
    return;
  }
}

void TfrmClaimTab::MoveFocus(QWidget* from, bool forward) {
  QWidget* next = forward ? from->nextInFocusChain() : from->previousInFocusChain();
  while (next && next != from &&
         (from->isAncestorOf(next) || !next->isEnabled() || !(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(this) ||
          !next->isVisible()))
    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
  if (next) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TfrmClaimTab::KeyPressed(const QString& name, QKeyEvent* key) {
  const TClaimBox* box = FindClaimBox(name);
  if (!box) return false;
  QWidget* w = FBoxes->Widget(name);
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
  if (key->key() == Qt::Key_D && mods == Qt::AltModifier) {
    if (name == QLatin1String("edtD_CreationDate")) {
      MoveFocus(w, true);
      return true;
    }
    const QString next = NextSectionBox(name);
    if (next.isEmpty()) return false;
    FSectionJump = true;
    FocusBox(next);
    FSectionJump = false;
    return true;
  }
  if (key->key() == Qt::Key_D && mods == Qt::ControlModifier) {
    if (name == "edt_04") return true;
    if (box->Kind == bkDropList) FBoxes->OpenDropList(name);
    else if (box->Kind == bkDate) FBoxes->OpenDatePicker(name);
    if (CtrlDRunsDoubleClick(name)) BoxDoubleClicked(name);
    return true;
  }
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && EnterMovesOn(name)) {
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      if (c->view()->isVisible()) return false;  // Enter in the open list chooses
      FBoxes->TrimDropList(name);
    }
    MoveFocus(w, !(mods & Qt::ShiftModifier));
    return true;
  }
  return false;
}

// -------------------------------------------------------------- pick lists

QString TfrmClaimTab::ListOpenedBy(const QString& n) {
  const TClaimBox* box = FindClaimBox(n);
  if (!box) return {};
  const int fl = Locator(n);
  if (Is(n, {"edt_03B", "edt_08A", "edt_08B"})) return "TfrmPatient";
  if (Is(n, {"edt_01A", "edt_02A"})) return "TfrmProvider";
  if (fl == 38) return "TdlgSelectPayer";
  if (Is(n, {"edt_50A", "edt_50B", "edt_50C"})) return "TfrmInsurance";
  if ((fl == 67 && n.startsWith("edt_")) || fl == 69 || fl == 70) return "TfrmDiagnosis";
  if (fl == 71) return "TfrmPPS";
  if (fl == 72 && n.startsWith("edt_")) return "TfrmECI";
  if (fl == 74 && box->Kind == bkEdit) return "TfrmDiagProc";
  if (Is(n, {"edt_761", "edt_763", "edt_764", "edt_765", "edt_771", "edt_781", "edt_783", "edt_784", "edt_785",
             "edt_791", "edt_793", "edt_794", "edt_795"}))
    return "TfrmProvider2";
  if (Is(n, {"edt_81A1", "edt_81B1", "edt_81C1", "edt_81D1"})) return "TfrmCodeCodes";
  return {};
}

void TfrmClaimTab::BoxDoubleClicked(const QString& boxName) { FClaim->BoxDoubleClicked(boxName); }


void TfrmClaimTab::FillDX(const QString& boxName) { FClaim->FillDX(boxName); }

void TfrmClaimTab::ApplyPick(const TPickResult& pick) {
  if (ClaimSession().ClaimTabOpen) FClaim->ApplyPick(pick);
}

void TfrmClaimTab::btnTypeOfBillClick() { FClaim->btnTypeOfBillClick(); }

void TfrmClaimTab::CodeCheck(int row) {
  QTableWidget* grid = FLines->Grid();
  if (row < 0 || row >= grid->rowCount()) return;
  const QString code = grid->item(row, lcFL42)->text();
  if (!RevenueCodeNeedsCheck(code, grid->item(row, lcFL43)->text())) return;
  TKRVDatabase* db = Database();
  if (!db) return;
  RunGuarded(this, [&] {
    if (const std::optional<QString> description = LookUpRevenueCode(*db, code)) {
      grid->item(row, lcFL43)->setText(*description);
      FLines->UpdateTemp();
      return;
    }
    if (Dialogs().MessageBox(this, QString::fromLatin1(kAddCodeQuestion), QString::fromLatin1(kApplicationTitle),
                             TMsgKind::Question, TMsgButtons::OkCancel) != TMsgResult::Ok) {
      gRevCodeChanged = false;
      return;
    }
    const std::optional<QString> description = Dialogs().InputText(
        this, QStringLiteral("New Description"), QStringLiteral("Please enter a Description for Code ") + code,
        QString());
    // Cancel on the description adds nothing and leaves the line as it
    // was, as Cancel on the question does.
    if (!description) {
      gRevCodeChanged = false;
      return;
    }
    AddRevenueCode(*db, code, *description);
    grid->item(row, lcFL43)->setText(*description);
    FLines->UpdateTemp();
  });
}

void TfrmClaimTab::sgRevCodeDblClick(int row, int column) { FClaim->sgRevCodeDblClick(row, column); }
