// Widgets for claim boxes, made from the box table, and the binding of a
// screen's boxes to a TClaimRecord by box name. A screen makes its boxes
// with CreateClaimBoxWidget (the object name is the box name), places them
// as its form wants, and moves values with FillClaimBoxes / ReadClaimBoxes.
//
// Kinds: an edit is a QLineEdit; a date box a TClaimDateEdit; a memo a
// QLineEdit (no line breaks; amounts right-aligned); a drop list an
// editable QComboBox holding the box's design-time items. Entry limits and
// upper case are applied; the hint is the tooltip.
#pragma once

#include <QString>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimRecord.h"

class QWidget;

QWidget* CreateClaimBoxWidget(const TClaimBox& box, QWidget* parent);
// The text a box widget holds as the record keeps it (a date box: its digits).
QString ClaimBoxWidgetText(const QWidget* widget);
void SetClaimBoxWidgetText(QWidget* widget, const QString& text);

// Every box widget under `form` (found by its object name) takes the
// record's value; boxes the form lacks are skipped. Returns the number filled.
int FillClaimBoxes(QWidget* form, const TClaimRecord& record);
// The record takes the text of every box widget under `form`.
int ReadClaimBoxes(const QWidget* form, TClaimRecord& record);
