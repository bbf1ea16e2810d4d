#include "updater/Prog_Form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/UIThread.h"

namespace {

// The window's height as designed, and what the line of figures adds.
constexpr int kHeight = 58;
constexpr int kDetailHeight = 20;

// The text as the label can show it on its one line: a text too wide loses
// its middle, so that what it begins and ends with stays in sight.
QString Fitted(const QLabel& ALabel, const std::string& AText) {
  const QString text = QString::fromStdString(AText);
  const int width = std::max(ALabel.width(), ALabel.minimumWidth());
  return ALabel.fontMetrics().elidedText(text, Qt::ElideMiddle, width);
}

}  // namespace

TProgForm::TProgForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setWindowTitle(QString::fromUtf8("Подготовка к запуску ВСК2"));
  QFont font("MS Sans Serif");
  font.setPixelSize(14);
  setFont(font);
  setFixedSize(490, kHeight);

  Image1 = new QLabel(this);
  Image1->setFixedSize(40, 40);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));
  Image1->setAlignment(Qt::AlignCenter);

  StatusLabel = new QLabel(QString::fromUtf8("Очищение кешированных данных..."), this);
  StatusLabel->setMinimumWidth(424);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setFixedHeight(16);
  ProgressBar->setMinimumWidth(425);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  DetailLabel = new QLabel(this);
  DetailLabel->setMinimumWidth(424);
  DetailLabel->hide();

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addStretch();
  column->addWidget(StatusLabel);
  column->addWidget(ProgressBar);
  column->addWidget(DetailLabel);
  column->addStretch();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->addWidget(Image1);
  row->addLayout(column, 1);
}

void TProgForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void TProgForm::SetStatusText(const std::string& text) {
  StatusLabel->setText(Fitted(*StatusLabel, text));
}

void TProgForm::SetStatus(const std::string& text) {
  if (ProgressBar->value() < ProgressBar->maximum())
    ProgressBar->setValue(ProgressBar->value() + 1);
  SetStatusText(text);
  platform::ProcessPendingMessages();
}

void TProgForm::SetDetail(const std::string& text, TDetailKind) {
  if (DetailLabel->isHidden()) {
    DetailLabel->show();
    setFixedSize(width(), kHeight + kDetailHeight);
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
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  show();
  raise();
  platform::ProcessPendingMessages();
}
