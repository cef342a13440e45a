// What the engine tells screen readers (Qt's accessibility, AT-SPI on Linux):
// the names of controls, the state of LEDs, the chart's summary, the list
// items' plain texts and announcements. Qt gives every widget a place in the
// tree; what it lacks is the words, which the panel files know.
#pragma once

#include "ui/ui_internal.h"

#include <QString>
#include <QStringList>

namespace engine::detail {

// Lets Qt ask the engine for the interfaces of its own widgets (lamps,
// readouts, the chart, the announcer). Before the first control is built.
void installAccessibleInterfaces();
// Marks a widget of the engine's own (a lamp, a readout) as one whose
// interface the engine gives; only those are looked at when Qt asks.
void markEngineWidget(QWidget *w);

// A panel file's "accessname" is the name a screen reader gives a control.
// "{}" in it stands for what the control shows, "{NAME}" for what control
// NAME of the same panel shows, "{{" and "}}" for braces. A readout (a
// read-only number, a text message) whose name reads no text at all is
// named "<name>, {}": "Maximum, 78 °F".
// checkAccessTemplate: false with the reason for an unpaired brace or an
// empty name; accessTemplateRefs: the NAMEs it reads.
bool checkAccessTemplate(const QString &text, QString *why);
QStringList accessTemplateRefs(const QString &text);

// The name a reader gives the control now: its "accessname" filled in, else
// the text of its own label (empty: the widget's own words, the text of a
// button, check box or text message).
QString accessibleNameOf(const Control &c);

// Puts the control's name where readers look, and refreshes the names of
// the controls of its panel that read its text. Called whenever what a
// control shows or its label changes (GUI thread).
void refreshAccessible(Control &c);

// An LED went on or off: tells readers its checked state changed.
void lampChanged(Control &c);

// A list item's label as a reader should hear it: without colour codes.
QString plainItemText(const QString &label);

// Hands text to screen readers as an alert of the active window (or the
// first shown panel), so that it is spoken without the user looking for it.
// Nothing happens while no reader listens or no panel is shown.
void announce(const QString &text);

}  // namespace engine::detail
