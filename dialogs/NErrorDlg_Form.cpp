#include "dialogs/NErrorDlg_Form.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "dialogs/WindowFactory.h"

namespace {

constexpr int kImageSize = 24;
constexpr int kFlagsRole = Qt::UserRole;

// Turns "\r\n" and a lone "\r" into "\n". The pair has to go first: in the other order "a\r\nb"
// would become "a\n\nb", with an empty line between.
QString Qs(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

// Without a primary screen a 1024x768 area is assumed, so callers can compute sizes without a null
// check.
QRect ScreenRect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Entries of variable height, wrapped at the list's width; a click opens a
// read-only editor in which part of the text can be selected and copied.
class TEntryDelegate : public QStyledItemDelegate {
 public:
  explicit TEntryDelegate(QTreeWidget* tree) : QStyledItemDelegate(tree), FTree(tree) {}

  // The width left beside the indentation, the icon and 12 pixels of margin: a viewport of 400
  // with an indentation of 20 leaves 400 - 20 - 24 - 12 = 344. The floor of 40 keeps the wrapping
  // width positive in a very narrow list.
  int TextWidth() const {
    return std::max(40, FTree->viewport()->width() - FTree->indentation() - kImageSize - 12);
  }
  // Measures the wrapped text in a box so tall that only the width limits it. Both sizeHint and
  // FitList use this height, so the window is fitted to the same heights the rows ask for. A text
  // 40 high gives 46, one 13 high gives the icon's 24.
  int EntryHeight(const QString& text) const {
    QRect box = FTree->fontMetrics().boundingRect(QRect(0, 0, TextWidth(), 1 << 20),
                                                  Qt::TextWordWrap, text);
    return ErrorEntryHeight(box.height());
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(TextWidth(), EntryHeight(index.data(Qt::DisplayRole).toString()));
  }
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex&) const override {
    auto* editor = new QPlainTextEdit(parent);
    editor->setReadOnly(true);
    editor->setFrameShape(QFrame::NoFrame);
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QPlainTextEdit*>(editor)->setPlainText(index.data(Qt::DisplayRole).toString());
  }
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {
    // An edited text is not stored: the editor is only for selecting.
  }

 private:
  QTreeWidget* FTree;
};

// Long lines stay whole and are reached with the horizontal scroll bar, which keeps the line
// structure of a server response.
QPlainTextEdit* NewMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

// The page needs no parent here: addTab hands it to the tab widget, and the layout makes the
// content a child of the page.
QWidget* Page(QWidget* content) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return page;
}

}  // namespace

TNErrorDlgForm::TNErrorDlgForm(const TNErrorDlg& dlg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      FDlg(dlg) {
  setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  setMinimumSize(400, 240);
  QRect screen = ScreenRect();
  resize(screen.width() / 3, screen.height() / 3);
  Build();
  setWindowTitle(QString::fromStdString(ApplicationTitle));
  FillTree();
  edtAltMsg->setPlainText(Qs(FDlg.AltMsg()));
  edtResponse->setPlainText(Qs(FDlg.Response()));
  ApplyState();
  // The folded height is still 0 at this point, so this call hides the tabs and leaves the height
  // as it is.
  FoldDetails();
  // Replaces the height that folding has just remembered. With a screen 1200 high the first
  // unfolding goes to 400 and stores the fitted list height, say 300, as the folded one; the next
  // folding returns to 300.
  FDetails_H.Set(0, screen.height() / 3);
}

void TNErrorDlgForm::Build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(BuildTitle());
  root->addWidget(BuildPages(), 1);
  root->addWidget(BuildButtons());

  actCopyInfo = new QAction("Копировать в буфер обмена", this);
  actCopyInfo->setShortcut(QKeySequence::Copy);
  actCopyInfo->setShortcutContext(Qt::WindowShortcut);
  addAction(actCopyInfo);
  connect(actCopyInfo, &QAction::triggered, this, [this] { CopyInfo(); });
  // Comes after BuildPages, because eventFilter reads trvData for whatever object it watches.
  for (QWidget* widget : {static_cast<QWidget*>(trvData), static_cast<QWidget*>(edtAltMsg),
                          static_cast<QWidget*>(edtResponse)})
    widget->installEventFilter(this);
}

