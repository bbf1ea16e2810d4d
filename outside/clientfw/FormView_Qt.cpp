#include "outside/clientfw/FormView_Qt.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <map>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/GridModel_Qt.h"

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Captions written with CR LF show their line break.
QString CaptionText(const std::string& AText) {
  QString text = Q(AText);
  text.replace("\r\n", "\n");
  return text;
}

// Qt reads the text "Enter" as the keypad key (Key_Enter), so the main key is named here as
// Key_Return; texts not listed, such as "Ctrl+S", go to Qt's own parser.
QKeySequence KeyOf(const std::string& AShortCut) {
  if (AShortCut == "Enter") return QKeySequence(Qt::Key_Return);
  if (AShortCut == "Ins") return QKeySequence(Qt::Key_Insert);
  if (AShortCut == "Del") return QKeySequence(Qt::Key_Delete);
  if (AShortCut == "Esc") return QKeySequence(Qt::Key_Escape);
  return QKeySequence(Q(AShortCut));
}

// The window: closing it asks the form.
class TFormWindow : public QDialog {
 public:
  explicit TFormWindow(TStdForm& AForm) : FForm(AForm) {}
  // QDialog calls this on Esc. The base method is not called, so the dialog stays open until the
  // view hides or ends it.
  void reject() override { FForm.Close(); }

 protected:
  void closeEvent(QCloseEvent* AEvent) override {
    // Ignored first, so Qt does not close the window by itself whatever the form decides.
    AEvent->ignore();
    if (FForm.Visible()) FForm.Close();
  }

 private:
  TStdForm& FForm;
};

// Enter in a field ends the field's edit (a filter field then fetches): it
// goes to the field before the window's shortcut of Enter (a list's "Открыть").
class TFieldEnter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    // Qt sends ShortcutOverride before it looks for a matching shortcut; accepting it makes the
    // key arrive as an ordinary key press in the field.
    if (AEvent->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(AEvent);
    // Keypad Enter carries KeypadModifier, which is masked out; Enter with Shift or Ctrl stays
    // available to shortcuts.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    key->accept();
    return true;
  }
};

// Typing into a number field goes through the field's decision; a
// read-only field leaves the keys to the line's own read-only handling.
class TNumberFilter : public QObject {
 public:
  TNumberFilter(TKsNumEdit& AEdit, QLineEdit& ALine, QObject* AParent)
      : QObject(AParent), FEdit(AEdit), FLine(ALine) {}

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() != QEvent::KeyPress || FEdit.ReadOnly() || FLine.isReadOnly()) return false;
    auto* key = static_cast<QKeyEvent*>(AEvent);
    const QString text = key->text();
    // Backspace, arrows and the like have no printable text and go on to the line's normal
    // handling.
    if (text.size() != 1 || !text[0].isPrint()) return false;
    const std::string current =
        FLine.hasSelectedText() ? std::string() : FLine.text().toStdString();
    // A character outside ASCII is passed as 0. The answer may be another character than the one
    // typed, and 0 swallows the key.
    const char typed = FEdit.TypedChar(
        static_cast<char>(text[0].unicode() < 128 ? text[0].unicode() : 0), current);
    if (typed == 0) return true;
    FLine.insert(QString(QChar(typed)));
    return true;
  }

 private:
  TKsNumEdit& FEdit;
  QLineEdit& FLine;
};

class TQtFormView : public IFormView {
 public:
  explicit TQtFormView(TStdForm& AForm);
  ~TQtFormView() override;
  void Show() override;
  void ShowModal() override;
  void EndModal() override;
  void Hide() override;
  void Refresh() override;
  QWidget* Window() { return FWindow; }

 private:
  void Build();
  void BuildBody(QVBoxLayout& ALayout);
  QWidget* MakeWidget(TControl& AControl, QWidget* AParent);
  void Apply(TControl& AControl, QWidget& AWidget);
  QAction* MakeAction(TAction& AAction);

  TStdForm& FForm;
  TFormWindow* FWindow;
  std::map<TControl*, QWidget*> FWidgets;
  std::map<TAction*, QAction*> FActions;
  std::map<TAction*, QPushButton*> FButtons;
  TGridModel* FGridModel = nullptr;
  // The active control last passed to Qt. Refresh moves the focus only when the form's choice
  // differs from it, so a plain refresh leaves the user's focus alone.
  TControl* FFocused = nullptr;
  // Set while Refresh runs: nested refreshes return at once and edit signals are not taken for
  // user input.
  bool FRefreshing = false;
};

