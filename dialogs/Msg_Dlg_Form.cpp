/*
 * Builds the Qt window for a prepared TMsgDlg and returns the user's choice through done(). The
 * constructor creates the widgets, then lays out message, details and button row in that order,
 * since each step starts from the width the one before left. FTopHeight and FInfoHeight collect
 * the computed heights, and Recompute turns them into the window size. After the first showing a
 * queued pass records the width and sets the limits. Folding and unfolding the details then repeat
 * Recompute and ApplyLimits, in that order.
 */
#include "dialogs/Msg_Dlg_Form.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include "common/BootLog.h"
#include "dialogs/WindowFactory.h"

namespace {

// Starting sizes in pixels, not scaled by ppi. The memo gets what the side panels leave: 429 - 42
// = 387, or 312 in compact mode with the 75 for "OK" and ">>".
constexpr int kDesignWidth = 429;
constexpr int kDesignHeight = 188;
constexpr int kIconWidth = 42;
constexpr int kInfoBtnsWidth = 75;
constexpr int kButtonRowHeight = 27;
constexpr int kMemoMargin = 4;
constexpr int kInfoMargin = 6;

QString Qs(const std::string& text) {
  QString s = QString::fromStdString(text);
  // The pair must go first; replacing single CRs before it would turn each CR LF into two line
  // breaks.
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

TTextMeasure MeasureIn(const QFont& font) {
  // Holds its own copy of the font, so the measure does not depend on the widget it came from.
  return [font](const std::string& text, int wrapWidth) {
    QFontMetrics metrics(font);
    int flags = Qt::TextExpandTabs | (wrapWidth > 0 ? Qt::TextWordWrap : 0);
    // Without a wrap width the box is about a million pixels wide, so only line breaks in the text
    // itself start new lines.
    QRect box = metrics.boundingRect(QRect(0, 0, wrapWidth > 0 ? wrapWidth : 1 << 20, 1 << 20),
                                     flags, Qs(text));
    // Two pixels more: the text layout of the memo places glyphs at fractional
    // positions and would otherwise wrap a line the metrics say fits.
    return TTextSize{box.width() + 2, box.height()};
  };
}

// A memo whose text can be moved down from the top edge.
class TMemo : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  using QPlainTextEdit::setViewportMargins;
};

QPlainTextEdit* NewMemo(QWidget* parent, int margin) {
  auto* memo = new TMemo(parent);
  memo->setReadOnly(true);
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse);  // no caret in read-only text
  memo->setCursorWidth(0);
  memo->setTabChangesFocus(true);
  memo->document()->setDocumentMargin(margin);
  return memo;
}

}  // namespace

// FDlg is a copy, so the window does not depend on the caller's object. The font is set before the
// layout steps because they measure with it.
TMsgDlgForm::TMsgDlgForm(const TMsgDlg& dlg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FDlg(dlg) {
  Build();
  setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  LayoutMessageText();
  LayoutDetails();
  LayoutButtonRow();
  btnInfo->setEnabled(!FDlg.Info().empty());
  Recompute();
  SetIconAndSound();
  setWindowTitle(QString::fromStdString(ApplicationTitle));
}

void TMsgDlgForm::BuildTop() {
  pnlTop = new QWidget(this);
  auto* top = new QHBoxLayout(pnlTop);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  pnlIcon = new QWidget(pnlTop);
  pnlIcon->setFixedWidth(kIconWidth);
  imgIcon = new QLabel(pnlIcon);
  memMsg = NewMemo(pnlTop, kMemoMargin);
  memMsg->setFrameShape(QFrame::NoFrame);
  // Off until LayoutMessageText knows whether the text is too high.
  memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memMsg->viewport()->setBackgroundRole(QPalette::Window);
  memMsg->viewport()->setAutoFillBackground(true);
  pnlInfoBtns = new QWidget(pnlTop);
  pnlInfoBtns->setFixedWidth(kInfoBtnsWidth);
  auto* infoBtns = new QVBoxLayout(pnlInfoBtns);
  infoBtns->setContentsMargins(4, 6, 6, 4);
  btnOk = new QPushButton("OK", pnlInfoBtns);
  btnInfo = new QPushButton(">>", pnlInfoBtns);
  infoBtns->addWidget(btnOk);
  infoBtns->addWidget(btnInfo);
  infoBtns->addStretch();
  top->addWidget(pnlIcon);
  top->addWidget(memMsg, 1);
  top->addWidget(pnlInfoBtns);
  connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  // One button does both jobs; FInfoShown decides which.
  connect(btnInfo, &QPushButton::clicked, this, [this] { FInfoShown ? HideInfo() : ShowInfo(); });
}

void TMsgDlgForm::Build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // Keeps the layout from imposing size limits of its own, which would compete with those set in
  // Recompute and ApplyLimits.
  root->setSizeConstraint(QLayout::SetNoConstraint);
  BuildTop();
  pnlButtons = new QWidget(this);
  pnlButtons->setFixedHeight(kButtonRowHeight);
  pnlInfo = new QWidget(this);
  auto* info = new QVBoxLayout(pnlInfo);
  info->setContentsMargins(0, 0, 0, 0);
  memInfo = NewMemo(pnlInfo, kInfoMargin);
  memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  info->addWidget(memInfo);
  root->addWidget(pnlTop);
  root->addWidget(pnlButtons);
  // The parts above have fixed heights, so when the user enlarges the window the details take the
  // extra space.
  root->addWidget(pnlInfo, 1);

  actCopyInfo = new QAction(this);
  actCopyInfo->setShortcut(QKeySequence::Copy);
  actCopyInfo->setShortcutContext(Qt::WindowShortcut);
  addAction(actCopyInfo);
  connect(actCopyInfo, &QAction::triggered, this, [this] { CopyInfo(); });
  // A memo with the focus can handle Ctrl+C itself, so both are watched besides the action.
  memMsg->installEventFilter(this);
  memInfo->installEventFilter(this);

  bool compact = FDlg.Compact();
  if (compact) setSizeGripEnabled(true);
  pnlInfo->hide();
  pnlInfoBtns->setVisible(compact);
  if (compact) btnOk->setDefault(true);
  // Set explicitly before the first showing, because Recompute asks for this state while the
  // window is still hidden.
  pnlButtons->setVisible(FDlg.ButtonRowShown());
}

