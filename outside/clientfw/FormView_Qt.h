// The Qt views of the framework's windows (the client program's user
// interface library): a window per form laid out from its controls, message
// boxes, and posted calls run from the Qt event loop.
//
// Layout: a list window has a tool bar of its visible actions, the filter
// panel (its controls in a row), the grid, and for reference books the
// buttons "Выбрать" and "Отмена"; other windows have a row per label and
// the control it names (a label alone spans the row), then the buttons of
// OKAction and CancelAction. Closing a window (its close box, Esc) closes
// the form, which decides. Enter in a field ends the field's edit before any
// shortcut of the window (in a list, "Открыть" is Enter in the grid).
#pragma once

#include <string>

class QWidget;
class TStdForm;

// Installs the Qt views, Qt message boxes (questions with "Да" and "Нет",
// "Да" the default) and posting through the event loop (a QApplication must
// exist).
void InstallQtClientFramework();

// Asks for the password of the user in a modal window "Вход в систему" with
// the buttons "OK" and "Отмена"; false when the user cancelled or closed it.
bool AskPassword(const std::string& AUserName, std::string& APassword);

// The window showing the form; null before the form was first shown or when
// its view is not a Qt one.
QWidget* FormWidget(TStdForm& AForm);
