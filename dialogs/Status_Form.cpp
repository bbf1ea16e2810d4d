/*
 * Runs the progress window and, in its modal state, keeps the user from clicking other windows of
 * the program. setModal marks the visible top-level windows through the shared TModalTakeover,
 * whose application-wide event filter refuses clicks on them; unsetModal or the destructor gives
 * them back. Takeovers are counted per window, so several status windows can hold the same one.
 * TStatusFormAdapter owns a form, forwards texts to it and hands modal runs to the window factory.
 */
#include "dialogs/Status_Form.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/WindowFactory.h"

namespace {

// The takeover state lives on the window itself as dynamic properties: the first marks it as
// taken, the second counts the takeovers.
const char* const kTakenProperty = "WndProc";
const char* const kCountProperty = "UpdateCount";

// While windows are taken over: refuses clicks on them (and on their
// children), flashes the active window and beeps. Qt keeps frame drags with
// the window manager, so besides this the status window is shown
// application-modal, which makes Qt block the other windows too.
class TModalTakeover : public QObject {
 public:
  static TModalTakeover& Instance() {
    static auto* takeover = new TModalTakeover;  // lives as long as the program
    return *takeover;
  }
  // A window already taken only gets a higher count. After two calls the count is 2: the first
  // Give lowers it to 1, the second releases the window.
  void Take(QWidget* window) {
    QVariant count = window->property(kCountProperty);
    if (window->property(kTakenProperty).isValid()) {
      window->setProperty(kCountProperty, count.toInt() + 1);
      return;
    }
    window->setProperty(kTakenProperty, true);
    window->setProperty(kCountProperty, 1);
    // FTaken counts windows, not takeovers, so the filter is installed once, with the first
    // window.
    if (FTaken++ == 0) qApp->installEventFilter(this);
  }
  void Give(QWidget* window) {
    if (!window->property(kTakenProperty).isValid()) return;
    int count = window->property(kCountProperty).toInt();
    if (count > 1) {
      window->setProperty(kCountProperty, count - 1);
      return;
    }
    // An invalid QVariant removes a dynamic property, so the isValid tests see the window as free
    // again.
    window->setProperty(kTakenProperty, QVariant());
    window->setProperty(kCountProperty, QVariant());
    if (--FTaken == 0) qApp->removeEventFilter(this);
  }

 protected:
  // Sees the events of the whole application, so the type test comes first and lets everything but
  // mouse buttons through at once.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonDblClick:
        break;
      default:
        return false;
    }
    if (!watched->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!window->property(kTakenProperty).isValid()) return false;
    QWidget* active = QApplication::activeModalWidget();
    if (!active) active = QApplication::activeWindow();
    // Clicks pass when there is no active window to point to or when the clicked window is the
    // active one.
    if (!active || active == window) return false;
    // The release is swallowed silently, so one click gives one beep and one flash, not two.
    if (event->type() != QEvent::MouseButtonRelease) {
      QApplication::alert(active, 4 * 75);
      QApplication::beep();
    }
    return true;
  }

 private:
  int FTaken = 0;
};

// The status window itself has to stay clickable, and popups and tooltips are short-lived helpers
// that are left alone.
bool Takeable(QWidget* window, QWidget* self) {
  Qt::WindowType type = window->windowType();
  return window != self && window->isVisible() && type != Qt::Popup && type != Qt::ToolTip;
}

}  // namespace

TStatusForm::TStatusForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle("Статус");
  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);
  resize(471, 141);

  auto* pabInfo = new QWidget(this);
  auto* info = new QVBoxLayout(pabInfo);
  info->setContentsMargins(8, 8, 8, 8);
  labCaption = new QLabel("Выполнение...", pabInfo);
  labInfo = new QLabel(pabInfo);
  labInfo->setWordWrap(true);
  labInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // With its size hint ignored, a long text wraps inside the label and cannot force the window to
  // grow.
  labInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  ProgressBar = new QProgressBar(pabInfo);
  ProgressBar->setTextVisible(false);
  ProgressBar->setFixedHeight(16);
  info->addWidget(labCaption);
  info->addWidget(labInfo, 1);
  info->addWidget(ProgressBar);

  auto* panButtons = new QWidget(this);
  panButtons->setFixedHeight(30);
  auto* buttons = new QHBoxLayout(panButtons);
  buttons->setContentsMargins(8, 0, 8, 8);
  buttons->addStretch();
  btnBackground = new QPushButton("Скрыть", panButtons);
  btnCancel = new QPushButton("Отмена", panButtons);
  for (QPushButton* button : {btnBackground, btnCancel}) {
    button->setFixedSize(80, 20);
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  connect(btnBackground, &QPushButton::clicked, this, [this] { done(kStatusHidden); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(kStatusCancelled); });

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(pabInfo, 1);
  root->addWidget(panButtons);
  ApplyBar();
}

