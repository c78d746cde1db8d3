/*
 * Lets a test read a tree view in the syntax of item pointers, with the answers taken from the
 * view's model at each call. TreeRows wraps a view it does not own and hands out Row values, each
 * a view pointer and a model index, from which a Row's children are reached in turn. A plain
 * QModelIndex does not follow changes to the model, so fetch a Row again after rows are inserted,
 * removed or sorted.
 */
#pragma once

#include <QBrush>
#include <QModelIndex>
#include <QTreeView>

#include <cstddef>
#include <ostream>

// A tree view's rows read through its model with the questions the tests ask
// of a QTreeWidget's items: the lists beside the PDF window's pages are views
// over models.
class TreeRows {
public:
    class Row {
    public:
        Row(const QTreeView *view, const QModelIndex &index) : m_view(view), m_index(index) {}
        Row(std::nullptr_t) : Row(nullptr, QModelIndex()) {}
        // Returning the object itself lets row->text(0) compile on a value as it would on a
        // pointer.
        const Row *operator->() const { return this; }
        QString text(int column) const { return cell(column, Qt::DisplayRole).toString(); }
        QString toolTip(int column) const { return cell(column, Qt::ToolTipRole).toString(); }
        QBrush foreground(int column) const { return cell(column, Qt::ForegroundRole).value<QBrush>(); }
        // Needs a valid index: an invalid one has no model to ask.
        int childCount() const { return m_index.model()->rowCount(m_index); }
        Row child(int row) const { return {m_view, m_index.model()->index(row, 0, m_index)}; }
        bool isExpanded() const { return m_view->isExpanded(m_index); }
        QModelIndex index() const { return m_index; }
        friend bool operator==(const Row &a, const Row &b) { return a.m_view == b.m_view && a.m_index == b.m_index; }
        friend bool operator==(const Row &row, std::nullptr_t) { return row.m_view == nullptr; }
        friend std::ostream &operator<<(std::ostream &out, const Row &row) { return out << "row " << row.m_index.row(); }

    private:
        QVariant cell(int column, int role) const { return m_index.siblingAtColumn(column).data(role); }
        const QTreeView *m_view;
        QModelIndex m_index;
    };
    explicit TreeRows(QTreeView *view) : m_view(view) {}
    const TreeRows *operator->() const { return this; }
    int topLevelItemCount() const { return m_view->model()->rowCount(); }
    Row topLevelItem(int row) const { return {m_view, m_view->model()->index(row, 0)}; }
    // The current index may lie in any column; moved to column 0 it compares equal to the Row that
    // topLevelItem() or child() gives.
    Row currentItem() const { return {m_view, m_view->currentIndex().siblingAtColumn(0)}; }
    void setCurrentItem(const Row &row) const { m_view->setCurrentIndex(row.index()); }
    bool isColumnHidden(int column) const { return m_view->isColumnHidden(column); }
    bool isVisibleTo(const QWidget *ancestor) const { return m_view->isVisibleTo(ancestor); }
    operator QTreeView *() const { return m_view; }
    friend bool operator==(const TreeRows &rows, std::nullptr_t) { return rows.m_view == nullptr; }
    friend std::ostream &operator<<(std::ostream &out, const TreeRows &rows) { return out << rows.m_view; }

private:
    QTreeView *m_view;
};
