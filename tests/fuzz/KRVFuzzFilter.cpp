// Filter and search text from outside on a dataset: a table's Filter (a
// record filter typed in a search box) and Locate over a field list and a
// key from outside. Each ends in a filtered view or a coded error. Input:
// one flags byte (bit 0 case-insensitive, bit 1 partial key, bit 2 Locate
// instead of Filter), then the text; for Locate the text is "fields|key".
#include <string>

#include "KRVFuzz.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"
#include "platform/KRVPlatformVariant.h"

namespace {

TKRVLocalSession* gSession = nullptr;
TKRVTable* gTable = nullptr;

void MakeTable() {
  TKRVTable t;
  t.EngineSession = gSession;
  t.SetDatabaseName("MEMORY");
  t.SetTableName("FUZZFILTER");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("S", ftString, 10);
  t.FieldDefs().Add("F", ftFloat);
  t.FieldDefs().Add("D", ftDate);
  t.FieldDefs().Add("M", ftMemo);
  t.CreateTable();
  t.Open();
  t.AppendRecord({TKRVPlatformVariant::Integer(varInteger, 1), TKRVPlatformVariant::AnsiText("ann"),
                  TKRVPlatformVariant::Null(), TKRVPlatformVariant::Null(), TKRVPlatformVariant::AnsiText("m")});
  t.AppendRecord({TKRVPlatformVariant::Integer(varInteger, 2), TKRVPlatformVariant::Null(),
                  TKRVPlatformVariant::Null(), TKRVPlatformVariant::Null(), TKRVPlatformVariant::Null()});
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KRVStartEngineModules();
  gSession = new TKRVLocalSession();
  gSession->DatabaseName = "MEMORY";
  gSession->SetConnected(true);
  MakeTable();
  gTable = new TKRVTable();
  gTable->EngineSession = gSession;
  gTable->SetDatabaseName("MEMORY");
  gTable->SetTableName("FUZZFILTER");
  gTable->Open();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  const uint8_t flags = in.Byte();
  const std::string text(in.Rest());
  krvfuzz::Run(
      [&] {
        try {
          if (flags & 4) {
            const size_t bar = text.find('|');
            const std::string fields = text.substr(0, bar);
            const std::string key = bar == std::string::npos ? std::string() : text.substr(bar + 1);
            TKRVLocateOptions options = 0;
            if (flags & 1) options |= loCaseInsensitive;
            if (flags & 2) options |= loPartialKey;
            (void)gTable->Locate(fields, TKRVPlatformVariant::AnsiText(key), options);
          } else {
            gTable->SetFilter(text);
            gTable->SetFiltered(true);
            for (gTable->First(); !gTable->Eof(); gTable->Next()) (void)gTable->Field(0)->GetAsString();
          }
        } catch (const EDatabaseError& e) {
          // The dataset layer's own refusals (a field name it does not
          // have) are coded by their text.
          (void)e;
        }
      },
      true);
  try {
    gTable->SetFiltered(false);
    gTable->SetFilter("");
  } catch (const std::exception&) {
  }
  return 0;
}