TQtFormView::TQtFormView(TStdForm& AForm) : FForm(AForm), FWindow(new TFormWindow(AForm)) {
  FWindow->setAttribute(Qt::WA_DeleteOnClose, false);
  Build();
}

TQtFormView::~TQtFormView() {
  FWidgets.clear();
  // The window owns the widgets, actions, grid model and event filters as Qt children, so this one
  // delete frees them all.
  delete FWindow;
}

QAction* TQtFormView::MakeAction(TAction& AAction) {
  auto* action = new QAction(Q(AAction.Caption()), FWindow);
  if (!AAction.ShortCut().empty()) {
    action->setShortcut(KeyOf(AAction.ShortCut()));
    action->setShortcutContext(Qt::WindowShortcut);
  }
  // The action is captured by reference and asked on each trigger; its caption and enabled state
  // are kept current by Refresh.
  QObject::connect(action, &QAction::triggered, [&AAction] { AAction.Execute(); });
  FActions[&AAction] = action;
  return action;
}

void TQtFormView::Build() {
  auto* layout = new QVBoxLayout(FWindow);
  const bool list = FForm.FormKind() == "list";
  if (list) {
    auto* bar = new QToolBar(FWindow);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // OKAction and CancelAction are left out here because they become buttons below the body.
    for (TAction* action : FForm.Actions())
      if (action->Name() != "OKAction" && action->Name() != "CancelAction")
        bar->addAction(MakeAction(*action));
    layout->addWidget(bar);
  }
  BuildBody(*layout);
  auto* buttons = new QDialogButtonBox(FWindow);
  for (const char* name : {"OKAction", "CancelAction"}) {
    TAction* action = FForm.FindAction(name);
    if (!action) continue;
    QPushButton* button = buttons->addButton(
        Q(action->Caption()), std::string(name) == "OKAction" ? QDialogButtonBox::AcceptRole
                                                              : QDialogButtonBox::RejectRole);
    button->setAutoDefault(false);
    // In a list no button is the default, so Enter is not taken by OKAction; in other windows
    // Enter can press it.
    button->setDefault(!list && std::string(name) == "OKAction");
    QObject::connect(button, &QPushButton::clicked, [action] { action->Execute(); });
    FButtons[action] = button;
  }
  layout->addWidget(buttons);
}

// Places the controls in the order of Controls(): panels become rows, a grid control takes the
// spare height, and the rest fill a two-column grid. A label and its control share a row: the
// first pair goes to row 0, columns 0 and 1, and a lone control after it spans both columns of row
// 1.
void TQtFormView::BuildBody(QVBoxLayout& ALayout) {
  std::map<TControl*, QHBoxLayout*> panels;
  auto* grid = new QGridLayout;
  int row = 0;
  std::vector<TControl*> placed;
  auto isPlaced = [&](TControl* c) {
    return std::find(placed.begin(), placed.end(), c) != placed.end();
  };
  for (TControl* control : FForm.Controls()) {
    if (isPlaced(control)) continue;
    if (control->Parent()) {
      // The parent must be a top-level TPanel that comes earlier in Controls(); otherwise at()
      // throws.
      QHBoxLayout* panel = panels.at(control->Parent());
      // The panel's last item is its stretch. Inserting before it (index 0 for the first control,
      // 1 for the second) keeps the controls in order at the left.
      panel->insertWidget(panel->count() - 1, MakeWidget(*control, FWidgets[control->Parent()]));
      continue;
    }
    if (dynamic_cast<TPanel*>(control)) {
      auto* widget = new QWidget(FWindow);
      auto* panel = new QHBoxLayout(widget);
      panel->setContentsMargins(0, 0, 0, 0);
      panel->addStretch();
      FWidgets[control] = widget;
      panels[control] = panel;
      ALayout.addWidget(widget);
      continue;
    }
    if (dynamic_cast<TNDBGrid*>(control)) {
      ALayout.addWidget(MakeWidget(*control, FWindow), 1);
      continue;
    }
    auto* label = dynamic_cast<TLabel*>(control);
    if (label && label->FocusControl() && !label->FocusControl()->Parent()) {
      grid->addWidget(MakeWidget(*label, FWindow), row, 0);
      grid->addWidget(MakeWidget(*label->FocusControl(), FWindow), row++, 1);
      // The label must precede its control; the control's own turn in the loop is then skipped.
      placed.push_back(label->FocusControl());
      static_cast<QLabel*>(FWidgets[label])->setBuddy(FWidgets[label->FocusControl()]);
      continue;
    }
    grid->addWidget(MakeWidget(*control, FWindow), row++, 0, 1, 2);
  }
  // A second pass, because a label inside a panel may come before the widget of the control it
  // names.
  for (TControl* control : FForm.Controls())
    if (auto* label = dynamic_cast<TLabel*>(control);
        label && label->FocusControl() && FWidgets.count(label->FocusControl()))
      static_cast<QLabel*>(FWidgets[label])->setBuddy(FWidgets[label->FocusControl()]);
  if (row > 0) {
    grid->setColumnStretch(1, 1);
    ALayout.addLayout(grid);
    ALayout.addStretch();
  } else {
    // With no rows the grid was never added to a layout, so nothing else would free it.
    delete grid;
  }
}

