#include "updater/Main_Form_Window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TMainFormWindow::TMainFormWindow(TMainForm& form, QWidget* parent) : QWidget(parent), FForm(form) {
  setWindowTitle(Q("Обновление клиентской части"));
  setFont(QFont("MS Sans Serif"));
  // A fixed single border: the user cannot resize the window.
  setFixedSize(507, 206);
  BuildTypeGroup();
  BuildList();
  btnOK = new QPushButton(Q("OK"), this);
  btnOK->setToolTip(Q("Принять изменения"));
  // This is a plain QWidget without a dialog's handling of the default button, so Enter pressed in
  // an edit reaches OK through keyPressEvent.
  btnOK->setDefault(true);
  btnCancel = new QPushButton(Q("Отмена"), this);
  // Enter on the focused Cancel button presses it rather than OK.
  btnCancel->setAutoDefault(true);

  auto* groups = new QHBoxLayout;
  groups->addWidget(grpType);
  groups->addWidget(grpList, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->addLayout(groups, 1);
  column->addLayout(buttons);
  // These two calls come last because they use the widget pointers, which hold no value until the
  // widgets are built. Connecting after the filling also keeps the initial texts and check marks
  // from coming back as user changes.
  Connect();
  UpdateActions();
}

void TMainFormWindow::BuildTypeGroup() {
  grpType = new QGroupBox(Q("Тип обновления"), this);
  cmbShare = new QRadioButton(Q("Общая папка"), grpType);
  lblPath = new QLabel(Q("Полный путь"), grpType);
  edtPath = new QLineEdit(QString::fromStdString(FForm.edtPath), grpType);
  lblPath->setBuddy(edtPath);
  cmbCORBA = new QRadioButton(Q("Удаленное соединение"), grpType);
  cmbExPathes = new QRadioButton(Q("Расширенный список"), grpType);
  lblExPathes = new QLabel(Q("Список путей"), grpType);
  edtExPathes = new QLineEdit(QString::fromStdString(FForm.edtExPathes), grpType);
  lblExPathes->setBuddy(edtExPathes);
  FKinds = new QButtonGroup(this);
  FKinds->addButton(cmbShare, 1);
  FKinds->addButton(cmbCORBA, 2);
  FKinds->addButton(cmbExPathes, 4);
  if (QAbstractButton* checked = FKinds->button(FForm.CheckedKind())) checked->setChecked(true);
  UpdateRadioFocus();

  auto* grid = new QGridLayout(grpType);
  grid->addWidget(cmbShare, 0, 0, 1, 2);
  grid->addWidget(lblPath, 1, 0);
  grid->addWidget(edtPath, 1, 1);
  grid->addWidget(cmbCORBA, 2, 0, 1, 2);
  grid->addWidget(cmbExPathes, 3, 0, 1, 2);
  grid->addWidget(lblExPathes, 4, 0);
  grid->addWidget(edtExPathes, 4, 1);
  grid->setRowStretch(5, 1);
  // The type group keeps its width and stretches downwards; the list takes
  // the rest of the width.
  grpType->setFixedWidth(250);
}

void TMainFormWindow::BuildList() {
  grpList = new QGroupBox(Q("Компоненты"), this);
  lstList = new QListWidget(grpList);
  lstList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Each form line gives one item in the same order. ListItemChanged uses the row as an index into
  // the form's list, so sorting or skipping items here would toggle the wrong component.
  for (const TComponentLine& line : FForm.lstList) {
    auto* item = new QListWidgetItem(QString::fromStdString(line.Caption), lstList);
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    // Without these flags a required line is greyed and ignores clicks, but it still shows its
    // check mark, because the check state is set below for both cases.
    if (line.Enabled) flags |= Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    item->setCheckState(line.Checked ? Qt::Checked : Qt::Unchecked);
  }
  auto* box = new QVBoxLayout(grpList);
  box->addWidget(lstList);
}

