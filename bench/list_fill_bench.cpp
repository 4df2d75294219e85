// Filling the recipe list with 10 000 names, as the window fills RecipeList when the library
// opens (LibraryList::fill: the names turned into the list's texts and added with one
// addItems), side by side with a bare QListWidget::addItems of the same names, and with the
// earlier way of adding them one item at a time with the file name's bytes on each. Then the
// whole opening of a library of 10 000 files by a click on LibraryToggle, against the listing
// of the folder and a bare addItems.
//
//   list_fill_bench [NAMES [RUNS]]     defaults: 10000 names, 101 runs; runs offscreen

#include "library_list.hpp"
#include "main_window.hpp"
#include "recipe_library.hpp"
#include "server_session.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quendelin;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One fill into an emptied list, in milliseconds.
template <typename Fill> double timed(QListWidget& list, Fill fill) {
    list.clear();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    fill();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The list lays its items out when it is painted next: the same for every way.
    QApplication::processEvents();
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 101;
    if (count <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: list_fill_bench [NAMES [RUNS]]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const std::vector<std::string> dishes = {"Kartoffelsuppe", "Käsespätzle mit Röstzwiebeln",
                                             "Grüne Soße", "Linseneintopf", "Apfelkuchen",
                                             "Spätzle mit Linsen und Saitenwürstchen"};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(dishes[static_cast<std::size_t>(i) % dishes.size()] + " " +
                        std::to_string(i) + ".rezept");
    const auto shared = std::make_shared<const std::vector<std::string>>(names);
    QStringList texts;
    for (const std::string& name : names)
        texts.append(QString::fromStdString(name));
    const auto bareAddItems = [](QListWidget& list, const std::vector<std::string>& from) {
        QStringList converted;
        converted.reserve(static_cast<qsizetype>(from.size()));
        for (const std::string& name : from)
            converted.append(QString::fromStdString(name));
        list.addItems(converted);
    };

    QListWidget list;
    list.setGeometry(30, 90, 200, 400);
    list.show();
    LibraryList library(list);

    // The ways take turns, so that whatever else the machine does meets them alike.
    std::vector<double> bareRuns, bareConvertedRuns, oursRuns, oneByOneRuns;
    for (int run = 0; run < runs; ++run) {
        bareRuns.push_back(timed(list, [&] { list.addItems(texts); }));
        bareConvertedRuns.push_back(timed(list, [&] { bareAddItems(list, names); }));
        // As when the library closed before: LibraryList::clear() empties the list.
        library.clear();
        oursRuns.push_back(timed(list, [&] { library.fill(shared); }));
        oneByOneRuns.push_back(timed(list, [&] {
            for (const std::string& name : names) {
                auto* item = new QListWidgetItem(shownName(name));
                item->setData(Qt::UserRole,
                              QByteArray(name.data(), static_cast<qsizetype>(name.size())));
                list.addItem(item);
            }
        }));
    }
    const double bare = median(bareRuns), bareConverted = median(bareConvertedRuns),
                 ours = median(oursRuns), oneByOne = median(oneByOneRuns);

    std::printf("filling the recipe list with %d names, median of %d runs\n\n", count, runs);
    std::printf("%-60s %8s %7s %7s\n", "", "ms", "/bare", "/ready");
    const auto row = [&](const char* what, double value) {
        std::printf("%-60s %8.2f %7.2f %7.2f\n", what, value, value / bareConverted,
                    value / bare);
    };
    row("bare addItems of ready QStrings", bare);
    row("bare: the names as QString::fromStdString, one addItems", bareConverted);
    row("the window's fill (LibraryList::fill)", ours);
    row("one item at a time with the name's bytes (before)", oneByOne);

    // The whole opening, as the user waits for it: a folder of empty recipe files.
    char folderTemplate[] = "/tmp/quendelin-list-bench-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
        return 1;
    const std::filesystem::path folder = folderTemplate;
    for (const std::string& name : names)
        std::ofstream(folder / name).put('%');
    UiServices services;
    services.libraryDir = folder;
    services.iconDir = folder / "icons";
    services.showMessage = [](QWidget*, const QString&) {};
    ServerSession session;
    MainWindow window(services, session);
    window.show();
    auto* toggle = window.findChild<QPushButton*>(QStringLiteral("LibraryToggle"));
    std::vector<double> open, floor;
    for (int run = 0; run < runs; ++run) {
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        toggle->click();
        open.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
        toggle->click();

        list.clear();
        QApplication::processEvents();
        timer.start();
        bareAddItems(list, RecipeLibrary::list(folder));
        floor.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
    }
    std::filesystem::remove_all(folder);
    std::printf("\nopening a library of %d files, median of %d runs\n\n", count, runs);
    std::printf("%-60s %8.2f\n", "RecipeLibrary::list, then the bare addItems above",
                median(floor));
    std::printf("%-60s %8.2f %7.2f\n", "a click on LibraryToggle (list, fill, reading starts)",
                median(open), median(open) / median(floor));

    std::printf("\ngoal: the window's fill within 1.2 x the bare addItems of the same names: %s\n",
                ours <= 1.2 * bareConverted ? "met" : "MISSED");
    return 0;
}