// Creates the widget for the control's type, connects its input and records it in FWidgets. Texts
// and states are left to Apply; an unknown type gets an empty widget.
QWidget* TQtFormView::MakeWidget(TControl& AControl, QWidget* AParent) {
  QWidget* widget = nullptr;
  if (dynamic_cast<TLabel*>(&AControl)) {
    widget = new QLabel(AParent);
  } else if (auto* edit = dynamic_cast<TEdit*>(&AControl)) {
    auto* line = new QLineEdit(AParent);
    // textEdited fires for user edits but not for setText, so writing the accepted text back does
    // not call this again.
    QObject::connect(line, &QLineEdit::textEdited, [this, edit, line](const QString& AText) {
      if (FRefreshing) return;
      edit->UserSetText(AText.toStdString());
      // What the edit refused (all of it when read-only) leaves the line too.
      if (line->text() != Q(edit->Text())) line->setText(Q(edit->Text()));
    });
    widget = line;
  } else if (auto* number = dynamic_cast<TKsNumEdit*>(&AControl)) {
    auto* line = new QLineEdit(AParent);
    line->setAlignment(Qt::AlignRight);
    line->installEventFilter(new TNumberFilter(*number, *line, line));
    // A number is handed over when its edit ends, not per key, so half-typed text is never judged.
    QObject::connect(line, &QLineEdit::editingFinished, [line, number] {
      try {
        number->UserSetText(line->text().toStdString());
        // The line shows the value the field took (a read-only one its own).
        line->setText(Q(number->Text()));
      } catch (const std::exception& E) {
        // The line is restored before the message: should the message take the focus and end the
        // edit again, the line already holds the field's own text.
        line->setText(Q(number->Text()));
        ShowException(E);
      }
    });
    widget = line;
  } else if (auto* date = dynamic_cast<TNDateEdit*>(&AControl)) {
    auto* line = new QLineEdit(AParent);
    line->setPlaceholderText("дд.мм.гггг");
    QObject::connect(line, &QLineEdit::editingFinished, [line, date] {
      // Leaving an untouched date does not set it again.
      if (line->text().toStdString() == date->Text()) return;
      try {
        date->UserSetText(line->text().toStdString());
      } catch (const std::exception& E) {
        line->setText(Q(date->Text()));
        ShowException(E);
      }
    });
    widget = line;
  } else if (auto* gridControl = dynamic_cast<TNDBGrid*>(&AControl)) {
    auto* table = new QTableView(AParent);
    FGridModel = new TGridModel(*gridControl, table);
    table->setModel(FGridModel);
    FGridModel->Attach(*table);
    widget = table;
  } else {
    widget = new QWidget(AParent);
  }
  // Qt runs the newest filter first, but this one passes key presses on, so TNumberFilter still
  // sees them.
  if (auto* line = qobject_cast<QLineEdit*>(widget))
    line->installEventFilter(new TFieldEnter(line));
  widget->setObjectName(Q(AControl.Name()));
  FWidgets[&AControl] = widget;
  return widget;
}

void TQtFormView::Apply(TControl& AControl, QWidget& AWidget) {
  AWidget.setVisible(AControl.Visible() && (!AControl.Parent() || AControl.Parent()->Visible()));
  AWidget.setEnabled(AControl.Enabled());
  auto setText = [](QLineEdit& ALine, const QString& AText) {
    // Setting equal text would still move the cursor to the end and drop the undo history.
    if (ALine.text() != AText) ALine.setText(AText);
  };
  if (auto* label = dynamic_cast<TLabel*>(&AControl)) {
    static_cast<QLabel&>(AWidget).setText(CaptionText(label->Caption()));
  } else if (auto* edit = dynamic_cast<TEdit*>(&AControl)) {
    auto& line = static_cast<QLineEdit&>(AWidget);
    // A limit of 0 means none; 32767 is QLineEdit's own default.
    line.setMaxLength(edit->MaxLength() > 0 ? edit->MaxLength() : 32767);
    line.setReadOnly(edit->ReadOnly());
    setText(line, Q(edit->Text()));
  } else if (auto* number = dynamic_cast<TKsNumEdit*>(&AControl)) {
    auto& line = static_cast<QLineEdit&>(AWidget);
    line.setReadOnly(number->ReadOnly());
    // While the line has the focus it may hold typed text the field has not received yet, which a
    // refresh must not overwrite.
    if (!line.hasFocus()) setText(line, Q(number->Text()));
  } else if (auto* date = dynamic_cast<TNDateEdit*>(&AControl)) {
    auto& line = static_cast<QLineEdit&>(AWidget);
    line.setMaxLength(date->MaxLength());
    if (!line.hasFocus() || date->Text().empty()) setText(line, Q(date->Text()));
  }
}

