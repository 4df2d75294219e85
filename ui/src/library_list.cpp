/*
 * Shows the library's names in a QListWidget, either all of them or a search's subset, and maps
 * each row back to the exact bytes of its directory entry. fill decodes every name once into
 * shown_. showAll and showOnly rebuild the rows from shown_ through show, which records the entry
 * behind each row in rows_ (left empty, with all_ set, when row equals entry) and keeps the
 * selected entry selected. selectedName reads that mapping back.
 */
#include "library_list.hpp"

#include "cp1252.hpp"

#include <QListWidget>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

namespace quendelin {

QString shownName(const std::string& name) {
    // A decoder for every name would cost more than the list's own work: only a name that
    // decodes with a replacement character can be one that is not UTF-8.
    const QString fast = QString::fromStdString(name);
    // Valid UTF-8 gives no U+FFFD here and is returned as it is.
    if (!fast.contains(QChar::ReplacementCharacter))
        return fast;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
    // A name that holds a real U+FFFD still decodes without error, so only invalid UTF-8 falls
    // back to Windows-1252.
    return utf8.hasError() ? QString::fromStdString(Cp1252::toUtf8(name)) : decoded;
}

LibraryList::LibraryList(QListWidget& list)
    : list_(list)
    , names_(std::make_shared<const std::vector<std::string>>()) {}

void LibraryList::fill(Names names) {
    names_ = std::move(names);
    shown_.clear();
    shown_.reserve(static_cast<qsizetype>(names_->size()));
    for (const std::string& name : *names_)
        shown_.append(shownName(name));
    rows_.clear();
    all_ = true;
    // Emptying an empty list still resets its view, which costs as much as a tenth of filling it.
    if (list_.count() > 0)
        list_.clear();
    list_.addItems(shown_);
}

void LibraryList::clear() {
    names_ = std::make_shared<const std::vector<std::string>>();
    shown_.clear();
    rows_.clear();
    all_ = true;
    list_.clear();
}

void LibraryList::showAll() {
    if (!all_)
        show(shown_, {}, true);
}

void LibraryList::showOnly(const std::vector<std::size_t>& entries) {
    // A result with as many entries as there are names is shown as the full list, which keeps
    // rows_ empty.
    if (entries.size() == names_->size()) {
        showAll();
        return;
    }
    if (!all_ && entries == rows_)
        return;
    QStringList names;
    names.reserve(static_cast<qsizetype>(entries.size()));
    for (const std::size_t entry : entries)
        names.append(shown_.at(static_cast<qsizetype>(entry)));
    show(names, entries, false);
}

void LibraryList::show(const QStringList& names, std::vector<std::size_t> entries, bool all) {
    const auto entryOf = [this](int row) {
        return all_ ? static_cast<std::size_t>(row) : rows_[static_cast<std::size_t>(row)];
    };
    const QList<QListWidgetItem*> selected = list_.selectedItems();
    const bool hadSelection = !selected.isEmpty();
    // The selection is read as an entry before rows_ and all_ change, because entryOf reads them.
    const std::size_t selectedEntry = hadSelection ? entryOf(list_.row(selected.front())) : 0;

    rows_ = std::move(entries);
    all_ = all;
    list_.clear();
    list_.addItems(names);

    if (!hadSelection)
        return;
    int row = -1;
    if (all_) {
        row = static_cast<int>(selectedEntry);
    } else {
        // rows_ is ascending, so a binary search finds the new row. For example, selected entry 7
        // with rows_ {2, 7, 9} gives row 1. An entry that is absent leaves nothing selected.
        const auto found = std::lower_bound(rows_.begin(), rows_.end(), selectedEntry);
        if (found != rows_.end() && *found == selectedEntry)
            row = static_cast<int>(found - rows_.begin());
    }
    if (row >= 0) {
        list_.setCurrentRow(row);
        list_.scrollToItem(list_.item(row));
    }
}

std::string LibraryList::selectedName() const {
    const QList<QListWidgetItem*> selected = list_.selectedItems();
    if (selected.isEmpty())
        return {};
    const int row = list_.row(selected.front());
    const std::size_t entry = all_ ? static_cast<std::size_t>(row) : rows_.at(static_cast<std::size_t>(row));
    return names_->at(entry);
}

} // namespace quendelin
