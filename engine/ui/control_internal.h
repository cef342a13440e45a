// Internals shared by the files of the engine's controls: the widgets, the
// values, the attributes, the list items, the chart calls and the reading of
// a control from a panel file.
#pragma once

#include "ui/ui_internal.h"

#include <QPalette>
#include <QRect>
#include <QSize>
#include <QString>

#include <initializer_list>

class QComboBox;
class QListWidget;

namespace engine::detail {

// ---- data types ------------------------------------------------------------------
bool isIntegralType(int t);
// The values a data type holds.
void typeRange(int t, double *lo, double *hi);
// Whether the kind shows its label in a widget of its own.
bool hasLabelWidget(int style);

// ---- looks and places (controls.cpp) ----------------------------------------------
void layoutLabel(Control &c);
// The control with its label.
QRect boundingRect(const Control &c);
// Text messages size to their text as GetTextDisplaySize measures it, so
// that the program's own measure and the control agree to the pixel.
void autosizeText(Control &c);
void setRole(QWidget *w, std::initializer_list<QPalette::ColorRole> roles, const QColor &colour);
void applyFont(Control &c);
void applyHighlight(Control &c);
void setButtonLabel(Control &c);
QString textOf(const Control &c);

// How much the canvas has grown beyond the panel's own size.
QSize growth(const Panel &p);
// The geometry of an anchored control when the canvas has grown by `by`
// (base -> placed), and the way back (placed -> base: sign -1).
QRect anchored(const QRect &r, int anchors, QSize by, int sign = 1);
// After the program moved or sized an anchored control: what that means at
// the panel's own size.
void rebase(const Panel &p, Control &c);

// ---- values (controls.cpp) ----------------------------------------------------------
// The control's value as a number (numeric, ring, check box, LED, list box,
// picture ring); false for text controls.
bool numberOf(Control &c, double *out);
int setNumber(Control &c, double v, bool fromIntegral);
int setText(Control &c, const QString &text);

// ---- building (controls.cpp) --------------------------------------------------------
// A control of `style` with its widget, registered on the panel.
Control &buildControl(Panel &p, int style, int id, int dataType);
// Starts or stops a timer control as its interval and switch say.
void startTimer(Control &c);

// ---- attributes (attributes.cpp) ------------------------------------------------------
// Set an attribute of a control on the GUI thread; the codes of SetCtrlAttribute.
int setIntAttr(Panel &p, Control &c, int attribute, int value);
int setTextAttr(Control &c, int attribute, const QString &text);

// ---- item containers: rings and list boxes (listitems.cpp) --------------------------
QListWidget *listOf(Control &c);
QComboBox *ringOf(Control &c);
int itemCount(Control &c);
int currentIndex(Control &c);
void setCurrentIndex(Control &c, int i);
QString labelAt(Control &c, int i);
int valueAt(Control &c, int i);
void insertItem(Control &c, int index, const QString &label, int value);

// ---- events (controlwidgets.cpp) ------------------------------------------------------
// Turns the widget's input into engine events and honours the input switch.
void installFilter(Control &c);

}  // namespace engine::detail