void TQtFormView::Refresh() {
  if (FRefreshing) return;
  FRefreshing = true;
  FWindow->setWindowTitle(Q(FForm.Caption()));
  FWindow->setMinimumSize(FForm.MinWidth(), FForm.MinHeight());
  for (auto& [control, widget] : FWidgets) Apply(*control, *widget);
  for (auto& [action, qaction] : FActions) {
    qaction->setText(Q(action->Caption()));
    qaction->setEnabled(action->Enabled());
    qaction->setVisible(action->Visible());
  }
  for (auto& [action, button] : FButtons) {
    button->setText(Q(action->Caption()));
    button->setEnabled(action->Enabled());
    button->setVisible(action->Visible());
  }
  if (FForm.ActiveControl() != FFocused) {
    FFocused = FForm.ActiveControl();
    if (FFocused && FWidgets.count(FFocused)) FWidgets[FFocused]->setFocus();
  }
  FRefreshing = false;
}

void TQtFormView::Show() {
  // An already visible window keeps the size the user gave it.
  if (!FWindow->isVisible()) FWindow->resize(FForm.Width(), FForm.Height());
  FWindow->show();
  FWindow->raise();
  FWindow->activateWindow();
  Refresh();
}

void TQtFormView::ShowModal() {
  FWindow->resize(FForm.Width(), FForm.Height());
  FWindow->setModal(true);
  // Runs once exec() has started its event loop, so focus is set in a shown window; with FWindow
  // as context the call is dropped if the window is deleted first.
  QTimer::singleShot(0, FWindow, [this] { Refresh(); });
  // If the form already has a result, there would be no later EndModal to leave exec(), so it is
  // not entered.
  if (FForm.ModalResult() == mrNone) FWindow->exec();
  FWindow->setModal(false);
}

// done() hides the dialog and leaves exec() without passing through reject(), so the form is not
// asked again.
void TQtFormView::EndModal() { FWindow->done(FForm.ModalResult()); }

void TQtFormView::Hide() { FWindow->hide(); }

class TQtFormViewFactory : public IFormViewFactory {
 public:
  std::unique_ptr<IFormView> CreateView(TStdForm& AForm) override {
    return std::make_unique<TQtFormView>(AForm);
  }
};

class TQtMessages : public IFwMessages {
 public:
  void ShowError(const std::string& AText) override {
    QMessageBox::critical(QApplication::activeWindow(), "Ошибка", Q(AText));
  }
  bool Confirm(const std::string& AText) override {
    QMessageBox box(QMessageBox::Question, "Подтверждение", Q(AText), QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* yes = box.addButton("Да", QMessageBox::YesRole);
    box.addButton("Нет", QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
  }
  void ShowInfo(const std::string& AText) override {
    QMessageBox::information(QApplication::activeWindow(), "Сообщение", Q(AText));
  }
};

}  // namespace

void InstallQtClientFramework() {
  SetFormViewFactory(std::make_shared<TQtFormViewFactory>());
  SetFwMessages(std::make_shared<TQtMessages>());
  SetCallPoster([](std::function<void()> AProc) {
    // Queued even when called from the main thread: the procedure runs later from the event loop,
    // after the caller has returned.
    QMetaObject::invokeMethod(qApp, std::move(AProc), Qt::QueuedConnection);
  });
}

bool AskPassword(const std::string& AUserName, std::string& APassword) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle("Вход в систему");
  dialog.setLabelText(Q("Пароль пользователя " + AUserName + ":"));
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setOkButtonText("OK");
  dialog.setCancelButtonText("Отмена");
  if (dialog.exec() != QDialog::Accepted) return false;
  APassword = dialog.textValue().toStdString();
  return true;
}

QWidget* FormWidget(TStdForm& AForm) {
  // A null view also gives null in the cast.
  auto* view = dynamic_cast<TQtFormView*>(AForm.View());
  return view ? view->Window() : nullptr;
}