QWidget* TNErrorDlgForm::BuildTitle() {
  auto* panTitle = new QFrame(this);
  panTitle->setFixedHeight(44);
  panTitle->setFrameShape(QFrame::StyledPanel);
  auto* title = new QHBoxLayout(panTitle);
  title->setContentsMargins(8, 4, 8, 4);
  imgIcon = new QLabel(panTitle);
  imgIcon->setFixedSize(32, 32);
  panTitleMsg = new QLabel(panTitle);
  panTitleMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title->addWidget(imgIcon);
  title->addWidget(panTitleMsg, 1);
  return panTitle;
}

QWidget* TNErrorDlgForm::BuildPages() {
  pgsData = new QTabWidget(this);
  trvData = new QTreeWidget;
  trvData->setColumnCount(1);
  trvData->setHeaderLabels({"text"});
  trvData->header()->hide();
  trvData->setRootIsDecorated(false);
  // Rows take their own height from the delegate's sizeHint; uniform heights would give all rows
  // the height of one.
  trvData->setUniformRowHeights(false);
  trvData->setWordWrap(true);
  trvData->setIconSize(QSize(kImageSize, kImageSize));
  // The view does not take ownership of a delegate; the tree passed to the constructor becomes its
  // parent and deletes it.
  trvData->setItemDelegate(new TEntryDelegate(trvData));
  trvData->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
  trvData->viewport()->installEventFilter(this);
  edtAltMsg = NewMemo(nullptr);
  edtResponse = NewMemo(nullptr);
  tabError = Page(trvData);
  tabDetails = Page(edtAltMsg);
  tabResponse = Page(edtResponse);
  // The order of these calls fixes the indexes 0, 1 and 2 by which FoldDetails and UnfoldDetails
  // address the tabs.
  pgsData->addTab(tabError, "Ошибка");
  pgsData->addTab(tabDetails, "Подробно");
  pgsData->addTab(tabResponse, "Ответ сервера");
  return pgsData;
}