void TMainFormWindow::Connect() {
  connect(FKinds, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (on) FForm.CheckKind(id);
    UpdateRadioFocus();
    UpdateActions();
  });
  connect(edtPath, &QLineEdit::textChanged, this, [this](const QString& text) {
    FForm.edtPath = text.toStdString();
    UpdateActions();
  });
  connect(edtExPathes, &QLineEdit::textChanged, this, [this](const QString& text) {
    FForm.edtExPathes = text.toStdString();
    UpdateActions();
  });
  connect(lstList, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* item) { ListItemChanged(lstList->row(item)); });
  connect(btnOK, &QPushButton::clicked, this, [this] { OkActionExecute(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelActionExecute(); });
}

void TMainFormWindow::ListItemChanged(int row) {
  // Writing the check state back below raises itemChanged again; FSyncing makes that nested call
  // return at once.
  if (FSyncing || row < 0 || row >= static_cast<int>(FForm.lstList.size())) return;
  const bool checked = lstList->item(row)->checkState() == Qt::Checked;
  // The form's method flips the line instead of taking a value, and itemChanged also comes for
  // changes other than the check mark. Calling it without a difference would flip the line wrongly
  // and spoil the count.
  if (checked != FForm.lstList[row].Checked) FForm.lstListClickCheck(row);
  // Show what the form holds (a line it refused to change goes back).
  FSyncing = true;
  lstList->item(row)->setCheckState(FForm.lstList[row].Checked ? Qt::Checked : Qt::Unchecked);
  FSyncing = false;
  UpdateActions();
}

void TMainFormWindow::UpdateRadioFocus() {
  // Tab enters the group at its checked button (Space there changes
  // nothing); the arrows still move between all of them. With none checked,
  // every button takes Tab.
  const bool anyChecked = FKinds->checkedButton() != nullptr;
  for (QAbstractButton* button : FKinds->buttons())
    button->setFocusPolicy(!anyChecked || button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TMainFormWindow::UpdateActions() {
  edtPath->setEnabled(FForm.PathEnabled());
  lblPath->setEnabled(FForm.PathEnabled());
  edtExPathes->setEnabled(FForm.ExPathesEnabled());
  lblExPathes->setEnabled(FForm.ExPathesEnabled());
  btnOK->setEnabled(FForm.OkEnabled());
  // While an update runs the window stays: the run ends it when it is done.
  btnCancel->setEnabled(!FForm.Running());
}

void TMainFormWindow::OkActionExecute() {
  if (!FForm.OkEnabled()) return;
  btnOK->setEnabled(false);
  btnCancel->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool close = false;
  try {
    close = FForm.OkActionExecute();
  } catch (...) {
    QApplication::restoreOverrideCursor();
    UpdateActions();
    throw;
  }
  QApplication::restoreOverrideCursor();
  UpdateActions();
  if (close) Close();
}

void TMainFormWindow::CancelActionExecute() {
  if (FForm.Running()) return;  // the update goes on; the window stays
  close();
}

void TMainFormWindow::Show() {
  show();
  raise();
  activateWindow();
}

void TMainFormWindow::Close() {
  FClosing = true;
  close();
}

void TMainFormWindow::BringToFront() {
  // Raising alone does not restore a minimised window, so it is shown normally first.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void TMainFormWindow::keyPressEvent(QKeyEvent* event) {
  // Enter on the keypad carries the keypad modifier; masking it lets that key count as unmodified,
  // while Shift+Enter, for example, still goes to the base class.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // OK is the default button (it does nothing while disabled).
        OkActionExecute();
        return;
      case Qt::Key_Escape:
        // Cancel is the cancel button.
        CancelActionExecute();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

void TMainFormWindow::closeEvent(QCloseEvent* event) {
  // The user cannot close the window while an update runs from it (the
  // window manager's close, Alt+F4): the run would go on with no window,
  // and the program, its lock held, would outlive it. The program itself
  // may (Close).
  if (FForm.Running() && !FClosing) {
    event->ignore();
    return;
  }
  event->accept();
  // The settings window is the main window: its closing ends the loop, and
  // every loop inside it, whatever other windows are still open. Without a
  // loop running (a window closed before the program's loop, or in a test)
  // there is nothing to end, and an exit asked for then would end the next
  // loop the moment it starts.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}