// Gives back the windows still held, which would otherwise go on refusing clicks after the form is
// gone.
TStatusForm::~TStatusForm() { unsetModal(); }

void TStatusForm::ApplyBar() {
  if (FProgressMode) {
    // The range goes first because Qt ignores a value outside it: with the maximum raised from 50
    // to 100, position 80 would be lost in the other order. A maximum of 0 shows the busy style
    // here too.
    ProgressBar->setRange(0, FMax);
    ProgressBar->setValue(FPosition);
  } else {
    ProgressBar->setRange(0, 0);  // Qt's indeterminate (busy) style
  }
}

void TStatusForm::SetProgressMode(bool value) {
  FProgressMode = value;
  ApplyBar();
}

void TStatusForm::SetMax(int value) {
  FMax = value;
  ApplyBar();
}

void TStatusForm::SetPosition(int value) {
  FPosition = value;
  ApplyBar();
}

int TStatusForm::ShowModalForm() {
  // Tells CloseForm that an exec loop is running, which done must end.
  FExecuting = true;
  int result = exec();
  FExecuting = false;
  return result;
}

// Inside exec, done ends the loop. After setModal there is no loop, so only the result is recorded
// and the window stays until unsetModal. Otherwise hiding is enough.
void TStatusForm::CloseForm() {
  if (FExecuting)
    done(kStatusClosed);
  else if (FModal)
    setResult(kStatusClosed);
  else
    hide();
}

void TStatusForm::setModal() {
  TModalTakeover& takeover = TModalTakeover::Instance();
  // QPointer turns null when its window is destroyed, so the later loops can skip windows that are
  // gone.
  std::vector<QPointer<QWidget>> taken;
  try {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!Takeable(window, this)) continue;
      takeover.Take(window);
      taken.emplace_back(window);
    }
  } catch (...) {
    // If taking fails midway, the windows taken so far are given back before the exception goes
    // on.
    for (const QPointer<QWidget>& window : taken)
      if (window) takeover.Give(window);
    throw;
  }
  // A window taken twice stands in the list twice, so unsetModal releases it as many times as it
  // was taken.
  if (FWindowList)  // a second state on the same window adds to the first
    FWindowList->insert(FWindowList->end(), taken.begin(), taken.end());
  else
    FWindowList = std::move(taken);
  FModal = true;
  // A visible window keeps its modality, as a change would need hiding and showing it again.
  if (!isVisible()) setWindowModality(Qt::ApplicationModal);
  show();
}

// Ends all modal states of this form at once, however many setModal calls there were; without any
// it does nothing.
void TStatusForm::unsetModal() {
  if (!FWindowList) return;
  for (const QPointer<QWidget>& window : *FWindowList)
    if (window) TModalTakeover::Instance().Give(window);
  FWindowList.reset();
  FModal = false;
  bool shown = isVisible();
  if (shown) hide();  // modality changes take effect on the next showing
  setWindowModality(Qt::NonModal);
  if (shown) show();
}

std::vector<QWidget*> TStatusForm::WindowList() const {
  std::vector<QWidget*> list;
  if (FWindowList)
    for (const QPointer<QWidget>& window : *FWindowList)
      if (window) list.push_back(window);
  return list;
}

TStatusFormAdapter::TStatusFormAdapter(int flags) : FForm(new TStatusForm) {
  FForm->btnCancel->setVisible(flags & kStatusCancelButton);
  FForm->btnBackground->setVisible(flags & kStatusHideButton);
}

TStatusFormAdapter::~TStatusFormAdapter() {
  Close();
  delete FForm;
}

std::string TStatusFormAdapter::GetCaption() { return FForm->labCaption->text().toStdString(); }

void TStatusFormAdapter::SetCaption(const std::string& text) {
  FForm->labCaption->setText(QString::fromStdString(text));
}

std::string TStatusFormAdapter::GetInfo() { return FForm->labInfo->text().toStdString(); }

void TStatusFormAdapter::SetInfo(const std::string& text) {
  FForm->labInfo->setText(QString::fromStdString(text));
}

// The run is passed as a function, so the form's loop starts only if the factory calls it.
int TStatusFormAdapter::ShowModal() {
  return WindowFactory().ShowModal(
      "TStatusForm", StatusFormText(*this), [this] { return FForm->ShowModalForm(); },
      kStatusHidden);
}

void TStatusFormAdapter::Show() { FForm->show(); }

void TStatusFormAdapter::Hide() { FForm->hide(); }

void TStatusFormAdapter::unsetModal() {
  // The other windows are released before the form is closed.
  FForm->unsetModal();
  Close();
}
