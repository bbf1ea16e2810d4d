// The table model of a grid: the records of its data set in its columns,
// with the data set's display texts. Resets itself when the data set
// changes, and hands the table's selection and current row back to the grid.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "outside/clientfw/Controls.h"

class QTableView;

class TGridModel : public QAbstractTableModel {
 public:
  // A model of the grid (which outlives it).
  TGridModel(TNDBGrid& AGrid, QObject* AParent);
  ~TGridModel() override;
  // Sets up the table: selection mode, column widths, sort mark, the
  // selection and double-click hand-back.
  void Attach(QTableView& ATable);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

 private:
  void DataSetChanged();
  void SelectionChanged();

  TNDBGrid& FGrid;
  QTableView* FTable = nullptr;
  std::vector<int> FFitColumns;  // columns without a width of their own
  int FListener = 0;
  bool FResetting = false;
};
