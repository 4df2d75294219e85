#include "built_in.hpp"
#include "icon_loader.hpp"
#include "main_window.hpp"
#include "message_box.hpp"
#include "recipe_library.hpp"
#include "server_session.hpp"
#include "translations.hpp"
#include "ui_services.hpp"

#include <QApplication>
#include <filesystem>
#include <system_error>

int main(int argc, char* argv[]) {
    using namespace quendelin;

    // The program takes no arguments: Qt gets the program name only, so nothing on the
    // command line changes how it runs.
    static char programName[] = "quendelin";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setWindowIcon(IconLoader::applicationIcon());
    installGermanTranslations(app);

    std::error_code ignored;
    const std::filesystem::path workDir = std::filesystem::current_path(ignored);

    UiServices services;
    services.libraryDir = BuiltIn::libraryDir();
    // Each user's library is made at the first start; a library that cannot be made lists
    // nothing, and a refresh says that nothing could be stored.
    RecipeLibrary::create(services.libraryDir);
    services.account = BuiltIn::account();
    services.workDir = workDir;
    services.iconDir = workDir / "icons";
    services.showMessage = showMessageBox;

    // One session for the whole run; the refresh leaves it open, so it is closed here.
    ServerSession session;
    {
        MainWindow window(services, session);
        window.show();
        QApplication::exec();
    }
    session.close();
    return 0;
}
