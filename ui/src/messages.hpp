#pragma once

#include "exchange_progress.hpp"
#include "library_refresh.hpp"
#include "recipe_publisher.hpp"

#include <QString>
#include <QStringList>

// Every text that a message box, the progress dialog, the search field or a printed recipe
// shows, in one place: the main window and the new-recipe dialog share some of them, and they
// must read the same wherever they appear.
namespace quendelin::Messages {

inline QString libraryUpdated() {
    return QStringLiteral("Die Bibliothek wurde aktualisiert.");
}

inline QString noConnection() {
    return QStringLiteral(
        "Es konnte keine Verbindung zum Server hergestellt werden.\n"
        "Überprüfen Sie Ihre Internetverbindung und versuchen Sie es noch einmal.");
}

// The server could not prove who it is: the user can do nothing about that but tell the
// people who run it.
inline QString notSecure() {
    return QStringLiteral("Die Verbindung zum Server ist nicht sicher: sein Zertifikat konnte "
                          "nicht bestätigt werden.\n"
                          "Wenden Sie sich an den Betreiber des Servers.");
}

inline QString listingUnreadable() {
    return QStringLiteral(
        "Die Rezepte auf dem Server konnten nicht gelesen werden.\n"
        "Überprüfen Sie Ihre Internetverbindung und versuchen Sie es noch einmal.");
}

inline QString libraryPartlyUpdated(std::size_t failed) {
    const QString what = failed == 1 ? QStringLiteral("1 Rezept konnte nicht übernommen werden.")
                                     : QStringLiteral("%1 Rezepte konnten nicht übernommen werden.")
                                           .arg(static_cast<qulonglong>(failed));
    return QStringLiteral("Die Bibliothek wurde nur zum Teil aktualisiert: ") + what +
           QStringLiteral("\nÜberprüfen Sie Ihre Internetverbindung und den freien "
                          "Speicherplatz und versuchen Sie es noch einmal.");
}

inline QString refreshCancelled() {
    return QStringLiteral("Die Aktualisierung wurde abgebrochen.");
}

// What a refresh did, in the user's words: "aktualisiert" only when every file the server
// holds reached the library.
inline QString afterRefresh(const RefreshReport& report) {
    if (report.cancelled)
        return refreshCancelled();
    if (report.insecure)
        return notSecure();
    if (!report.connected)
        return noConnection();
    if (!report.listed)
        return listingUnreadable();
    if (report.failed > 0)
        return libraryPartlyUpdated(report.failed);
    return libraryUpdated();
}

// What the progress dialog says while an exchange runs.
inline QString progress(const ExchangeProgress& progress) {
    switch (progress.step) {
    case ExchangeProgress::Step::Connecting:
        return QStringLiteral("Verbindung zum Server wird hergestellt...");
    case ExchangeProgress::Step::Publishing:
        return QStringLiteral("Das Rezept wird ins Internet geladen...");
    case ExchangeProgress::Step::Copying:
        break;
    }
    return QStringLiteral("Die Bibliothek wird aktualisiert...\n%1 von %2 Rezepten")
        .arg(static_cast<qulonglong>(progress.done))
        .arg(static_cast<qulonglong>(progress.total));
}

inline QString nameTaken() {
    return QStringLiteral("Es ist schon ein Rezept mit diesem Namen vorhanden,\n"
                          "ändern Sie den Rezept-Namen und probieren Sie es noch einmal.");
}

inline QString recipeUploaded() {
    return QStringLiteral("Das Rezept wurde erstellt und ins Internet geladen!");
}

// After "recipeUploaded", when the refresh that follows could not connect.
inline QString libraryNotRefreshedAfterPublishing() {
    return QStringLiteral("Das Rezept ist im Internet, aber die Bibliothek konnte nicht "
                          "aktualisiert werden.\n"
                          "Aktualisieren Sie die Bibliothek später noch einmal.");
}

inline QString recipeNotSaved() {
    return QStringLiteral("Das Rezept konnte nicht gespeichert werden.\n"
                          "Ändern Sie den Rezept-Namen und probieren Sie es noch einmal.");
}

inline QString recipeNotWritten() {
    return QStringLiteral(
        "Das Rezept konnte nicht gespeichert werden.\n"
        "Überprüfen Sie den freien Speicherplatz und versuchen Sie es noch einmal.");
}

// `characters`: each character once, in the order in which the dialog shows them.
inline QString charactersNotSaved(const QStringList& characters) {
    return QStringLiteral("Das Rezept enthält Zeichen, die nicht gespeichert werden können: ") +
           characters.join(QLatin1Char(' ')) +
           QStringLiteral("\nErsetzen Sie diese Zeichen und probieren Sie es noch einmal.");
}

// The search field above the recipe list.
inline QString searchPlaceholder() {
    return QStringLiteral("Rezept suchen…");
}

inline QString searchName() {
    return QStringLiteral("Suche");
}

inline QString searchTip() {
    return QStringLiteral("Rezepte nach Titel oder Zutat suchen (Strg+F)");
}

// Printing the recipe that is shown: the entries of RecipeText's menu, the file dialog.
inline QString printEntry() {
    return QStringLiteral("Drucken…");
}

inline QString savePdfEntry() {
    return QStringLiteral("Als PDF speichern…");
}

inline QString savePdfTitle() {
    return QStringLiteral("Als PDF speichern");
}

inline QString pdfFilter() {
    return QStringLiteral("PDF-Dateien (*.pdf)");
}

inline QString recipeNotPrinted() {
    return QStringLiteral("Das Rezept konnte nicht gedruckt werden.\n"
                          "Überprüfen Sie den Drucker und versuchen Sie es noch einmal.");
}

inline QString pdfNotSaved() {
    return QStringLiteral("Das PDF konnte nicht gespeichert werden.\n"
                          "Überprüfen Sie den Ordner und den freien Speicherplatz und versuchen "
                          "Sie es noch einmal.");
}

// The printed page.
inline QString printIngredients() {
    return QStringLiteral("Zutaten");
}

inline QString printPreparation() {
    return QStringLiteral("Zubereitung");
}

inline QString printRemarks() {
    return QStringLiteral("Bemerkungen");
}

inline QString printAuthor(const QString& author) {
    return QStringLiteral("Rezept von %1").arg(author);
}

inline QString pageNumber(int page, int pages) {
    return QStringLiteral("Seite %1 von %2").arg(page).arg(pages);
}

inline QString recipeNotUploaded() {
    return QStringLiteral(
        "Das Rezept konnte nicht ins Internet geladen werden.\n"
        "Überprüfen Sie Ihre Internetverbindung und versuchen Sie es noch einmal.");
}

// What a publication did, in the user's words; after an upload, what the refresh that
// followed did (the success message itself came before it).
inline QString afterPublishing(PublishOutcome outcome, const RefreshReport& refreshed) {
    switch (outcome) {
    case PublishOutcome::NotConnected:
        return noConnection();
    case PublishOutcome::NotSecure:
        return notSecure();
    case PublishOutcome::NameTaken:
        return nameTaken();
    case PublishOutcome::NotSaved:
        return recipeNotSaved();
    case PublishOutcome::NotWritten:
        return recipeNotWritten();
    case PublishOutcome::NotUploaded:
        return recipeNotUploaded();
    case PublishOutcome::PublishedAndRefreshed:
        return afterRefresh(refreshed);
    case PublishOutcome::PublishedNotRefreshed:
        break;
    }
    return refreshed.cancelled ? refreshCancelled() : libraryNotRefreshedAfterPublishing();
}

} // namespace quendelin::Messages