QWidget* TNErrorDlgForm::BuildButtons() {
  auto* panButons = new QWidget(this);
  panButons->setFixedHeight(35);
  auto* buttons = new QHBoxLayout(panButons);
  buttons->setContentsMargins(6, 4, 6, 4);
  btnDetails = new QPushButton("<<", panButons);
  btnYes = new QPushButton("Да", panButons);
  btnYesToAll = new QPushButton("Да для всех", panButons);
  btnCancel = new QPushButton("Нет", panButons);
  buttons->addWidget(btnDetails);
  buttons->addStretch();
  for (QPushButton* button : {btnYes, btnYesToAll, btnCancel}) {
    button->setMinimumWidth(90);
    // An auto-default button takes over Enter when it gets the focus; switched off, the default
    // chosen in ApplyState stays in force.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  btnDetails->setAutoDefault(false);
  connect(btnDetails, &QPushButton::clicked, this,
          [this] { FUnfolded ? FoldDetails() : UnfoldDetails(); });
  connect(btnYes, &QPushButton::clicked, this, [this] { done(6); });
  connect(btnYesToAll, &QPushButton::clicked, this, [this] { done(14); });
  // reject also ends with 2, so Esc and the window's close button count as this answer.
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
  return panButons;
}

void TNErrorDlgForm::FillTree() {
  QIcon error = style()->standardIcon(QStyle::SP_MessageBoxCritical);
  QIcon ignorable = style()->standardIcon(QStyle::SP_MessageBoxWarning);
  for (const TNodeData& entry : FDlg.Entries()) {
    auto* item = new QTreeWidgetItem(trvData, QStringList{Qs(entry.Msg)});
    // Only bit 0 picks the icon: flags 3 show the warning sign, flags 2 the error sign.
    item->setIcon(0, (entry.Flags & 1) ? ignorable : error);
    item->setData(0, kFlagsRole, entry.Flags);
    // The view opens an editor only for editable items, even though the delegate's editor is
    // read-only.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
}

void TNErrorDlgForm::ApplyState() {
  panTitleMsg->setText(QString::fromStdString(FDlg.Title()));
  QStyle::StandardPixmap icon =
      FDlg.QuestionIcon() ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxCritical;
  imgIcon->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
  btnYes->setVisible(FDlg.YesVisible());
  btnYesToAll->setVisible(FDlg.YesToAllVisible());
  btnCancel->setText(QString::fromStdString(FDlg.CancelCaption()));
  // The default moves to btnCancel when the errors cannot be ignored, since btnYes is hidden then
  // and Enter still needs a button.
  btnYes->setDefault(FDlg.CanIgnore());
  btnCancel->setDefault(!FDlg.CanIgnore());
}

void TNErrorDlgForm::CentreVertically() {
  QRect screen = ScreenRect();
  // Before it is first shown the form has no place of its own yet: it is
  // centred across as well, as the form is centred on the screen.
  const int left =
      isVisible() ? x() : screen.left() + (screen.width() - frameGeometry().width()) / 2;
  move(left, screen.top() + (screen.height() - frameGeometry().height()) / 2);
}

void TNErrorDlgForm::FoldDetails() {
  pgsData->setTabVisible(1, false);
  pgsData->setTabVisible(2, false);
  pgsData->setCurrentIndex(0);
  pgsData->tabBar()->hide();
  btnDetails->setText("<<");
  FUnfolded = false;
  // The height passed in is the one the next unfolding returns to, so a size set by the user
  // survives the switch.
  resize(width(), FDetails_H.Fold(height()));
  CentreVertically();
}

void TNErrorDlgForm::UnfoldDetails() {
  // The mode is asked for at each unfolding, so the response tab follows its current value.
  TErrorDlgPages pages = FDlg.UnfoldedPages(IsDeveloperMode());
  pgsData->tabBar()->show();
  pgsData->setTabVisible(0, true);
  pgsData->setTabVisible(1, pages.Details);
  pgsData->setTabVisible(2, pages.Response);
  pgsData->setCurrentIndex(pages.DetailsActive ? 1 : 0);
  btnDetails->setText(">>");
  FUnfolded = true;
  resize(width(), FDetails_H.Unfold(height()));
  CentreVertically();
  (pages.DetailsActive ? static_cast<QWidget*>(edtAltMsg) : trvData)->setFocus();
}

void TNErrorDlgForm::FitList() {
  layout()->activate();
  auto* delegate = static_cast<TEntryDelegate*>(trvData->itemDelegate());
  std::vector<int> heights;
  heights.reserve(trvData->topLevelItemCount());
  for (int i = 0; i < trvData->topLevelItemCount(); ++i)
    heights.push_back(delegate->EntryHeight(trvData->topLevelItem(i)->text(0)));
  int shrink = ErrorListShrink(heights, fontMetrics().height(), trvData->viewport()->height());
  if (shrink > 0) resize(width(), height() - shrink);
}

void TNErrorDlgForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FFitted) return;
  // Only the first showing fits the list; a later one keeps the height the window has by then.
  FFitted = true;
  FitList();
}

void TNErrorDlgForm::CopyInfo() { WindowFactory().SetClipboardText(FDlg.CopyText()); }

bool TNErrorDlgForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == trvData->viewport() && event->type() == QEvent::Resize)
    trvData->doItemsLayout();  // entries wrap anew at the new width
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {  // the whole text, from anywhere in the window
      if (event->type() == QEvent::KeyPress) CopyInfo();
      event->ignore();
      // Returning true keeps the key press from the memo, which would otherwise put its own
      // selection on the clipboard over the text just copied. ShortcutOverride is passed on to the
      // widget.
      return event->type() == QEvent::KeyPress;
    }
  }
  return QDialog::eventFilter(watched, event);
}
