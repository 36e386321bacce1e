#include "app/reference/PickTargets.h"

#include "app/shell/CommonProcs.h"

namespace {

QString V(const TPickResult& pick, const char* column) { return pick.Values.value(QString::fromLatin1(column)).toString(); }

}  // namespace

QList<QPair<QString, QString>> PickBoxTexts(const TPickResult& pick) {
  QList<QPair<QString, QString>> boxes;
  auto add = [&](const QString& box, const QString& text) { boxes.append({box, text}); };
  const QString& list = pick.ListClass;
  const QString& box = pick.TargetBox;
  if (list == "TfrmPatient") {
    add("edt_08A", V(pick, "FL08_A"));
    add("edt_08B", V(pick, "FL08_B"));
    for (const char* letter : {"A", "B", "C", "D", "E"})
      add(QStringLiteral("edt_09") + letter, V(pick, (QStringLiteral("FL09_") + letter).toLatin1()));
    add("edtD_10", ExpandShortDate(V(pick, "FL10").remove(QLatin1Char('/'))));
    add("edt_11", V(pick, "FL11"));
    add("edt_38A", V(pick, "FL08_B"));
    add("edt_38B", V(pick, "FL09_A"));
    add("edt_38C1", V(pick, "FL09_B") + ", " + V(pick, "FL09_C") + " " + V(pick, "FL09_D"));
    add("edt_38C2", QString());
    add("edt_38C3", QString());
    add("edt_58A", V(pick, "IFL08_B"));
    add("edt_59A", V(pick, "RELATION_INSURED").left(2));
    add("edt_50A", V(pick, "PAYER_NAME"));
    add("edt_51A", V(pick, "HEALTH_PLAN_ID"));
    add("edt_53A", pick.Values.value("ASSIGNMENT").toBool() ? QStringLiteral("Y") : QStringLiteral("N"));
    add("edt_60A", V(pick, "IFL08_A"));
    add("edt_61A", V(pick, "GROUP_NAME"));
    add("edt_62A", V(pick, "GROUP_ID"));
    add("edt_63A", V(pick, "TREATMENT_AUTH_CODE"));
    add("edt_65A", V(pick, "EMPLOYER_NAME"));
  } else if (list == "TfrmInsurance") {
    if (box == "edt_38A") {
      add("edt_38A", V(pick, "FL38_A"));
      add("edt_38B", V(pick, "FL38_B"));
      add("edt_38C1", V(pick, "FL38_B2"));
      add("edt_38C2", V(pick, "FL38_C"));
      add("edt_38C3", V(pick, "FL38_D") + " " + V(pick, "FL38_E"));
    } else if (!box.isEmpty()) {
      add(box, pick.Code);
    }
  } else if (list == "TfrmProvider") {
    const char* kLetters = "ABCD";
    if (box == "edt_01A") {
      for (int i = 0; i < 4; ++i) add(QStringLiteral("edt_01") + kLetters[i], V(pick, QStringLiteral("FL01_%1").arg(i + 1).toLatin1()));
      add("edt_56", V(pick, "PROVIDERNPI"));
      add("edt_05", V(pick, "PROVIDEREIN"));
    } else if (box == "edt_38A") {
      const char* boxes38[] = {"edt_38A", "edt_38B", "edt_38C1", "edt_38C2"};
      for (int i = 0; i < 4; ++i) add(boxes38[i], V(pick, QStringLiteral("FL01_%1").arg(i + 1).toLatin1()));
    } else if (box == "edt_02A") {
      for (int i = 0; i < 4; ++i) add(QStringLiteral("edt_02") + kLetters[i], V(pick, QStringLiteral("FL01_%1").arg(i + 1).toLatin1()));
    }
  } else if (list == "TfrmProvider2") {
    if (pick.Line >= 1 && pick.Line <= 4) {
      const QString prefix = QStringLiteral("edt_7%1").arg(5 + pick.Line);
      const char* columns[] = {"PROVIDERNPI", "PROVIDERQUALIFIER", "PROVIDEREIN", "FL01_1", "FL01_1B"};
      for (int i = 0; i < 5; ++i) add(prefix + QString::number(i + 1), V(pick, columns[i]));
    }
  } else if (list == "TfrmCodes") {
    add("sgRevCode.0", V(pick, "VACODE"));
    add("sgRevCode.1", V(pick, "VADESC"));
  } else if (list == "TfrmProcedures") {
    add("sgRevCode.2", V(pick, "CODEREF") + " / " + V(pick, "CODEFEE"));
  } else if (list == "TfrmPPS") {
    add("edt_71", pick.Code);
  } else if (list == "TfrmCodeCodes") {
    if (pick.Line >= 1 && pick.Line <= 4) {
      const QString prefix = QStringLiteral("edt_81") + QChar(u'A' + (pick.Line - 1));
      add(prefix + "1", V(pick, "LEFT_CODE"));
      add(prefix + "2", V(pick, "MIDDLE_CODE"));
      add(prefix + "3", V(pick, "RIGHT_CODE"));
    }
  } else if (list == "TfrmDiagnosis" || list == "TfrmECI" || list == "TfrmDiagProc") {
    if (!box.isEmpty()) add(box, pick.Code);
  }
  return boxes;
}
