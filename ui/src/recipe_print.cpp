/*
 * Turns a recipe's lines into a formatted QTextDocument and paints it page by page onto a printer
 * or a PDF writer. font() picks a font family once and keeps it; compose() builds the title, the
 * sections that hold text and the author line in that font. print() lays the document out at the
 * device's own resolution, shortens each page by a footer band and draws one slice of the document
 * per page. writePdf() runs the same path into a buffer in memory and passes the finished bytes to
 * AtomicFile::replace.
 */
#include "recipe_print.hpp"

#include "atomic_file.hpp"
#include "cp1252.hpp"
#include "messages.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <string>
#include <vector>

namespace quendelin::RecipePrint {
namespace {

// Read from a little farther than a book, at the stove.
constexpr double bodyPoints = 12;
// headingPoints is also the space above each heading, and times 1.5 the space above the author
// line, so changing it moves those gaps too.
constexpr double headingPoints = 14;
constexpr double titlePoints = 22;
constexpr double footerPoints = 9;

// Every character of Windows-1252 but the controls and the five bytes it leaves undefined.
QString windows1252Characters() {
    std::string bytes;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte != 0x7F && byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 &&
            byte != 0x9D)
            bytes += static_cast<char>(byte);
    }
    // Decoded through Cp1252, so the QString holds the Unicode characters those bytes stand for,
    // which is what QRawFont is asked about.
    return QString::fromStdString(Cp1252::toUtf8(bytes));
}

bool holdsWindows1252(const QString& family) {
    // An invalid raw font means no usable font was found for the family, and the family is
    // rejected.
    const QRawFont raw = QRawFont::fromFont(QFont(family));
    if (!raw.isValid())
        return false;
    const QString characters = windows1252Characters();
    // A single unsupported character rejects the whole family.
    return std::all_of(characters.begin(), characters.end(),
                       [&raw](QChar c) { return raw.supportsCharacter(c); });
}

// The lines of a section without the empty lines before and after them (a text that ends
// with a line break ends with one), so that a section that holds nothing is left out.
std::vector<std::string> trimmed(const std::vector<std::string>& lines) {
    // Empty lines and lines of only spaces and tabs both count as blank.
    const auto blank = [](const std::string& line) {
        return line.find_first_not_of(" \t") == std::string::npos;
    };
    auto first = std::find_if_not(lines.begin(), lines.end(), blank);
    // base() turns the reverse iterator into one past the last non-blank line. Example: {"",
    // "Salz", "", ""} gives first at index 1 and last at index 2, so {"Salz"}; when every line is
    // blank, first is end and last is begin, and the result is empty.
    auto last = std::find_if_not(lines.rbegin(), lines.rend(), blank).base();
    return first < last ? std::vector<std::string>(first, last) : std::vector<std::string>();
}

// Starts from font(), so the chosen family and the no-shaping strategy carry over; only size,
// weight and slant change per role.
QTextCharFormat characters(double points, bool bold, bool italic = false) {
    QTextCharFormat format;
    QFont face = font();
    face.setPointSizeF(points);
    face.setBold(bold);
    face.setItalic(italic);
    format.setFont(face);
    return format;
}

// Lines run at 115% of their font's height; spaceAbove becomes the block's top margin, e.g.
// block(bodyPoints / 3) gives 4.
QTextBlockFormat block(double spaceAbove) {
    QTextBlockFormat format;
    format.setTopMargin(spaceAbove);
    format.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
    return format;
}

} // namespace

QFont font() {
    // The lambda runs on the first call only; the family it picks is reused for the rest of the
    // run.
    static const QString family = [] {
        // DejaVu Sans comes with the program's package; the others are common elsewhere.
        for (const char* candidate : {"DejaVu Sans", "Liberation Sans", "Noto Sans", "FreeSans"}) {
            const QString name = QString::fromLatin1(candidate);
            if (QFontDatabase::hasFamily(name) && holdsWindows1252(name))
                return name;
        }
        // Falls back to the application's family without checking its coverage.
        return QApplication::font().family();
    }();
    // Each call returns a new QFont, so a caller can change its size or weight without affecting
    // anyone else.
    QFont chosen(family);
    chosen.setPointSizeF(bodyPoints);
    // No ligatures: a PDF reader that copies or searches "Kartoffeln" would otherwise meet one
    // character "ﬀ" in it instead of two letters.
    chosen.setStyleStrategy(QFont::PreferNoShaping);
    return chosen;
}

