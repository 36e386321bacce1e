// The UB-04 report layouts and field map: where each of the 434 labels of
// the two UB-04 reports stands, and which claim value each box label
// carries.
//
// Pre-printed forms (TqrHCFAForm): positions in 1/120 inch from the band's
// corner; blank paper (TqrHCFAForm2): in 1/96 inch. Both tables list the
// labels in the same order (the band's print order). A label's initial
// caption is its own name, "X" for the 21 admission-indicator labels.
#pragma once

#include <QString>

#include <cstdint>

#include "platform/report/KRVReport.h"

constexpr int kHCFALabelCount = 434;
constexpr int kHCFALinesPerPage = 22;

enum : uint8_t { kHCFAOpaque = 1, kHCFAWordWrap = 2 };

struct THCFALabelSpec {
  const char* Name;
  int16_t Left, Top, Width, Height;
  TKRVAlignment Alignment;
  uint8_t Flags;
};

extern const THCFALabelSpec kPreprintedLabels[kHCFALabelCount];
extern const THCFALabelSpec kBlankPaperLabels[kHCFALabelCount];

// How a box value is changed on its way to the label.
enum THCFARule : uint8_t {
  kHCFARuleNone,
  kHCFARuleAmount,     // the money text of FormatAmount
  kHCFARuleNoSlashes,  // every "/" removed; from the database only
};

// One box label (everything but the service lines and the totals line):
// the claim-table column it prints and the claim screens' control of it.
struct THCFAFieldSpec {
  const char* Label;
  const char* Column;
  const char* Control;
  THCFARule Rule;
};

constexpr int kHCFABoxFieldCount = 253;
extern const THCFAFieldSpec kHCFABoxFields[kHCFABoxFieldCount];

// The service-line columns FL42 to FL49 of slot `slot` (0 to 21): label
// names such as "FL42A1", "FL43A1", "FL44A" ... "FL49A".
QString HCFALineLabel(int column, int slot);
// The first characters a service-line column keeps (FL42 4, FL43 24, FL44
// 17, FL45 9, FL46 7, FL47 and FL48 25 after formatting, FL49 2).
int HCFALineCut(int column);

// The five line-23 labels filled with the page (FL99 comes from part B).
extern const char* const kHCFAPageLabels[5];