int TMsgDlgForm::Ppi() const { return logicalDpiX() > 0 ? logicalDpiX() : 96; }

void TMsgDlgForm::LayoutMessageText() {
  resize(kDesignWidth, kDesignHeight);
  memMsg->setPlainText(Qs(FDlg.DlgMessage()));
  // An empty message keeps the design width and a top panel of 60.
  if (FDlg.DlgMessage().empty()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  TMsgLayoutInput in;
  in.ScreenWidth = screen ? screen->geometry().width() : 1024;
  in.WorkAreaHeight = screen ? screen->availableGeometry().height() : 768;
  in.FormClientWidth = kDesignWidth;
  in.FormClientHeight = kDesignHeight;
  // The frame is counted as the title bar's height alone.
  in.FormHeight = kDesignHeight + style()->pixelMetric(QStyle::PM_TitleBarHeight);
  in.MemoWidth = kDesignWidth - kIconWidth - (FDlg.Compact() ? kInfoBtnsWidth : 0);
  in.MemoClientWidth = in.MemoWidth;
  in.MemoClientHeight = FTopHeight;
  in.MemoMarginLeft = in.MemoMarginRight = kMemoMargin;
  in.MsgPanelClientHeight = FTopHeight;
  in.ButtonRowHeight = FDlg.ButtonRowShown() ? kButtonRowHeight : 0;
  in.TopPanelClientHeight = FTopHeight;
  in.ScrollBarWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  TMsgLayout out = LayoutMessage(FDlg.DlgMessage(), in, MeasureIn(memMsg->font()));
  if (out.OneLine) {
    // Changes a copy of the current option and puts it back, so the other text settings survive.
    QTextOption option = memMsg->document()->defaultTextOption();
    option.setAlignment(Qt::AlignHCenter);
    memMsg->document()->setDefaultTextOption(option);
    // The document margin already moves the text down by 4, so it is taken off: a computed margin
    // of 21 leaves 17. The cast holds because NewMemo creates a TMemo.
    static_cast<TMemo*>(memMsg)->setViewportMargins(0, std::max(0, out.MemoTopMargin - kMemoMargin),
                                                    0, 0);
  }
  memMsg->setVerticalScrollBarPolicy(out.ScrollBar ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
  FTopHeight = out.TopPanelClientHeight;
  // Only the width is final here; Recompute sets the height once all parts are known.
  resize(out.FormClientWidth, height());
}

void TMsgDlgForm::LayoutDetails() {
  if (FDlg.Info().empty()) return;
  memInfo->setPlainText(Qs(FDlg.Info()));
  QScreen* screen = QGuiApplication::primaryScreen();
  int workArea = screen ? screen->availableGeometry().height() : 768;
  // The starting panel of 102 leaves 102 - 12 = 90 for the text.
  int memoHeight = FInfoHeight - 2 * kInfoMargin;
  // Panel and client height are the same value, so the upper bound comes to a third of the work
  // area less 10.
  FInfoHeight = DetailsPanelHeight(
      FDlg.Info(), FInfoHeight, FInfoHeight, memoHeight, width() - 2 * kInfoMargin,
      style()->pixelMetric(QStyle::PM_ScrollBarExtent), workArea, MeasureIn(memInfo->font()));
}

void TMsgDlgForm::LayoutButtonRow() {
  if (!FDlg.ButtonRowShown()) return;
  std::vector<TButtonPlace> row =
      LayoutButtons(FDlg.DlgBtns(), width(), kButtonRowHeight, Ppi(), MeasureIn(font()));
  int needed = ButtonRowWidth(row, Ppi());
  if (needed > width()) {  // a short message must not cut the row off
    resize(needed, height());
    // The places were centred for the old width, so they are worked out again. Two buttons of 56
    // at 96 ppi need 120 + 16 = 136, which puts the first at 8.
    row = LayoutButtons(FDlg.DlgBtns(), width(), kButtonRowHeight, Ppi(), MeasureIn(font()));
  }
  for (const TButtonPlace& place : row) {
    const TMsgDlgButtonInfo& info = MsgDlgButtonInfo(place.Button);
    auto* button = new QPushButton(QString::fromStdString(info.Caption), pnlButtons);
    // No layout manages these buttons; their places stay right because a window with this row has
    // a fixed size.
    button->setGeometry(place.Left, place.Top, place.Width, place.Height);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setDefault(info.Default);
    // Otherwise a button that gets the focus would take over Enter from the default one.
    button->setAutoDefault(false);
    int result = info.Result;
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    Buttons.push_back(button);
  }
}

void TMsgDlgForm::SetIconAndSound() {
  QStyle::StandardPixmap icon;
  switch (FDlg.DlgType()) {
    case mtWarning:
      icon = QStyle::SP_MessageBoxWarning;
      break;
    case mtError:
      icon = QStyle::SP_MessageBoxCritical;
      break;
    case mtInformation:
      icon = QStyle::SP_MessageBoxInformation;
      break;
    case mtConfirmation:
      icon = QStyle::SP_MessageBoxQuestion;
      break;
    default:
      return;  // a custom message has no icon and no sound
  }
  imgIcon->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
  PlaceIcon();
  QApplication::beep();
}

void TMsgDlgForm::PlaceIcon() {
  // Uses FTopHeight, so it must run again when that changes: at 60 the icon's top is 14, at 200 it
  // is 84.
  TIconPlace place = MsgDlgIconPlace(kIconWidth, FTopHeight, Ppi());
  imgIcon->setGeometry(place.Left, place.Top, place.Size, place.Size);
}

void TMsgDlgForm::Recompute() {
  pnlTop->setFixedHeight(FTopHeight);
  PlaceIcon();
  // Asks for visibility relative to this window, since plain isVisible() is false until the window
  // is on screen. A folded dialog with a row gets 27 + 60 = 87; a compact one unfolded at the
  // starting heights gets 60 + 102 = 162.
  int height = MsgDlgClientHeight(pnlButtons->isVisibleTo(this) ? kButtonRowHeight : 0, FTopHeight,
                                  FInfoShown ? FInfoHeight : 0, 0);
  if (FDlg.Compact()) {
    // The old limits must go first, or they would clamp the resize: folded, the maximum height
    // equals the current one and would block unfolding.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width(), height);
  } else {
    setFixedSize(width(), height);
  }
}

void TMsgDlgForm::ApplyLimits() {
  if (!FDlg.Compact()) return;
  // Takes the current height as the fixed one, so Recompute has to run before. Until AfterShown
  // has run FInitWidth is 0 and sets no lower bound.
  FLimits = CompactSizeLimits(width(), height(), FInitWidth, FInfoShown, FTopHeight, FInfoHeight);
  setMinimumSize(FLimits.MinWidth, FLimits.MinHeight);
  // Qt would take a maximum of 0 literally, so 0 is translated to its own largest size.
  setMaximumSize(FLimits.MaxWidth ? FLimits.MaxWidth : QWIDGETSIZE_MAX,
                 FLimits.MaxHeight ? FLimits.MaxHeight : QWIDGETSIZE_MAX);
}

void TMsgDlgForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FLaidOut) return;
  FLaidOut = true;
  // Queued, so the pass runs from the event loop after this event is done; FLaidOut keeps later
  // showings from repeating it.
  QMetaObject::invokeMethod(
      this, [this] { AfterShown(); }, Qt::QueuedConnection);
}

