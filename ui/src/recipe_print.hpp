#pragma once

#include "recipe.hpp"

#include <QFont>
#include <QString>
#include <filesystem>

class QPagedPaintDevice;
class QTextDocument;

// The recipe on paper, laid out for the kitchen rather than copied from the screen: the title
// large and bold, the sections under their headings, the author at the end, the lines wrapped
// to the page, and page numbers once it runs over one page.
namespace quendelin::RecipePrint {

// The text's font: one that holds every character a recipe file can hold (Windows-1252), so
// that no character is drawn in a stand-in font or not at all.
QFont font();

// The page as a document. `fallbackTitle` stands for a title the file leaves empty.
void compose(QTextDocument& document, const RecipeLines& recipe, const QString& fallbackTitle);

// Draws the recipe onto the pages of `device` (a printer or a PDF writer), within the page
// layout the device has. False when the device cannot be painted on.
bool print(const RecipeLines& recipe, const QString& fallbackTitle, QPagedPaintDevice& device);

// The recipe as a PDF on A4, written whole or not at all: the file afterwards holds either
// the complete PDF or what it held before.
bool writePdf(const RecipeLines& recipe, const QString& fallbackTitle,
              const std::filesystem::path& path);

// A4 with margins of 20 mm, as both the PDF and the printer start out.
void setUpPage(QPagedPaintDevice& device);

} // namespace quendelin::RecipePrint
