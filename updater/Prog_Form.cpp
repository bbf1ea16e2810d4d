#include "updater/Prog_Form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "platform/UIThread.h"

namespace {

// The client area as designed, what the line of figures adds to it, and the
// title bar above it.
constexpr int kWidth = 490;
constexpr int kHeight = 58;
constexpr int kDetailHeight = 20;
constexpr int kTitleHeight = 20;

// The text as the label can show it on its one line: a text too wide loses
// its middle, so that what it begins and ends with stays in sight.
QString Fitted(const QLabel& ALabel, const std::string& AText) {
  const QString text = QString::fromStdString(AText);
  const int width = std::max(ALabel.width(), ALabel.minimumWidth());
  return ALabel.fontMetrics().elidedText(text, Qt::ElideMiddle, width);
}

// The title bar the window draws itself: the window's caption in the colours
// of a title bar (a caption too long for it loses its end), and dragging it
// with the left button moves the window. The window follows the pointer by
// itself: the X window manager's own move (startSystemMove) starts from
// where Qt believes the window stands, which Qt can take for the screen's
// corner until the window has moved once, and the window then jumps away
// from the pointer. Only on Wayland, where a window cannot place itself,
// the compositor moves it.
class TTitleBar : public QLabel {
 public:
  explicit TTitleBar(QWidget& AWindow) : QLabel(&AWindow) {
    setFixedHeight(kTitleHeight);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // the window's width rules
    setIndent(6);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(QPalette::WindowText,
                     colours.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);
    setAutoFillBackground(true);
    AWindow.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::WindowTitleChange) ShowCaption();
    return false;
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    QWindow* handle = window()->windowHandle();
    if (handle && QGuiApplication::platformName().startsWith("wayland") &&
        handle->startSystemMove())
      return;
    FDragging = true;
    FGrip = event->globalPosition().toPoint() - window()->pos();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (FDragging) window()->move(event->globalPosition().toPoint() - FGrip);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) FDragging = false;
  }

 private:
  // The bar spans the window, whose width is fixed.
  void ShowCaption() {
    const int room = kWidth - 2 * indent();
    setText(fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, room));
  }

  bool FDragging = false;
  QPoint FGrip;  // where the bar was taken, from the window's corner
};

}  // namespace

// To the window manager a splash window without a frame: some window
// managers draw a close and a minimise button on the title bar of every
// dialog, whatever the dialog asks for, and leave a splash window
// undecorated, letting the user only move it. The window draws its border
// and title bar itself.
TProgForm::TProgForm(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  QFont font("MS Sans Serif");
  font.setPixelSize(14);
  setFont(font);
  TitleBar = new TTitleBar(*this);
  ClientArea = new QWidget(this);
  ClientArea->setFixedSize(kWidth, kHeight);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(1, 1, 1, 1);
  frame->setSpacing(0);
  frame->setSizeConstraint(QLayout::SetFixedSize);
  frame->addWidget(TitleBar);
  frame->addWidget(ClientArea);
  setWindowTitle(QString::fromUtf8("Подготовка к запуску ВСК2"));

  Image1 = new QLabel(ClientArea);
  Image1->setFixedSize(40, 40);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));
  Image1->setAlignment(Qt::AlignCenter);

  StatusLabel = new QLabel(QString::fromUtf8("Очищение кешированных данных..."), ClientArea);
  StatusLabel->setMinimumWidth(424);
  ProgressBar = new QProgressBar(ClientArea);
  ProgressBar->setFixedHeight(16);
  ProgressBar->setMinimumWidth(425);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  DetailLabel = new QLabel(ClientArea);
  DetailLabel->setMinimumWidth(424);
  DetailLabel->hide();

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addStretch();
  column->addWidget(StatusLabel);
  column->addWidget(ProgressBar);
  column->addWidget(DetailLabel);
  column->addStretch();
  auto* row = new QHBoxLayout(ClientArea);
  row->setContentsMargins(8, 4, 8, 4);
  row->addWidget(Image1);
  row->addLayout(column, 1);
  frame->activate();
}

void TProgForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Shadow));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TProgForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void TProgForm::SetStatusText(const std::string& text) {
  StatusLabel->setText(Fitted(*StatusLabel, text));
}

void TProgForm::SetStatus(const std::string& text) {
  // One call is one step, and the bar stops at its maximum: after SetMax(3) on a new window the
  // values run 1, 2, 3, and a fourth call changes only the text.
  if (ProgressBar->value() < ProgressBar->maximum())
    ProgressBar->setValue(ProgressBar->value() + 1);
  SetStatusText(text);
  platform::ProcessPendingMessages();
}

void TProgForm::SetDetail(const std::string& text, TDetailKind) {
  if (DetailLabel->isHidden()) {
    DetailLabel->show();
    ClientArea->setFixedSize(kWidth, kHeight + kDetailHeight);
  }
  DetailLabel->setText(Fitted(*DetailLabel, text));
  platform::ProcessPendingMessages();
}

void TProgForm::SetMax(int max) { ProgressBar->setMaximum(max); }

void TProgForm::SetPosition(int position) {
  ProgressBar->setValue(std::clamp(position, ProgressBar->minimum(), ProgressBar->maximum()));
}

int TProgForm::Position() const { return ProgressBar->value(); }

void TProgForm::Show() {
  // Centres on the area left free by panels; without a primary screen the window keeps its
  // position.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  show();
  raise();
  platform::ProcessPendingMessages();
}