void TMsgDlgForm::AfterShown() {
  Recompute();
  // Becomes the smallest width in compact mode, so it is taken before ApplyLimits.
  FInitWidth = width();
  ApplyLimits();
}

void TMsgDlgForm::ShowInfo() {
  // The flag goes first, because Recompute and ApplyLimits read it.
  FInfoShown = true;
  pnlInfo->show();
  btnInfo->setText("<<");
  Recompute();
  ApplyLimits();
}

void TMsgDlgForm::HideInfo() {
  FInfoShown = false;
  pnlInfo->hide();
  btnInfo->setText(">>");
  // Returns to the computed height, dropping one the user dragged, but keeps the current width.
  Recompute();
  ApplyLimits();
}

void TMsgDlgForm::CopyInfo() { WindowFactory().SetClipboardText(FDlg.CopyText()); }

bool TMsgDlgForm::eventFilter(QObject* watched, QEvent* event) {
  // The window's Ctrl+C copies the whole text, also from inside the memos.
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
      // A key press that gets here was not used up by the shortcut action, so the copy is made
      // now. Returning true keeps the memo from copying just its selection; a ShortcutOverride
      // copies nothing and goes on to the memo.
      if (event->type() == QEvent::KeyPress) CopyInfo();
      event->ignore();
      return event->type() == QEvent::KeyPress;
    }
  }
  return QDialog::eventFilter(watched, event);
}
