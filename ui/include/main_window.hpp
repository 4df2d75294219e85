#pragma once

#include "recipe.hpp"
#include "server_session.hpp"
#include "ui_services.hpp"

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

namespace quendelin {

class LibraryList;
class LibraryTexts;
namespace RecipeSearch {
class Index;
}

// The program's window: a toolbar (new recipe, refresh, about) and the recipe browser.
//
// Display states, kept only in the controls:
//   library closed - LibraryToggle released; list, ViewToggle and text hidden
//   library open   - LibraryToggle pressed; list and ViewToggle shown, text hidden
//   recipe shown   - ViewToggle pressed too; RecipeText and AuthorLine shown
class MainWindow : public QWidget {
    Q_OBJECT

public:
    MainWindow(UiServices services, ServerSession& session, QWidget* parent = nullptr);
    ~MainWindow() override;

private:
    void libraryToggled();
    void viewToggled();
    void refresh();
    void newRecipe();
    void about();

    void libraryOn();
    void libraryOff();
    void viewOn();
    void viewOff();
    void showAuthor(const QString& text);

    void findRecipe();
    void search();
    RecipeSearch::Index& searchIndex();
    void textsRead(std::vector<std::pair<std::size_t, std::string>> texts);

    void recipeTextMenu(const QPoint& position);
    void printRecipe();
    void saveRecipeAsPdf();
    void setShownRecipe(std::optional<RecipeLines> recipe, const std::string& name);
    QString shownTitle() const;

    UiServices services_;
    ServerSession& session_;

    QIcon libraryClosedIcon_, libraryOpenIcon_, viewOffIcon_, viewOnIcon_;

    QToolBar* toolBar_;
    QPushButton* libraryToggle_;
    // Shown with the list; it filters the list as the user types.
    QLineEdit* searchField_;
    QListWidget* recipeList_;
    QPushButton* viewToggle_;
    QPlainTextEdit* recipeText_;
    // Made anew for every recipe shown; absent until the first one.
    QPointer<QPlainTextEdit> authorLine_;

    std::unique_ptr<LibraryList> library_;
    // The library's names and texts, folded for the search; made when first needed after the
    // library opened, gone when it closes.
    std::unique_ptr<RecipeSearch::Index> index_;
    LibraryTexts* texts_;

    // The recipe that RecipeText shows, for printing, and the name of its file.
    std::optional<RecipeLines> shownRecipe_;
    QString shownName_;
    QAction* printAction_;
    QAction* savePdfAction_;
};

} // namespace quendelin
