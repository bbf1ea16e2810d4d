/*
 * Shows a grid's data set in a Qt table and carries the user's actions back. Data set changes
 * arrive through a listener and reset the whole model, after which the fitted columns are sized
 * again and the current record is selected. In the other direction, the table's current row
 * becomes the record number and its selected rows go to the grid. FResetting blocks that return
 * path during a reset, so the two directions do not feed each other.
 */
#include "outside/clientfw/GridModel_Qt.h"

#include <QHeaderView>
#include <QTableView>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/StdForm.h"

TGridModel::TGridModel(TNDBGrid& AGrid, QObject* AParent)
    : QAbstractTableModel(AParent), FGrid(AGrid) {
  // The listener captures this model, so the destructor has to remove it by the number kept here.
  if (FGrid.DataSet()) FListener = FGrid.DataSet()->AddListener([this] { DataSetChanged(); });
}

TGridModel::~TGridModel() {
  if (FGrid.DataSet()) FGrid.DataSet()->RemoveListener(FListener);
}

// The table must already have this model set: the column widths and the selection model used below
// come with it.
void TGridModel::Attach(QTableView& ATable) {
  FTable = &ATable;
  ATable.setSelectionBehavior(QAbstractItemView::SelectRows);
  ATable.setSelectionMode(FGrid.MultiSelect() ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection);
  ATable.setEditTriggers(QAbstractItemView::NoEditTriggers);
  ATable.verticalHeader()->setVisible(false);
  ATable.setWordWrap(false);
  const int charWidth = ATable.fontMetrics().averageCharWidth();
  for (size_t i = 0; i < FGrid.Columns().size(); ++i) {
    const TNDBGrid::TColumn& column = FGrid.Columns()[i];
    int width = column.Width;
    // A column without a width takes one from its display width plus 12 pixels. A display width of
    // 10 at 7 pixels a character gives 82.
    if (width <= 0 && FGrid.DataSet())
      width = FGrid.DataSet()->DisplayWidth(column.FieldName) * charWidth + 12;
    // A display width of 0 gives exactly 12 and so means unknown. Such columns, and those given 12
    // or less, are sized to their contents at each reset.
    if (width > 12)
      ATable.setColumnWidth(static_cast<int>(i), width);
    else
      FFitColumns.push_back(static_cast<int>(i));
    if (column.Sorted) {
      ATable.horizontalHeader()->setSortIndicatorShown(true);
      ATable.horizontalHeader()->setSortIndicator(static_cast<int>(i), Qt::AscendingOrder);
    }
  }
  QObject::connect(ATable.selectionModel(), &QItemSelectionModel::selectionChanged,
                   [this] { SelectionChanged(); });
  QObject::connect(ATable.selectionModel(), &QItemSelectionModel::currentRowChanged,
                   [this](const QModelIndex& ACurrent) {
                     // During a reset the current row moves because of the model, not the user,
                     // and must not change the record number.
                     if (!FResetting && ACurrent.isValid() && FGrid.DataSet())
                       FGrid.DataSet()->SetRecNo(ACurrent.row());
                   });
  QObject::connect(&ATable, &QTableView::doubleClicked, [this](const QModelIndex& AIndex) {
    // The record number is set first, so that the handler finds the data set on the clicked
    // record.
    if (AIndex.isValid() && FGrid.DataSet()) FGrid.DataSet()->SetRecNo(AIndex.row());
    if (FGrid.OnDblClick) FGrid.OnDblClick();
  });
  // The last column takes the rest of the width unless its width is given.
  ATable.horizontalHeader()->setStretchLastSection(
      !FGrid.Columns().empty() && FFitColumns.size() > 0 &&
      FFitColumns.back() == static_cast<int>(FGrid.Columns().size()) - 1);
  // Sizes the fitted columns and selects the current record for the first time.
  DataSetChanged();
}

int TGridModel::rowCount(const QModelIndex& AParent) const {
  // A table has no child rows, so a valid parent gets 0, as Qt expects of a flat model.
  if (AParent.isValid() || !FGrid.DataSet()) return 0;
  return static_cast<int>(FGrid.DataSet()->RecordCount());
}

int TGridModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FGrid.Columns().size());
}

QVariant TGridModel::data(const QModelIndex& AIndex, int ARole) const {
  if (ARole != Qt::DisplayRole || !AIndex.isValid() || !FGrid.DataSet()) return {};
  try {
    return QString::fromStdString(FGrid.DataSet()->DisplayText(
        static_cast<size_t>(AIndex.row()), FGrid.Columns()[AIndex.column()].FieldName));
  } catch (const std::exception& E) {
    // Qt calls this while painting and does not expect exceptions from it, so a failure is shown
    // as the cell's text.
    return QString::fromStdString(E.what());
  }
}

QVariant TGridModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (ARole != Qt::DisplayRole || AOrientation != Qt::Horizontal) return {};
  return QString::fromStdString(FGrid.ColumnTitle(static_cast<size_t>(ASection)));
}

void TGridModel::DataSetChanged() {
  // Stays set until the sizes and the selection are restored, since resetting clears the selection
  // and selectRow sets it again; both would otherwise reach the grid as user actions.
  FResetting = true;
  beginResetModel();
  endResetModel();
  // The data set may change before Attach, when there is no table yet.
  if (FTable) {
    // Columns without a width fit their titles and texts.
    for (int column : FFitColumns) FTable->resizeColumnToContents(column);
    if (FGrid.DataSet() && FGrid.DataSet()->RecNo() >= 0)
      FTable->selectRow(FGrid.DataSet()->RecNo());
  }
  FResetting = false;
}

void TGridModel::SelectionChanged() {
  if (FResetting || !FTable) return;
  std::vector<size_t> rows;
  // selectedRows gives one index for each selected row, so a row is not repeated for its columns.
  for (const QModelIndex& index : FTable->selectionModel()->selectedRows())
    rows.push_back(static_cast<size_t>(index.row()));
  FGrid.SetSelected(rows);
}
