#include "main_window.hpp"

#include "about_dialog.hpp"
#include "accessible_tool_button.hpp"
#include "controls.hpp"
#include "exchange_runner.hpp"
#include "icon_loader.hpp"
#include "library_list.hpp"
#include "library_refresh.hpp"
#include "library_texts.hpp"
#include "message_box.hpp"
#include "messages.hpp"
#include "new_recipe_dialog.hpp"
#include "recipe_file.hpp"
#include "recipe_library.hpp"
#include "recipe_print.hpp"
#include "recipe_search.hpp"
#include "recipe_view.hpp"
#include "window_placement.hpp"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <string>
#include <utility>
#include <vector>

namespace quendelin {

namespace {

constexpr int toggleIconSide = 25;

QString joinLines(const std::vector<std::string>& lines) {
    QStringList joined;
    joined.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines)
        joined.append(QString::fromStdString(line));
    return joined.join(QLatin1Char('\n'));
}

QPushButton* makeToggle(QWidget* parent, const QString& name, const QIcon& icon, int x, int y) {
    auto* toggle = new QPushButton(parent);
    toggle->setObjectName(name);
    toggle->setGeometry(x, y, 40, 40);
    toggle->setCheckable(true);
    toggle->setIcon(icon);
    toggle->setIconSize(QSize(toggleIconSide, toggleIconSide));
    return toggle;
}

} // namespace

MainWindow::MainWindow(UiServices services, ServerSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , services_(std::move(services))
    , session_(session) {
    if (!services_.showMessage)
        services_.showMessage = showMessageBox;

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Quendelin"));
    setWindowIcon(IconLoader::applicationIcon());
    setFixedSize(600, 500);
    // The toolbar's tooltips help most while the user looks for the right button, which is
    // often before the window has been clicked at all.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    centreWhenShown(*this);

    // Before the toolbar makes its buttons: they tell a screen reader their keys.
    AccessibleToolButton::install();
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("ToolBar"));
    toolBar_->setAccessibleName(QStringLiteral("Werkzeugleiste"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);

    const auto addButton = [this](const char* name, const char* file, const QString& tip,
                                  const QKeySequence& keys, void (MainWindow::*handler)()) {
        // No text: with its picture missing, a button would show it as a caption instead.
        QAction* action = toolBar_->addAction(
            IconLoader::toIcon(IconLoader::load(services_.iconDir / file)), QString());
        action->setObjectName(QLatin1String(name));
        action->setToolTip(tip);
        // The keyboard reaches every button from wherever the focus is in this window.
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        QWidget* button = toolBar_->widgetForAction(action);
        button->setObjectName(QLatin1String(name));
        // Only the picture is shown; a screen reader still has something to say.
        button->setAccessibleName(tip);
        connect(action, &QAction::triggered, this, handler);
    };
    addButton("NewRecipeButton", "page_green.png", QStringLiteral("Neues Rezept erstellen"),
              QKeySequence(Qt::CTRL | Qt::Key_N), &MainWindow::newRecipe);
    addButton("RefreshButton", "database_refresh.png",
              QStringLiteral("Rezept-Bibliothek aktuallisieren"), QKeySequence(Qt::Key_F5),
              &MainWindow::refresh);
    addButton("AboutButton", "brick.png", QStringLiteral("Über Quendelin"),
              QKeySequence(Qt::Key_F1), &MainWindow::about);
    Controls::fitToolBar(*toolBar_, *this, 35);

    const auto toggleIcon = [this](const char* file) {
        return IconLoader::toIcon(
            IconLoader::loadScaled(services_.iconDir / file, toggleIconSide, toggleIconSide));
    };
    libraryClosedIcon_ = toggleIcon("book.png");
    libraryOpenIcon_ = toggleIcon("book_open.png");
    libraryToggle_ = makeToggle(this, QStringLiteral("LibraryToggle"), libraryClosedIcon_, 30, 35);
    libraryToggle_->setAccessibleName(QStringLiteral("Rezept-Bibliothek"));
    connect(libraryToggle_, &QPushButton::clicked, this, &MainWindow::libraryToggled);

    // Made right after the library toggle: Tab follows the order in which controls are made.
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("SearchField"));
    searchField_->setGeometry(80, 45, 200, 22);
    searchField_->setPlaceholderText(Messages::searchPlaceholder());
    searchField_->setAccessibleName(Messages::searchName());
    searchField_->setToolTip(Messages::searchTip());
    Controls::fitLine(*searchField_);
    searchField_->hide();
    connect(searchField_, &QLineEdit::textChanged, this, &MainWindow::search);
    auto* clearSearch = new QAction(searchField_);
    clearSearch->setShortcut(QKeySequence(Qt::Key_Escape));
    clearSearch->setShortcutContext(Qt::WidgetShortcut);
    searchField_->addAction(clearSearch);
    connect(clearSearch, &QAction::triggered, searchField_, &QLineEdit::clear);

    recipeList_ = new QListWidget(this);
    recipeList_->setObjectName(QStringLiteral("RecipeList"));
    recipeList_->setGeometry(30, 90, 200, 400);
    recipeList_->setSelectionMode(QAbstractItemView::SingleSelection);
    recipeList_->setSortingEnabled(false);
    recipeList_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    recipeList_->setAccessibleName(QStringLiteral("Rezepte"));
    recipeList_->hide();

    viewOffIcon_ = toggleIcon("book_next.png");
    viewOnIcon_ = toggleIcon("book_previous.png");
    viewToggle_ = makeToggle(this, QStringLiteral("ViewToggle"), viewOffIcon_, 240, 90);
    viewToggle_->setAccessibleName(QStringLiteral("Rezept anzeigen"));
    viewToggle_->hide();
    connect(viewToggle_, &QPushButton::clicked, this, &MainWindow::viewToggled);

    recipeText_ = new QPlainTextEdit(this);
    recipeText_->setObjectName(QStringLiteral("RecipeText"));
    recipeText_->setGeometry(300, 90, 280, 400);
    Controls::setUpReadOnlyText(*recipeText_, "Rezept");
    recipeText_->hide();
    // The text's own menu (copy, select all) and the shown recipe's way onto paper.
    recipeText_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(recipeText_, &QWidget::customContextMenuRequested, this, &MainWindow::recipeTextMenu);
    printAction_ = new QAction(Messages::printEntry(), this);
    printAction_->setObjectName(QStringLiteral("PrintAction"));
    printAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    printAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(printAction_);
    connect(printAction_, &QAction::triggered, this, &MainWindow::printRecipe);
    savePdfAction_ = new QAction(Messages::savePdfEntry(), this);
    savePdfAction_->setObjectName(QStringLiteral("SavePdfAction"));
    connect(savePdfAction_, &QAction::triggered, this, &MainWindow::saveRecipeAsPdf);
    setShownRecipe(std::nullopt, {});

    library_ = std::make_unique<LibraryList>(*recipeList_);
    texts_ = new LibraryTexts(
        [this](LibraryTexts::Batch texts) { textsRead(std::move(texts)); }, this);
    // Ctrl+F from wherever the focus is in this window, as the toolbar's keys.
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    find->setShortcutContext(Qt::WindowShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, &MainWindow::findRecipe);
}

