#pragma once

#include <QStringList>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QListWidget;

namespace quendelin {

// What RecipeList holds: the library's names in display order, all of them or those a search
// leaves. A row shows a name as UTF-8, but the recipe is opened by the exact bytes of its
// directory entry, so that a name that is not valid UTF-8 can still be opened.
class LibraryList {
public:
    explicit LibraryList(QListWidget& list);

    // Fills the list with every name, first name on top, nothing selected. The names go in
    // with one addItems: adding them one at a time costs several times as much with a long
    // library. The names are shared with the reading of their texts, not copied.
    using Names = std::shared_ptr<const std::vector<std::string>>;
    void fill(Names names);
    void clear();

    // Shows just these entries (indexes into the names, ascending). The selected entry stays
    // selected when it is among them; otherwise nothing is selected. The list is left alone
    // when it shows these entries already, so that its scrolling stays where the user left it.
    void showOnly(const std::vector<std::size_t>& entries);
    void showAll();

    // The names as the list shows them, every entry, in display order.
    const QStringList& shownNames() const { return shown_; }
    // The directory entry of the selected row; empty when nothing is selected.
    std::string selectedName() const;

private:
    void show(const QStringList& names, std::vector<std::size_t> entries, bool all);

    QListWidget& list_;
    Names names_;
    QStringList shown_;
    // The entry of each row; empty while every entry is shown.
    std::vector<std::size_t> rows_;
    bool all_ = true;
};

// A name as the list shows it. Names the program stores are UTF-8; one that is not (a file
// copied in by hand from another system) is most likely Windows-1252, as recipe files are.
QString shownName(const std::string& name);

} // namespace quendelin