void compose(QTextDocument& document, const RecipeLines& recipe, const QString& fallbackTitle) {
    // Clearing lets the same document be composed again without keeping old text.
    document.clear();
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    // A word longer than the page (a web address) is broken rather than cut off.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);

    QTextCursor cursor(&document);
    bool first = true;
    const auto add = [&](const QString& text, const QTextBlockFormat& format,
                         const QTextCharFormat& chars) {
        // An empty document already holds one block, so the first line takes that block instead of
        // inserting a new one, which would leave an empty line at the top.
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        first = false;
        // The block's own character format matches its text, so an empty line inside a section
        // keeps the height of its role's font.
        cursor.setBlockCharFormat(chars);
        cursor.insertText(text, chars);
    };

    std::vector<std::string> title = trimmed(recipe.title);
    const QTextCharFormat titleFormat = characters(titlePoints, true);
    // The fallback stands in only when every title line is blank; each non-blank title line
    // becomes its own title block.
    if (title.empty())
        add(fallbackTitle, block(0), titleFormat);
    for (const std::string& line : title)
        add(QString::fromStdString(line), block(0), titleFormat);

    const QTextCharFormat headingFormat = characters(headingPoints, true);
    const QTextCharFormat bodyFormat = characters(bodyPoints, false);
    const struct {
        QString heading;
        // A reference, so the section lines are not copied; the recipe outlives the loop.
        const std::vector<std::string>& lines;
    } sections[] = {
        {Messages::printIngredients(), recipe.ingredients},
        {Messages::printPreparation(), recipe.preparation},
        {Messages::printRemarks(), recipe.remarks},
    };
    for (const auto& section : sections) {
        const std::vector<std::string> lines = trimmed(section.lines);
        if (lines.empty())
            continue;
        // A heading has headingPoints above it, the first body line under it bodyPoints / 3, and
        // the following lines none.
        add(section.heading, block(headingPoints), headingFormat);
        bool firstLine = true;
        for (const std::string& line : lines) {
            add(QString::fromStdString(line), block(firstLine ? bodyPoints / 3 : 0), bodyFormat);
            firstLine = false;
        }
    }

    QStringList authors;
    for (const std::string& line : trimmed(recipe.author)) {
        // trimmed() drops only the outer blank lines, so blank lines in between are skipped here.
        // Example: {"X ", "", " Y"} gives "X, Y".
        if (line.find_first_not_of(" \t") != std::string::npos)
            authors.append(QString::fromStdString(line).trimmed());
    }
    if (!authors.isEmpty())
        add(Messages::printAuthor(authors.join(QStringLiteral(", "))), block(headingPoints * 1.5),
            characters(bodyPoints, false, true));
}

void setUpPage(QPagedPaintDevice& device) {
    // A4 portrait with 20 mm margins on every side.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
}

bool print(const RecipeLines& recipe, const QString& fallbackTitle, QPagedPaintDevice& device) {
    QPainter painter;
    // Nothing is drawn and false is returned when the device refuses a painter.
    if (!painter.begin(&device))
        return false;
    // Laid out for the device, so that points are points on paper.
    QTextDocument document;
    document.documentLayout()->setPaintDevice(&device);
    compose(document, recipe, fallbackTitle);

    // The printable area inside the margins, in device pixels at the device's logical resolution.
    const QRect page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    QFont footerFont = font();
    footerFont.setPointSizeF(footerPoints);
    const QFontMetricsF footerMetrics(footerFont, &device);
    // The footer band is two footer lines high; the text body loses that height on every page, and
    // the page number sits in the band's lower line.
    const double footerHeight = footerMetrics.height() * 2;
    const QSizeF body(page.width(), page.height() - footerHeight);
    // The document breaks its pages itself: no line is split between two of them.
    document.setPageSize(body);
    // Counted only after setPageSize, because the page size decides where the document breaks.
    const int pages = document.pageCount();

    for (int number = 1; number <= pages; ++number) {
        if (number > 1 && !device.newPage())
            return false;
        // Page n shows document heights from (n - 1) × body height up to n × body height. Example:
        // with a body height of 1000, page 3 shows 2000 to 3000, moved up by 2000.
        const QRectF slice(0, (number - 1) * body.height(), body.width(), body.height());
        painter.save();
        painter.translate(0, -slice.top());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = slice;
        // Text is black on paper whatever the application's palette says.
        context.palette.setColor(QPalette::Text, Qt::black);
        painter.setClipRect(slice);
        document.documentLayout()->draw(&painter, context);
        // The translation is undone before the footer, so the footer is drawn in page coordinates.
        painter.restore();
        // A one-page recipe gets no page number.
        if (pages > 1) {
            painter.setFont(footerFont);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, page.height() - footerMetrics.height(), page.width(),
                                    footerMetrics.height()),
                             Qt::AlignHCenter | Qt::AlignBottom,
                             Messages::pageNumber(number, pages));
        }
    }
    // A failure to finish painting also makes print() return false.
    return painter.end();
}

bool writePdf(const RecipeLines& recipe, const QString& fallbackTitle,
              const std::filesystem::path& path) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Quendelin"));
        const std::vector<std::string> title = trimmed(recipe.title);
        // The PDF's title is the first non-blank title line, or the fallback title.
        writer.setTitle(title.empty() ? fallbackTitle : QString::fromStdString(title.front()));
        // The layout has to be set before print() reads it from the device.
        setUpPage(writer);
        if (!print(recipe, fallbackTitle, writer))
            return false;
    }
    return AtomicFile::replace(path, std::string_view(bytes.constData(),
                                                      static_cast<std::size_t>(bytes.size())));
}

} // namespace quendelin::RecipePrint