MainWindow::~MainWindow() {
    // Nothing the reading thread sends may arrive at a window that is going.
    texts_->stop();
}

void MainWindow::libraryToggled() {
    if (libraryToggle_->isChecked())
        libraryOn();
    else
        libraryOff();
}

void MainWindow::viewToggled() {
    if (viewToggle_->isChecked())
        viewOn();
    else
        viewOff();
}

void MainWindow::libraryOn() {
    libraryToggle_->setIcon(libraryOpenIcon_);
    searchField_->show();
    recipeList_->show();
    viewToggle_->show();

    const auto names = std::make_shared<const std::vector<std::string>>(
        RecipeLibrary::list(services_.libraryDir));
    library_->fill(names);
    // The texts for the search come while the user looks at the list.
    index_.reset();
    texts_->start(services_.libraryDir, names);
}

void MainWindow::libraryOff() {
    libraryToggle_->setIcon(libraryClosedIcon_);
    searchField_->hide();
    recipeList_->hide();
    viewToggle_->hide();
    viewToggle_->setChecked(false);
    viewToggle_->setIcon(viewOffIcon_);
    recipeText_->hide();
    recipeText_->clear();
    if (authorLine_) {
        authorLine_->hide();
        authorLine_->clear();
    }
    setShownRecipe(std::nullopt, {});
    texts_->stop();
    index_.reset();
    // The next opening shows the whole library again.
    const QSignalBlocker quiet(searchField_);
    searchField_->clear();
    library_->clear();
}

void MainWindow::viewOn() {
    viewToggle_->setIcon(viewOnIcon_);
    recipeText_->show();

    const std::string name = library_->selectedName();

    // A recipe that cannot be opened leaves the text empty and the author line as it was.
    std::optional<RecipeLines> recipe =
        RecipeFile::read(RecipeLibrary::pathOf(services_.libraryDir, name));
    if (!recipe)
        return;
    const RecipeView::Lines lines = RecipeView::compose(*recipe);
    recipeText_->setPlainText(joinLines(lines.viewer));
    showAuthor(joinLines(lines.author));
    setShownRecipe(std::move(recipe), name);
}

