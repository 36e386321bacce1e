#include "app/reference/ReferenceModules.h"

#include "app/reference/CodeCodes.h"
#include "app/reference/CodeList.h"
#include "app/reference/Codes.h"
#include "app/reference/Diagnosis.h"
#include "app/reference/Insurance.h"
#include "app/reference/Occurrence.h"
#include "app/reference/Patient.h"
#include "app/reference/Provider.h"
#include "app/reference/Provider2.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/ModuleRegistry.h"

namespace {

// One entry: docked with the screen's own caption, and (`popup`) as a popup
// list for its caller.
template <class T>
void Register(int index, const char* className, bool popup = true) {
  TModuleEntry entry;
  entry.Index = index;
  entry.ClassName = QString::fromLatin1(className);
  entry.CreateDocked = [](TfrmBaseMain* mainForm) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<T>(mainForm, QString());
  };
  if (popup) {
    entry.CreatePopup = [](QWidget* caller) -> QWidget* { return TfrmBaseSDIGridDetail::CreatePopup<T>(caller); };
  }
  RegisterModule(entry);
}

}  // namespace

void RegisterReferenceModules() {
  Register<TfrmProvider>(3, "TfrmProvider");
  Register<TfrmInsurance>(4, "TfrmInsurance");
  Register<TfrmPatient>(5, "TfrmPatient");
  Register<TfrmCodes>(6, "TfrmCodes");
  Register<TfrmDiagnosis>(7, "TfrmDiagnosis");
  Register<TfrmProcedures>(8, "TfrmProcedures");
  Register<TfrmECI>(10, "TfrmECI");
  Register<TfrmPPS>(11, "TfrmPPS");
  Register<TfrmDiagProc>(12, "TfrmDiagProc");
  Register<TfrmCodeCodes>(13, "TfrmCodeCodes");
  Register<TfrmProvider2>(14, "TfrmProvider2");
  Register<TfrmOccurrence>(15, "TfrmOccurrence", false);
}
