#include "app/reference/ReferenceModules.h"

#include "app/reference/Patient.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/ModuleRegistry.h"

void RegisterReferenceModules() {
  TModuleEntry patient;
  patient.Index = 5;
  patient.ClassName = QStringLiteral("TfrmPatient");
  patient.CreateDocked = [](TfrmBaseMain* main) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<TfrmPatient>(main, QString());
  };
  patient.CreatePopup = [](QWidget* caller) -> QWidget* { return TfrmBaseSDIGridDetail::CreatePopup<TfrmPatient>(caller); };
  RegisterModule(patient);
}