void MainWindow::viewOff() {
    setShownRecipe(std::nullopt, {});
    recipeText_->clear();
    if (authorLine_) {
        authorLine_->clear();
        authorLine_->hide();
    }
    viewToggle_->setIcon(viewOffIcon_);
    recipeText_->hide();
}

void MainWindow::showAuthor(const QString& text) {
    // A new control for every recipe: nothing of the previous recipe's author can linger.
    delete authorLine_;
    auto* line = new QPlainTextEdit(this);
    line->setObjectName(QStringLiteral("AuthorLine"));
    line->setGeometry(300, 60, 280, 20);
    Controls::setUpReadOnlyText(*line, "Autor");
    // One line high: scroll bars would cover the line itself. Wheel and keyboard still
    // scroll when the author runs over more than one line.
    line->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    line->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    line->document()->setDocumentMargin(1);
    Controls::fitLine(*line);
    line->setPlainText(text);
    line->show();
    authorLine_ = line;
}

void MainWindow::findRecipe() {
    if (!libraryToggle_->isChecked())
        libraryToggle_->click();
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

void MainWindow::search() {
    const RecipeSearch::Query query(searchField_->text().toStdString());
    if (query.empty())
        library_->showAll();
    else
        library_->showOnly(searchIndex().find(query));
}

RecipeSearch::Index& MainWindow::searchIndex() {
    if (!index_) {
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(library_->shownNames().size()));
        for (const QString& name : library_->shownNames())
            names.push_back(name.toStdString());
        index_ = std::make_unique<RecipeSearch::Index>(names);
    }
    return *index_;
}

void MainWindow::textsRead(std::vector<std::pair<std::size_t, std::string>> texts) {
    RecipeSearch::Index& index = searchIndex();
    for (const auto& [entry, text] : texts)
        index.setText(entry, text);
    // What the user has typed meanwhile now finds the recipes by their texts too.
    if (!searchField_->text().isEmpty())
        search();
}

void MainWindow::setShownRecipe(std::optional<RecipeLines> recipe, const std::string& name) {
    shownRecipe_ = std::move(recipe);
    shownName_ = shownRecipe_ ? shownName(name) : QString();
    // Nothing to print while no recipe is shown; Ctrl+P then does nothing.
    printAction_->setEnabled(shownRecipe_.has_value());
    savePdfAction_->setEnabled(shownRecipe_.has_value());
}

// The file's name without ".rezept": what the page says when the file has no title.
QString MainWindow::shownTitle() const {
    const QString extension = QString::fromLatin1(RecipeFile::extension);
    return shownName_.endsWith(extension, Qt::CaseInsensitive)
               ? shownName_.chopped(extension.size())
               : shownName_;
}

void MainWindow::recipeTextMenu(const QPoint& position) {
    const std::unique_ptr<QMenu> menu(recipeText_->createStandardContextMenu());
    menu->setObjectName(QStringLiteral("RecipeTextMenu"));
    menu->addSeparator();
    menu->addAction(printAction_);
    menu->addAction(savePdfAction_);
    menu->exec(recipeText_->viewport()->mapToGlobal(position));
}

void MainWindow::printRecipe() {
    if (!shownRecipe_)
        return;
    QPrinter printer(QPrinter::HighResolution);
    RecipePrint::setUpPage(printer);
    printer.setDocName(shownTitle());
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!RecipePrint::print(*shownRecipe_, shownTitle(), printer))
        services_.showMessage(this, Messages::recipeNotPrinted());
}

void MainWindow::saveRecipeAsPdf() {
    if (!shownRecipe_)
        return;
    // The recipe file's name with ".pdf", in the user's documents folder where there is one.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QFileDialog dialog(this, Messages::savePdfTitle(), folder, Messages::pdfFilter());
    dialog.setObjectName(QStringLiteral("SavePdfDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.selectFile(shownTitle() + QStringLiteral(".pdf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::filesystem::path path = dialog.selectedFiles().front().toStdString();
    if (!RecipePrint::writePdf(*shownRecipe_, shownTitle(), path))
        services_.showMessage(this, Messages::pdfNotSaved());
}

void MainWindow::refresh() {
    ExchangeRunner runner(this, this);
    RefreshReport report;
    runner.run([&](const ExchangeObserver& observer) {
        report = LibraryRefresh::run(session_, services_.account, services_.libraryDir, observer);
    });
    // Closing the window meanwhile cancelled the refresh; now it may close.
    if (runner.closeRequested()) {
        close();
        return;
    }
    services_.showMessage(this, Messages::afterRefresh(report));
}

void MainWindow::newRecipe() {
    NewRecipeDialog dialog(services_, session_, this);
    dialog.exec();
}

void MainWindow::about() {
    AboutDialog dialog(services_, this);
    dialog.exec();
}

} // namespace quendelin
